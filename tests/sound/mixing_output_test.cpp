/* The buffered mixing back end on the test device: sizes and thresholds,
 * the initial fill and start, offers, starvation and stall handling,
 * turning off and on, levels, the recorded lists and the shared device. */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/audio_device.h"
#include "sound/mixing_output.h"
#include "velk/sound.h"
#include "virtual_audio.h"

namespace velk::test {
namespace {

using sound::MixingState;
using sound::MixingTrack;

// Fixture that opens tracks through the function pointer returned by GetMixingSystem and then
// drives them through the AudioTrack's own slots. A test reads and even overwrites MixingTrack
// fields between calls to set up an exact cursor or time, and must finish with SoundClose.
class MixingOutput : public ::testing::Test {
  protected:
    // As a member it is constructed before SetUp runs and destroyed after TearDown, so both the
    // getter call and the reference check happen while the virtual device exists.
    VirtualAudio audio{22050};

    /* The getter is called while no track is open, as the player does. */
    void SetUp() override { open_ = GetMixingSystem(nullptr); }
    void TearDown() override {
        // A failed ASSERT returns from the test before its SoundClose, so this message can be a
        // consequence of an earlier failure and not a leak of its own.
        EXPECT_EQ(platform::GetAudioDeviceInfo().References, 0u) << "a track was left open";
    }

    static std::vector<int16_t> Played(MixingTrack *m) {
        // The voice id is looked up through LoopBuffer, so call this while the track is still
        // open.
        return platform::TestVoicePlayed(platform::MixBufferVoiceId(m->LoopBuffer));
    }

    /* Opens a track with the mixing back end; asserts success. */
    MixingTrack *Open(AudioTrack &t, uint32_t rate, uint32_t bits, uint32_t channels,
                      const Movie &movie) {
        // This helper returns a value, so it cannot use the ASSERT macros, which need a void
        // function. It records the failure, returns null, and leaves it to the caller to stop with
        // its own ASSERT_NE.
        EXPECT_NE(open_, nullptr);
        if (!open_) return nullptr;
        // The open function takes a non-const Movie, hence the cast; the tests share one const
        // movie between several tracks.
        const uint32_t opened = open_(&t, rate, bits, channels, 0, const_cast<Movie *>(&movie));
        EXPECT_EQ(opened, 1u);
        return opened ? MixingState(&t) : nullptr;
    }

    OpenSoundTrackFn open_ = nullptr;

    /* Bytes of the buffer at [offset, offset + n), wrapping. */
    static std::vector<uint8_t> BufferBytes(MixingTrack *m, uint32_t offset, uint32_t n) {
        // A range that crosses the buffer end comes back as two areas, the second starting at
        // offset 0. With a 53248 byte buffer, offset 53000 and n 1000 give 248 bytes in a1 and 752
        // in a2; without a wrap a2 may stay null.
        void *a1 = nullptr, *a2 = nullptr;
        uint32_t s1 = 0, s2 = 0;
        EXPECT_EQ(platform::MixLock(m->LoopBuffer, offset, n, &a1, &s1, &a2, &s2, 0),
                  platform::MixOk);
        std::vector<uint8_t> out(static_cast<uint8_t *>(a1), static_cast<uint8_t *>(a1) + s1);
        if (a2) out.insert(out.end(), static_cast<uint8_t *>(a2), static_cast<uint8_t *>(a2) + s2);
        // The bytes are copied out before this call, because the area pointers belong to the lock.
        platform::MixUnlock(m->LoopBuffer, a1, s1, a2, s2);
        return out;
    }
};

// One device format and the byte sizes expected for it. Loop, Chunk and Starve are compared with
// the MixingTrack, SubmitUnit with the AudioTrack.
struct SizeCase {
    uint32_t Rate, Bits, Channels;
    uint32_t Loop, Chunk, Starve, SubmitUnit;
};

TEST_F(MixingOutput, SizesFollowTheDeviceFormat) {
    // The numbers agree with 0.6 s rounded up to 1024 for the loop, 1/20 s rounded up to 256 for
    // the chunk, and 90% of the loop, rounded down, for the starve limit. At 88200 bytes per
    // second: 52920 becomes 53248, 4410 becomes 4608, and 53248 * 0.9 gives 47923. The submit unit
    // equals the chunk for 16-bit stereo but is twice the chunk in the 8-bit mono case.
    const SizeCase cases[] = {
        {22050, 16, 2, 53248, 4608, 47923, 4608},
        {44100, 16, 2, 106496, 8960, 95846, 8960},
        {11025, 8, 1, 7168, 768, 6451, 1536},
    };
    const Movie movie = MovieOf(300, 30, 1);
    for (const SizeCase &c : cases) {
        AudioTrack t{};
        MixingTrack *m = Open(t, c.Rate, c.Bits, c.Channels, movie);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->LoopBufferSize, c.Loop) << c.Rate;
        EXPECT_EQ(m->ChunkSize, c.Chunk) << c.Rate;
        EXPECT_EQ(m->StarveLimit, c.Starve) << c.Rate;
        EXPECT_EQ(t.SubmitUnit, c.SubmitUnit) << c.Rate;
        // The stall limit is a time in milliseconds, so it is the same for the three formats,
        // unlike the byte sizes above.
        EXPECT_EQ(m->StallLimit, 540u);
        // The movie lasts 300 / 30 = 10 s, far more than the ring holds, so the initial fill is
        // the whole ring.
        EXPECT_EQ(m->InitialFill, c.Loop);
        EXPECT_EQ(t.SubmitAlignMask, 0u);
        EXPECT_EQ(t.DeviceLatencyMs, 0u);
        EXPECT_EQ(t.DeviceOn, 1u);
        EXPECT_EQ(t.DeviceRate, c.Rate);
        EXPECT_EQ(t.DeviceBits, c.Bits);
        EXPECT_EQ(t.DeviceChannels, c.Channels);
        EXPECT_NE(t.SoundSetList, nullptr);
        EXPECT_NE(t.SoundSetListLevels, nullptr);
        t.SoundClose(&t);
    }
}

TEST_F(MixingOutput, TotalSoundUsesSixtyFourBitsAndTheChunkForAZeroRate) {
    // The total is bytes per second * frames * rate denominator / rate numerator: 88200 * 3 * 1 /
    // 30 = 8820. The second case far exceeds 32 bits and would wrap in narrower arithmetic. A zero
    // numerator must not be divided by, and a zero denominator would make the total zero; both
    // give one chunk, 4608.
    struct Case {
        Movie M;
        uint64_t Total;
    } cases[] = {
        {MovieOf(3, 30, 1), 8820},
        {MovieOf(0xFFFFFFF0u, 1, 1000), 88200ull * 0xFFFFFFF0u * 1000},
        {MovieOf(100, 0, 1), 4608},
        {MovieOf(100, 30, 0), 4608},
    };
    for (Case &c : cases) {
        AudioTrack t{};
        MixingTrack *m = Open(t, 22050, 16, 2, c.M);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->TotalSoundBytes, c.Total);
        // The fill cannot exceed the ring, so a short movie starts after its whole sound and a
        // long one after 53248 bytes. The explicit template argument is needed because the two
        // operands have different types.
        EXPECT_EQ(m->InitialFill, std::min<uint64_t>(c.Total, 53248));
        t.SoundClose(&t);
    }
}

TEST_F(MixingOutput, StartsOnceTheInitialFillIsWrittenAndPlaysItInOrder) {
    const Movie movie = MovieOf(3, 30, 1); /* 0.1 s: 8820 bytes, less than the buffer */
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> sound = Pattern(8820);
    /* Fed in pieces: each offer is exactly what remains of the fill. */
    EXPECT_EQ(FeedTrack(&t, sound.data(), 5000), 5000u);
    // 5000 of 8820 bytes are in, so the buffer must not run yet, and the next offer is the
    // remaining 3820 bytes, not the free space of the ring.
    EXPECT_EQ(m->Started, 0u);
    EXPECT_EQ(m->Writable, 3820u);
    VirtualAudio::Advance(100);
    EXPECT_TRUE(AllSilent(Played(m))) << "played before the fill was complete";
    EXPECT_EQ(FeedTrack(&t, sound.data() + 5000, 3820), 3820u);
    EXPECT_EQ(m->Started, 1u);
    EXPECT_EQ(m->Writable, 0u);
    VirtualAudio::Advance(200);
    std::vector<int16_t> played = FromFirstSound(Played(m));
    // Played samples are 16-bit and the pattern is counted in bytes, hence the factor 2.
    ASSERT_GE(played.size() * 2, sound.size());
    /* The start poll lets the device run until the cursor moves. */
    EXPECT_EQ(std::memcmp(played.data(), sound.data(), sound.size()), 0);
    t.SoundClose(&t);
}

TEST_F(MixingOutput, ZeroRateNumeratorStartsAfterOneChunk) {
    // The zero numerator makes the total, and so the initial fill, one chunk of 4608 bytes.
    // Feeding 4604 stops one stereo 16-bit frame short, which shows that the start waits for the
    // very last frame.
    const Movie movie = MovieOf(100, 0, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> sound = Pattern(4608);
    EXPECT_EQ(FeedTrack(&t, sound.data(), 4604), 4604u);
    EXPECT_EQ(m->Started, 0u);
    EXPECT_EQ(FeedTrack(&t, sound.data() + 4604, 4), 4u);
    EXPECT_EQ(m->Started, 1u);
    t.SoundClose(&t);
}

/* Fills the buffer and starts it; the cursors are then read afresh. */
void StartFull(AudioTrack &t, MixingTrack *m) {
    // An ASSERT in here returns from this helper alone; the calling test goes on. The fill must be
    // written in full, since the buffer starts when the last byte of InitialFill arrives.
    const std::vector<uint8_t> sound = Pattern(m->InitialFill);
    ASSERT_EQ(FeedTrack(&t, sound.data(), m->InitialFill), m->InitialFill);
    ASSERT_EQ(m->Started, 1u);
}

TEST_F(MixingOutput, OffersKeepAGapAndWaitForAWholeChunk) {
    const Movie movie = MovieOf(300, 30, 1);
    // Free is the distance from the write position forward to the play cursor. The offer is (Free
    // - 1024) rounded down to 4, so 1024 + 31 gives 28. When the previous offer was used up, the
    // result must also reach one chunk: 1024 + 4607 rounds to 4604, less than 4608, and is
    // refused.
    struct Case {
        uint32_t Free, WritableBefore;
        uint32_t Ready, Offer;
    } cases[] = {
        {1024, 100, 0, 0},          /* exactly the gap: nothing */
        {1024 + 4, 100, 1, 4},      /* a partly used offer is renewed with less */
        {1024 + 4 * 7, 100, 1, 28}, /* rounded down to 4 */
        {1024 + 31, 100, 1, 28},    {1024 + 4, 0, 0, 0}, /* a used-up offer waits for a chunk */
        {1024 + 4608, 0, 1, 4608},                       /* one chunk */
        {1024 + 4607, 0, 0, 0},
    };
    // A new track for each case keeps the cursors and offers of one case from reaching the next.
    for (const Case &c : cases) {
        AudioTrack t{};
        MixingTrack *m = Open(t, 22050, 16, 2, movie);
        ASSERT_NE(m, nullptr);
        StartFull(t, m);
        /* Stored cursors only: no new reading within 12 ms. */
        m->LastPositionTime = VirtualAudio::Now();
        // Places the write position Free bytes behind the play cursor around the ring. Adding the
        // buffer size before subtracting keeps the unsigned value from going below zero when the
        // play cursor is near the start.
        m->WritePosition = (m->LastPlayCursor + m->LoopBufferSize - c.Free) % m->LoopBufferSize;
        m->Writable = c.WritableBefore;
        EXPECT_EQ(t.SoundReady(&t), c.Ready) << c.Free << "/" << c.WritableBefore;
        // Writable is compared just when an offer was made; its value after a refusal is not part
        // of what this test fixes.
        if (c.Ready) {
            EXPECT_EQ(m->Writable, c.Offer) << c.Free;
        }
        EXPECT_EQ(t.Underrun, 0u);
        t.SoundClose(&t);
    }
}

TEST_F(MixingOutput, OfferStopsAtTheBufferEnd) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    StartFull(t, m);
    // A fresh time stamp keeps SoundReady on the cursors stored below instead of reading the
    // device again, which would overwrite them.
    m->LastPositionTime = VirtualAudio::Now();
    m->LastPlayCursor = 20000;
    m->WritePosition = m->LoopBufferSize - 1000;
    ASSERT_EQ(t.SoundReady(&t), 1u);
    // The write position is 52248 and the play cursor 20000, so 1000 bytes are free before the end
    // and 20000 after it. Less the gap of 1024 that makes 19976, already a multiple of 4.
    EXPECT_EQ(m->Writable, 1000u + 20000 - 1024);
    void *area = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(t.SoundGetBuffer(&t, &area, &size), 1u);
    EXPECT_EQ(size, 1000u) << "only the part up to the buffer end is offered";
    // Submitting exactly up to the end must wrap the write position to 0 and leave the rest of the
    // same offer, 19976 - 1000 = 18976, for the next SoundGetBuffer.
    t.SoundSubmit(&t, size);
    EXPECT_EQ(m->WritePosition, 0u);
    EXPECT_EQ(m->Writable, 20000u - 1024);
    t.SoundClose(&t);
}

TEST_F(MixingOutput, StallOf540MsReportsAnUnderrunAndWritesTwoChunksOfSilence) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    StartFull(t, m);
    // The clock moves while the device stands still, so the cursors do not advance and the elapsed
    // time alone can trigger the stall.
    VirtualAudio::AdvanceClockOnly(539);
    EXPECT_EQ(t.SoundReady(&t), 0u) << "539 ms is not yet a stall";
    EXPECT_EQ(t.Underrun, 0u);
    // Sets the elapsed time to exactly the limit, whatever the call at 539 ms did to the stored
    // time. Together the two calls fix the boundary: 539 is no stall, 540 is.
    m->LastPositionTime = VirtualAudio::Now() - 540;
    const uint32_t writeCursor = m->LastWriteCursor;
    ASSERT_EQ(t.SoundReady(&t), 1u);
    EXPECT_EQ(t.Underrun, 1u);
    const uint32_t silence = 2 * m->ChunkSize;
    // Writing resumes two chunks, 9216 bytes, past the device's write cursor, so the device plays
    // silence while new sound is decoded.
    EXPECT_EQ(m->WritePosition, (m->LastWriteCursor + silence) % m->LoopBufferSize);
    EXPECT_EQ(m->LastWriteCursor, writeCursor) << "the device did not move";
    const std::vector<uint8_t> covered = BufferBytes(m, m->LastWriteCursor, silence);
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), ptrdiff_t(silence));
    // This is old sound from StartFull. The check relies on the pattern having no zero byte in
    // this stretch, so that any zero would come from the silence.
    const std::vector<uint8_t> after = BufferBytes(m, m->WritePosition, 64);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), 0) << "silence went past two chunks";
    /* The rest of the buffer is offered: about 0.4 to 0.5 s, less the
     * device's read-ahead. */
    const uint32_t room =
        (m->LastPlayCursor + m->LoopBufferSize - m->WritePosition) % m->LoopBufferSize;
    // Without read-ahead the room would be 53248 - 9216 = 44032 bytes, and 43008 after the gap,
    // about 0.49 s. The lower bound below is 30870 bytes, 0.35 s.
    EXPECT_EQ(m->Writable, (room - 1024) & ~3u);
    EXPECT_GT(m->Writable, 88200u * 35 / 100);
    t.SoundClose(&t);
}

TEST_F(MixingOutput, StarvedBufferReportsAnUnderrun) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    StartFull(t, m);
    /* Read often enough that no stall shows, without feeding. */
    bool underrun = false;
    // The starve limit of 47923 bytes takes about 543 ms to play, so the 600 ms of this loop reach
    // it. Steps of 10 ms keep the reading far younger than the 540 ms stall limit, which leaves
    // starvation as the cause.
    for (int i = 0; i < 60 && !underrun; ++i) {
        VirtualAudio::Advance(10);
        if (t.SoundReady(&t)) {
            // Well before starvation SoundReady already returns 1, once a chunk and the gap are
            // free, after roughly 64 ms. Underrun is what tells an ordinary offer from a restart.
            underrun = t.Underrun != 0;
            if (!underrun) {
                EXPECT_LT(m->Writable, m->StarveLimit);
            }
        }
    }
    EXPECT_TRUE(underrun);
    t.SoundClose(&t);
}

TEST_F(MixingOutput, TurningOffAndOnNeedsANewInitialFill) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    StartFull(t, m);
    VirtualAudio::Advance(100);
    EXPECT_EQ(t.SoundSetOn(&t, 0), 0u);
    // The nonzero starting values make the zero checks fail if a call writes nothing.
    uint32_t status = 1, play = 1, write = 1;
    platform::MixGetStatus(m->LoopBuffer, &status);
    platform::MixGetCurrentPosition(m->LoopBuffer, &play, &write);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(play, 0u);
    // Turning off also wipes the ring, so no old sound can be heard when the track starts again.
    const std::vector<uint8_t> all = BufferBytes(m, 0, m->LoopBufferSize);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0), ptrdiff_t(all.size()));
    EXPECT_EQ(t.SoundReady(&t), 0u) << "an off track takes nothing";
    EXPECT_EQ(t.SoundSetOn(&t, 0), 0u);

    EXPECT_EQ(t.SoundSetOn(&t, 1), 1u);
    EXPECT_EQ(m->Started, 0u);
    EXPECT_EQ(m->WritePosition, 0u);
    EXPECT_EQ(m->Writable, m->InitialFill);
    // Without this the 100 ms played before turning off would still be in the record and AllSilent
    // below would fail.
    platform::ClearTestAudio();
    const std::vector<uint8_t> sound = Pattern(m->InitialFill, 7);
    EXPECT_EQ(FeedTrack(&t, sound.data(), m->InitialFill - 4), m->InitialFill - 4);
    VirtualAudio::Advance(100);
    EXPECT_TRUE(AllSilent(Played(m)));
    // The last frame completes the new fill and starts the buffer; being turned on is not enough.
    EXPECT_EQ(FeedTrack(&t, sound.data() + m->InitialFill - 4, 4), 4u);
    EXPECT_EQ(m->Started, 1u);
    VirtualAudio::Advance(100);
    const std::vector<int16_t> played = FromFirstSound(Played(m));
    ASSERT_GE(played.size(), 1000u);
    EXPECT_EQ(std::memcmp(played.data(), sound.data(), 2000), 0) << "restart plays from the start";
    t.SoundClose(&t);
}

TEST_F(MixingOutput, PauseStopsAndResumesWhereItWas) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    /* A pause during the initial fill only blocks feeding. */
    const std::vector<uint8_t> sound = Pattern(m->InitialFill);
    // The pause falls inside the fill: after resuming, Started is still 0 and the remaining
    // InitialFill - 1000 bytes are still needed.
    EXPECT_EQ(FeedTrack(&t, sound.data(), 1000), 1000u);
    EXPECT_EQ(t.SoundPause(&t, 1), 1u);
    EXPECT_EQ(t.SoundReady(&t), 0u);
    EXPECT_EQ(t.SoundPause(&t, 0), 0u);
    EXPECT_EQ(m->Started, 0u);
    EXPECT_EQ(FeedTrack(&t, sound.data() + 1000, m->InitialFill - 1000), m->InitialFill - 1000);
    ASSERT_EQ(m->Started, 1u);
    VirtualAudio::Advance(50);
    EXPECT_EQ(t.SoundPause(&t, 1), 1u);
    const size_t heard = FromFirstSound(Played(m)).size();
    uint32_t before = 0, after = 0;
    platform::MixGetCurrentPosition(m->LoopBuffer, &before, nullptr);
    VirtualAudio::Advance(300);
    platform::MixGetCurrentPosition(m->LoopBuffer, &after, nullptr);
    EXPECT_EQ(after, before);
    // The play cursor counts bytes from offset 0, where playing began, and about 50 ms is far from
    // wrapping the ring. So it equals the samples heard times 2.
    EXPECT_EQ(heard * 2, size_t(before));
    EXPECT_EQ(t.SoundPause(&t, 0), 0u);
    VirtualAudio::Advance(50);
    /* Without the paused 300 ms, the sound runs on where it stopped. */
    std::vector<int16_t> played = FromFirstSound(Played(m));
    ASSERT_GT(played.size(), heard + 6615 * 2);
    // The paused 300 ms were recorded as silence: 22050 * 0.3 = 6615 frames of two samples.
    // Cutting them out at the pause point must join the two parts into the unbroken pattern.
    played.erase(played.begin() + ptrdiff_t(heard), played.begin() + ptrdiff_t(heard + 6615 * 2));
    ASSERT_GE(played.size() * 2, size_t(after) + 4000);
    // 50 ms after resuming is about 4410 bytes, so 4000 bytes past the pause point have certainly
    // been played.
    EXPECT_EQ(std::memcmp(played.data(), sound.data(), after + 4000), 0)
        << "a gap or repeat at the pause";
    t.SoundClose(&t);
}

TEST_F(MixingOutput, LevelFormulas) {
    // Each halving of the level costs about 1003.4: 16384 gives -1003 and 8192 gives -2007. Level
    // 1, fifteen halvings down, would be about -15051 and is held at the floor of -10000, as are
    // zero and negative input; levels above full give 0.
    struct VolumeCase {
        int32_t In, Out;
    } volumes[] = {{0, -10000}, {-5, -10000},   {1, -10000},  {40000, 0},
                   {32767, 0},  {16384, -1003}, {8192, -2007}};
    for (const VolumeCase &c : volumes) EXPECT_EQ(sound::MixingVolume(c.In), c.Out) << c.In;
    // Pan is linear around the centre 32768, with 32768 steps mapped to 10000 on each side, and is
    // clamped above 65536. One step left of centre, 32767, is -0.3 and becomes 0.
    struct PanCase {
        int32_t In, Out;
    } pans[] = {{0, -10000}, {65536, 10000}, {70000, 10000}, {32768, 0},
                {32767, 0},  {16384, -5000}, {49152, 5000}};
    for (const PanCase &c : pans) EXPECT_EQ(sound::MixingPan(c.In), c.Out) << c.In;
}

TEST_F(MixingOutput, PanAndVolumeReachTheDevice) {
    const Movie movie = MovieOf(300, 30, 1);
    struct Case {
        int32_t Volume, Pan;
        bool LeftHeard, RightHeard;
    } cases[] = {{32767, 0, true, false},
                 {32767, 65536, false, true},
                 {0, 32768, false, false},
                 {32767, 32767, true, true}};
    for (const Case &c : cases) {
        platform::ClearTestAudio();
        AudioTrack t{};
        MixingTrack *m = Open(t, 22050, 16, 2, movie);
        ASSERT_NE(m, nullptr);
        t.SoundSetVolume(&t, c.Volume);
        t.SoundSetPan(&t, c.Pan);
        std::vector<uint8_t> loud(m->InitialFill);
        // Samples are little-endian, so setting just the high byte to 0x40 gives 0x4000 in both
        // channels. A steady level means that a zero in the output can come only from volume or
        // pan.
        for (size_t i = 0; i + 1 < loud.size(); i += 2) loud[i + 1] = 0x40; /* 16384 */
        ASSERT_EQ(FeedTrack(&t, loud.data(), m->InitialFill), m->InitialFill);
        VirtualAudio::Advance(100);
        const std::vector<int16_t> out = platform::TestAudioPlayed();
        ASSERT_GE(out.size(), 200u);
        // Output is interleaved stereo, so an even index is a left sample and the next odd one the
        // right sample of the same frame.
        EXPECT_EQ(out[100] != 0, c.LeftHeard) << c.Volume << "/" << c.Pan;
        EXPECT_EQ(out[101] != 0, c.RightHeard) << c.Volume << "/" << c.Pan;
        t.SoundClose(&t);
    }
}

TEST_F(MixingOutput, ListSlotsRecordAtMostEightEntries) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    const uint32_t values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten values are passed and the last two are dropped, not written past the eight slots.
    t.SoundSetList(&t, values, 10);
    EXPECT_EQ(m->ListCount, 8u);
    EXPECT_EQ(m->ListValues[7], 8u);
    const uint32_t levels[3] = {32767, 16384, 0};
    // This call replaces the earlier list, so ListCount falls from 8 to 3, and the levels are
    // stored converted, by the same scale as MixingVolume.
    t.SoundSetListLevels(&t, values, levels, 3);
    EXPECT_EQ(m->ListCount, 3u);
    EXPECT_EQ(m->LevelCount, 3u);
    EXPECT_EQ(m->ListLevels[0], 0);
    EXPECT_EQ(m->ListLevels[1], -1003);
    EXPECT_EQ(m->ListLevels[2], -10000);
    const uint32_t faint[1] = {1};
    t.SoundSetListLevels(&t, values, faint, 1);
    // MixingVolume(1) gives -10000 for the same input, so the two conversions must not be merged.
    EXPECT_EQ(m->ListLevels[0], -15051) << "levels have no -10000 floor";
    t.SoundClose(&t);
}

TEST_F(MixingOutput, DeviceExistsOnlyWhileTracksUseIt) {
    const Movie movie = MovieOf(300, 30, 1);
    const uint32_t opens = platform::GetAudioDeviceInfo().Opens;
    ASSERT_NE(GetMixingSystem(nullptr), nullptr);
    EXPECT_EQ(platform::GetAudioDeviceInfo().Opens, opens + 1) << "the getter tries the device";
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Open);
    EXPECT_EQ(sound::MixingDevice(), nullptr);
    AudioTrack a{}, b{};
    Open(a, 22050, 16, 2, movie);
    // The second track has another rate and format but shares the device, whose rate stays that of
    // the first.
    Open(b, 11025, 8, 1, movie);
    EXPECT_EQ(sound::MixingDeviceUsers(), 2u);
    EXPECT_TRUE(platform::GetAudioDeviceInfo().Open);
    EXPECT_EQ(platform::GetAudioDeviceInfo().Rate, 22050u) << "the first track formats the device";
    /* Asked again while tracks play: they keep their device. */
    platform::MixDevice *device = sound::MixingDevice();
    EXPECT_NE(GetMixingSystem(nullptr), nullptr);
    EXPECT_EQ(sound::MixingDevice(), device);
    EXPECT_EQ(sound::MixingDeviceUsers(), 2u);
    a.SoundClose(&a);
    // A second close must not lower the user count again, or the device would be released while b
    // still plays on it.
    a.SoundClose(&a); /* a closed track closes nothing again */
    EXPECT_TRUE(platform::GetAudioDeviceInfo().Open);
    b.SoundClose(&b);
    EXPECT_EQ(sound::MixingDeviceUsers(), 0u);
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Open);
}

TEST_F(MixingOutput, GetterFailsWithoutAnyDevice) {
    platform::SetTestAudioOpenFails(true);
    EXPECT_EQ(GetMixingSystem(nullptr), nullptr);
    platform::SetTestAudioOpenFails(false);
    EXPECT_EQ(sound::MixingDeviceUsers(), 0u);
}

TEST_F(MixingOutput, CallerSuppliedDeviceIsNeverReleased) {
    // The test owns this device: it creates it, lends it to the back end through the getter, and
    // releases it itself after the track is closed.
    platform::MixDevice *own = nullptr;
    ASSERT_EQ(platform::MixCreateDevice(&own), platform::MixOk);
    OpenSoundTrackFn open = GetMixingSystem(own);
    ASSERT_NE(open, nullptr);
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    ASSERT_EQ(open(&t, 22050, 16, 2, 0, const_cast<Movie *>(&movie)), 1u);
    EXPECT_EQ(sound::MixingDevice(), own);
    t.SoundClose(&t);
    EXPECT_EQ(sound::MixingDevice(), own);
    EXPECT_TRUE(platform::GetAudioDeviceInfo().Open);
    platform::MixReleaseDevice(own);
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Open);
    // Asking with null replaces the stored pointer to the device just released, and must come
    // before another track is opened.
    ASSERT_NE(GetMixingSystem(nullptr), nullptr); /* back to its own device */
    EXPECT_EQ(sound::MixingDevice(), nullptr);
}

TEST_F(MixingOutput, LostBufferIsRestoredOrGivenUpAfterAHundredTries) {
    const Movie movie = MovieOf(300, 30, 1);
    AudioTrack t{};
    MixingTrack *m = Open(t, 22050, 16, 2, movie);
    ASSERT_NE(m, nullptr);
    // Three restores fail and the fourth succeeds, with 10 ms of virtual time slept for each try,
    // which gives the 40 ms checked below.
    platform::MixLoseBuffer(m->LoopBuffer, 3);
    uint32_t t0 = VirtualAudio::Now();
    const std::vector<uint8_t> sound = Pattern(4000);
    EXPECT_EQ(FeedTrack(&t, sound.data(), 4000), 4000u);
    EXPECT_EQ(VirtualAudio::Now() - t0, 40u) << "four sleeps of 10 ms";

    platform::MixLoseBuffer(m->LoopBuffer, 1000);
    t0 = VirtualAudio::Now();
    void *area = nullptr;
    uint32_t size = 0;
    // The initial fill still has room, so SoundReady makes an offer; the loss shows when
    // SoundGetBuffer locks the buffer. It gives up after 100 tries of 10 ms, returns 0 and leaves
    // area null, so the caller has nothing to write to or submit.
    ASSERT_EQ(t.SoundReady(&t), 1u);
    EXPECT_EQ(t.SoundGetBuffer(&t, &area, &size), 0u);
    EXPECT_EQ(area, nullptr);
    EXPECT_EQ(VirtualAudio::Now() - t0, 1000u);
    t.SoundClose(&t);
}

} // namespace
} // namespace velk::test
