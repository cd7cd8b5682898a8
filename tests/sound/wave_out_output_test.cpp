/* The wave-out back end on the test device: sizes and thresholds, the held
 * start, buffer selection, underruns, the tail of a movie, levels and
 * turning off and on. */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/audio_device.h"
#include "sound/wave_out_output.h"
#include "velk/sound.h"
#include "virtual_audio.h"

namespace velk::test {
namespace {

using platform::WaveHeaderDone;
using sound::WaveOutState;
using sound::WaveOutTrack;

class WaveOutOutput : public ::testing::Test {
  protected:
    // Built anew for each test, so the clock and the recording start fresh.
    VirtualAudio audio{22050};

    // Runs while `audio` still exists, so the count is that of the test device. Each test must
    // close its track to pass.
    void TearDown() override {
        EXPECT_EQ(platform::GetAudioDeviceInfo().References, 0u) << "a track was left open";
    }

    // Opens through the public getter and returns the back end's own state, or null on failure,
    // which callers assert on. The track goes on reading the movie after opening, so `movie` must
    // outlive it; the tail test changes CurrentFrame to steer a track that is already open.
    static WaveOutTrack *Open(AudioTrack &t, uint32_t rate, uint32_t bits, uint32_t channels,
                              Movie &movie) {
        OpenSoundTrackFn open = GetWaveOutSystem(reinterpret_cast<void *>(0x1234));
        EXPECT_NE(open, nullptr);
        const uint32_t opened = open(&t, rate, bits, channels, 0, &movie);
        EXPECT_EQ(opened, 1u);
        return opened ? WaveOutState(&t) : nullptr;
    }

    // The samples of this track's voice as they were fed, before volume and pan: other tests
    // compare them byte for byte although the default levels halve the output.
    static std::vector<int16_t> Played(WaveOutTrack *w) {
        return platform::TestVoicePlayed(platform::WaveOutVoiceId(w->WaveHandle));
    }

    // The done flag doubles as the free mark: it is set on buffers that were never queued and
    // clear while one waits or plays.
    static bool Done(WaveOutTrack *w, int i) {
        return platform::WaveHeaderFlags(w->HeaderList[i]) & WaveHeaderDone;
    }
};

// The expected sizes fit a sixteenth of a second per buffer and half a second for the threshold,
// each rounded up to a multiple of 32. At 22050 Hz 16-bit stereo, 88200 bytes a second give
// 5512.5, so 5536, and 44100, so 44128. For 8-bit mono the submit unit is 1408, twice the 704-byte
// buffer.
TEST_F(WaveOutOutput, SizesFollowTheDeviceFormat) {
    struct Case {
        uint32_t Rate, Bits, Channels;
        uint32_t Buffer, Threshold, SubmitUnit;
    } cases[] = {
        {22050, 16, 2, 5536, 44128, 5536},
        {11025, 8, 1, 704, 5536, 1408},
        {44100, 16, 2, 11040, 88224, 11040},
    };
    for (const Case &c : cases) {
        Movie movie = MovieOf(300, 30, 1);
        AudioTrack t{};
        WaveOutTrack *w = Open(t, c.Rate, c.Bits, c.Channels, movie);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->WaveBufferSize, c.Buffer) << c.Rate;
        EXPECT_EQ(w->StartThreshold, c.Threshold) << c.Rate;
        EXPECT_EQ(t.SubmitUnit, c.SubmitUnit) << c.Rate;
        EXPECT_EQ(t.SoundSetList, nullptr);
        EXPECT_EQ(t.SoundSetListLevels, nullptr);
        EXPECT_EQ(t.DeviceLatencyMs, 0u);
        EXPECT_EQ(t.DeviceOn, 1u);
        EXPECT_EQ(w->TrackVolume, 32767u);
        EXPECT_EQ(w->TrackPan, 32767u);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(Done(w, i)) << "buffer " << i << " starts free";
        const uint8_t silence = c.Bits == 16 ? 0 : 128;
        // The last byte of the last buffer shows that the fill reached the end. Unsigned 8-bit
        // sound has its zero level at 128.
        EXPECT_EQ(w->HeaderList[15]->Data[w->WaveBufferSize - 1], silence);
        t.SoundClose(&t);
    }
}

// Three frames at 30 fps are a tenth of a second, 8820 bytes, which is below the usual 44128 and
// so becomes the threshold. A zero numerator or denominator gives no length to compute, and one
// buffer of 5536 bytes stands in. The last case only fits in 64 bits, so a 32-bit product would
// show up here.
TEST_F(WaveOutOutput, ThresholdIsCappedByTheMovieAndAZeroRateGivesOneBuffer) {
    struct Case {
        Movie M;
        uint64_t Total;
        uint32_t Threshold;
    } cases[] = {
        {MovieOf(3, 30, 1), 8820, 8820},
        {MovieOf(100, 0, 1), 5536, 5536},
        {MovieOf(100, 30, 0), 5536, 5536},
        {MovieOf(0xFFFFFFF0u, 1, 1000), 88200ull * 0xFFFFFFF0u * 1000, 44128},
    };
    for (Case &c : cases) {
        AudioTrack t{};
        WaveOutTrack *w = Open(t, 22050, 16, 2, c.M);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->TotalSoundBytes, c.Total);
        EXPECT_EQ(w->StartThreshold, c.Threshold);
        t.SoundClose(&t);
    }
}

// Seven buffers hold 38752 bytes, short of the 44128 needed, and the eighth brings the queue to
// 44288. Until then time passes without a sound, so a slow start cannot cause a gap.
TEST_F(WaveOutOutput, EightFullBuffersAreQueuedBeforeTheDeviceStarts) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> sound = Pattern(5536 * 10);
    EXPECT_EQ(FeedTrack(&t, sound.data(), 5536 * 7), 5536u * 7);
    EXPECT_EQ(w->Playing, 0u);
    EXPECT_EQ(w->LastSubmitted, 6);
    VirtualAudio::Advance(200);
    EXPECT_TRUE(AllSilent(Played(w)));
    EXPECT_EQ(FeedTrack(&t, sound.data() + 5536 * 7, 5536), 5536u);
    EXPECT_EQ(w->Playing, 1u);
    EXPECT_EQ(w->QueuedBytes, 5536u * 8);
    // No virtual time has passed since the start, so not one of the eight can be finished yet.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(Done(w, i));
    EXPECT_EQ(FeedTrack(&t, sound.data() + 5536 * 8, 5536 * 2), 5536u * 2);
    platform::ClearTestAudio();
    // Ten buffers are 55360 bytes, about 628 ms, so 700 ms plays them all.
    VirtualAudio::Advance(700);
    const std::vector<int16_t> played = FromFirstSound(Played(w));
    ASSERT_GE(played.size() * 2, sound.size());
    EXPECT_EQ(std::memcmp(played.data(), sound.data(), sound.size()), 0);
    t.SoundClose(&t);
}

// A buffer lasts about 62.8 ms and all sixteen about 1004 ms; the waits below are chosen around
// these figures.
TEST_F(WaveOutOutput, AllBuffersBusyRefusesAndAnUnderrunRestartsAtBufferZero) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> sound = Pattern(5536 * 17);
    EXPECT_EQ(FeedTrack(&t, sound.data(), 5536 * 17), 5536u * 16) << "sixteen buffers, then full";
    EXPECT_EQ(t.SoundReady(&t), 0u);
    EXPECT_EQ(w->SelectedBuffer, -1);
    /* One buffer played: the next candidate after the last submitted. */
    VirtualAudio::Advance(70);
    EXPECT_EQ(t.SoundReady(&t), 1u);
    // Buffer 15 was submitted last, so the next candidate wraps round to 0, the only one played
    // after 70 ms.
    EXPECT_EQ(w->SelectedBuffer, 0);
    EXPECT_EQ(t.Underrun, 0u);
    // Now 1170 ms have passed and the queue has run dry. SoundReady is what notices this: it
    // counts the underrun, stops playing and resets the queue, so that the next sound must build
    // up to the threshold again.
    VirtualAudio::Advance(1100);
    EXPECT_EQ(t.SoundReady(&t), 1u);
    EXPECT_EQ(t.Underrun, 1u);
    EXPECT_EQ(w->Playing, 0u);
    EXPECT_EQ(w->QueuedBytes, 0u);
    EXPECT_EQ(w->LastSubmitted, -1);
    EXPECT_EQ(w->SelectedBuffer, 0);
    t.SoundClose(&t);
}

TEST_F(WaveOutOutput, SelectionTakesTheLowestFreeBufferWhenTheNextIsBusy) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> sound = Pattern(5536 * 16);
    ASSERT_EQ(FeedTrack(&t, sound.data(), 5536 * 16), 5536u * 16);
    // Three buffers take about 188 ms, so the fourth is still playing.
    VirtualAudio::Advance(200); /* buffers 0-2 played */
    ASSERT_EQ(t.SoundReady(&t), 1u);
    EXPECT_EQ(w->SelectedBuffer, 0);
    t.SoundSubmit(&t, 5536);
    ASSERT_EQ(t.SoundReady(&t), 1u);
    EXPECT_EQ(w->SelectedBuffer, 1) << "the candidate after the last submitted";
    /* Candidate busy: 2 is free but 1 was skipped over. */
    w->LastSubmitted = 5;
    // With 5 as the last submitted, the candidate is 6, which is still queued. The search then
    // starts from the bottom: 0 was refilled above, so 1 is the lowest free one.
    ASSERT_EQ(t.SoundReady(&t), 1u);
    EXPECT_EQ(w->SelectedBuffer, 1);
    t.SoundClose(&t);
}

// The whole movie is 8820 bytes, so the threshold is too. The first 5536 bytes are not enough, and
// the remaining 3284 reach it exactly, although the second buffer is only part full.
TEST_F(WaveOutOutput, SoundShorterThanTheThresholdStartsWhenAllIsQueued) {
    Movie movie = MovieOf(3, 30, 1); /* 8820 bytes */
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> sound = Pattern(8820);
    EXPECT_EQ(FeedTrack(&t, sound.data(), 5536), 5536u);
    EXPECT_EQ(w->Playing, 0u);
    EXPECT_EQ(FeedTrack(&t, sound.data() + 5536, 3284), 3284u);
    EXPECT_EQ(w->Playing, 1u);
    VirtualAudio::Advance(300);
    const std::vector<int16_t> played = FromFirstSound(Played(w));
    // The extra 400 bytes make sure at least 200 samples follow the sound, so the silence check
    // below has something to look at.
    ASSERT_GE(played.size() * 2, sound.size() + 400);
    EXPECT_EQ(std::memcmp(played.data(), sound.data(), sound.size()), 0);
    /* A part-filled buffer adds no gap and no stale bytes. */
    EXPECT_TRUE(std::all_of(played.begin() + sound.size() / 2, played.end(),
                            [](int16_t s) { return s == 0; }));
    t.SoundClose(&t);
}

// Eight buffers last about 502 ms, so 600 ms leaves the track in an underrun. The 9000 bytes of
// tail can never reach 44128, and without the last-frame rule they would stay queued unheard.
TEST_F(WaveOutOutput, TailAfterAnUnderrunStartsOnceTheLastFrameIsFed) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> sound = Pattern(5536 * 8);
    ASSERT_EQ(FeedTrack(&t, sound.data(), 5536 * 8), 5536u * 8);
    VirtualAudio::Advance(600);
    ASSERT_EQ(t.SoundReady(&t), 1u);
    ASSERT_EQ(t.Underrun, 1u);
    /* Less than the threshold remains; before the last frame it waits. */
    const std::vector<uint8_t> tail = Pattern(9000, 3);
    movie.CurrentFrame = 299;
    // An empty ring means nothing more is waiting to be fed. On frame 299 that is not enough to
    // start, as the check after the first buffer shows; the last frame is needed as well.
    t.RingFill = 0;
    EXPECT_EQ(FeedTrack(&t, tail.data(), 5536), 5536u);
    EXPECT_EQ(w->Playing, 0u);
    movie.CurrentFrame = 300;
    EXPECT_EQ(FeedTrack(&t, tail.data() + 5536, 3464), 3464u);
    EXPECT_EQ(w->Playing, 1u);
    // Drops the first run from the recording, so the comparison starts with the tail. Its
    // different seed also keeps the two apart.
    platform::ClearTestAudio();
    VirtualAudio::Advance(200);
    const std::vector<int16_t> played = FromFirstSound(Played(w));
    ASSERT_GE(played.size() * 2, tail.size());
    EXPECT_EQ(std::memcmp(played.data(), tail.data(), tail.size()), 0);
    t.SoundClose(&t);
}

// Volume is limited to 0 to 65535, so 70000 acts like full and -3 like none. Pan 32767 leaves both
// sides at full level, and moving away from it lowers only the far side: at 49152 the left falls
// to about half while the right keeps 32767. The level word carries left in its low half and right
// in its high half.
TEST_F(WaveOutOutput, LevelsSplitVolumeByPan) {
    struct Case {
        int32_t Volume, Pan;
        uint32_t Left, Right;
    } cases[] = {
        {65535, 32767, 32767, 32767}, {0, 32767, 0, 0},
        {65535, 0, 32767, 0},         {65535, 65536, 0, 32767},
        {65535, 49152, 16383, 32767}, {70000, 16384, 32767, 16384},
        {32767, 32767, 16383, 16383}, {-3, 32767, 0, 0},
    };
    for (const Case &c : cases) {
        Movie movie = MovieOf(300, 30, 1);
        AudioTrack t{};
        WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
        ASSERT_NE(w, nullptr);
        t.SoundSetVolume(&t, c.Volume);
        t.SoundSetPan(&t, c.Pan);
        const uint32_t word = sound::WaveOutLevels(w->TrackVolume, w->TrackPan);
        EXPECT_EQ(word & 0xFFFF, c.Left) << c.Volume << "/" << c.Pan;
        EXPECT_EQ(word >> 16, c.Right) << c.Volume << "/" << c.Pan;
        t.SoundClose(&t);
    }
}

// Setting only the high byte of each sample to 0x40 gives a constant 16384. This test reads the
// mixed output instead of the voice, since that is where levels apply: full volume halves it to
// 8192 on the left (even index), and pan 0 leaves the right at 0.
TEST_F(WaveOutOutput, PanSilencesOneSideOnTheDevice) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    t.SoundSetPan(&t, 0);
    std::vector<uint8_t> loud(5536 * 8);
    for (size_t i = 0; i + 1 < loud.size(); i += 2) loud[i + 1] = 0x40;
    ASSERT_EQ(FeedTrack(&t, loud.data(), uint32_t(loud.size())), loud.size());
    VirtualAudio::Advance(100);
    const std::vector<int16_t> out = platform::TestAudioPlayed();
    ASSERT_GE(out.size(), 200u);
    EXPECT_EQ(out[100], 8192) << "half the device scale at full volume";
    EXPECT_EQ(out[101], 0);
    t.SoundClose(&t);
}

TEST_F(WaveOutOutput, TurningOffReleasesTheDeviceAndOnOpensAFreshOne) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> sound = Pattern(5536 * 8);
    ASSERT_EQ(FeedTrack(&t, sound.data(), 5536 * 8), 5536u * 8);
    EXPECT_EQ(t.SoundSetOn(&t, 0), 0u);
    EXPECT_EQ(w->WaveHandle, nullptr);
    EXPECT_EQ(w->WaveMemory, nullptr);
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Open);
    EXPECT_EQ(t.SoundReady(&t), 0u);
    EXPECT_EQ(t.SoundSetOn(&t, 1), 1u);
    EXPECT_NE(w->WaveHandle, nullptr);
    EXPECT_EQ(w->Playing, 0u);
    EXPECT_EQ(w->QueuedBytes, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(Done(w, i));
    // Pattern bytes are never zero, so a zero here proves that the old contents are gone.
    EXPECT_EQ(w->HeaderList[0]->Data[0], 0) << "fresh buffers are silent";
    /* A refused re-open leaves the track off. */
    EXPECT_EQ(t.SoundSetOn(&t, 0), 0u);
    platform::SetTestAudioOpenFails(true);
    EXPECT_EQ(t.SoundSetOn(&t, 1), 0u);
    EXPECT_EQ(t.SoundReady(&t), 0u);
    EXPECT_EQ(w->WaveMemory, nullptr);
    platform::SetTestAudioOpenFails(false);
    // Closing must also work on a track that is off and holds no device; TearDown checks the count
    // afterwards.
    t.SoundClose(&t);
}

// The queue holds about 502 ms, and 100 ms of it play before the pause. The paused second is
// longer than what is left, so a queue that went on playing would be caught as an underrun.
TEST_F(WaveOutOutput, PauseHoldsTheQueue) {
    Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    WaveOutTrack *w = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> sound = Pattern(5536 * 8);
    ASSERT_EQ(FeedTrack(&t, sound.data(), 5536 * 8), 5536u * 8);
    VirtualAudio::Advance(100);
    EXPECT_EQ(t.SoundPause(&t, 1), 1u);
    EXPECT_EQ(t.SoundReady(&t), 0u);
    const size_t before = FromFirstSound(Played(w)).size();
    VirtualAudio::Advance(1000);
    EXPECT_EQ(t.SoundReady(&t), 0u);
    EXPECT_EQ(t.Underrun, 0u);
    EXPECT_EQ(t.SoundPause(&t, 0), 0u);
    VirtualAudio::Advance(500);
    std::vector<int16_t> played = FromFirstSound(Played(w));
    // 100 ms at 22050 Hz are 2205 frames, each a left and a right sample.
    EXPECT_EQ(before, 2205u * 2);
    /* Without the paused second, the queue plays on where it stopped. */
    ASSERT_GT(played.size(), before + 22050 * 2);
    // The recording runs on in silence during the pause, one second or 44100 samples. Cutting that
    // out joins the two halves, which must then match the source without a lost or repeated
    // sample.
    played.erase(played.begin() + ptrdiff_t(before),
                 played.begin() + ptrdiff_t(before + 22050 * 2));
    ASSERT_GE(played.size() * 2, sound.size());
    EXPECT_EQ(std::memcmp(played.data(), sound.data(), sound.size()), 0);
    t.SoundClose(&t);
}

// Neither call leaves a track to close, and TearDown checks that a refused open holds no device
// reference.
TEST_F(WaveOutOutput, OpenFailsCleanlyWithoutADevice) {
    Movie movie = MovieOf(300, 30, 1);
    platform::SetTestAudioOpenFails(true);
    AudioTrack t{};
    EXPECT_EQ(GetWaveOutSystem(nullptr)(&t, 22050, 16, 2, 0, &movie), 0u);
    platform::SetTestAudioOpenFails(false);
    // The device would open by now, so it is the zero rate itself that is refused.
    EXPECT_EQ(GetWaveOutSystem(nullptr)(&t, 0, 16, 2, 0, &movie), 0u) << "rate 0";
}

} // namespace
} // namespace velk::test
