/* Movies played through the engine with each sound back end on the test
 * device: what each track's device played is its decoded PCM, in order,
 * after the device's initial silence; and the same with the sound worker
 * feeding concurrently. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio_device.h"
#include "signal_movie.h"
#include "sound/mixing_output.h"
#include "sound/wave_out_output.h"
#include "velk/playback.h"
#include "velk/sound.h"
#include "virtual_audio.h"

namespace velk::test {
namespace {

struct Backend {
    const char *Name;
    SoundSystemGetter Getter;
    bool Mixing;
};

uint32_t VoiceOf(AudioTrack *t, bool mixing) {
    return mixing ? platform::MixBufferVoiceId(sound::MixingState(t)->LoopBuffer)
                  : platform::WaveOutVoiceId(sound::WaveOutState(t)->WaveHandle);
}

class EnginePlayback : public ::testing::TestWithParam<Backend> {
  protected:
    VirtualAudio audio{22050};

    void SetUp() override {
        ASSERT_EQ(SelectBackEnd(GetParam().Getter), 1u);
        const uint32_t ids[2] = {0, 1};
        SetSoundTracks(2, ids);
    }
};

void VirtualWait(uint32_t ms) {
    VirtualAudio::Advance(ms);
}

void ExpectPlayed(const uint32_t voices[2], const SignalMovie &s) {
    for (uint32_t k = 0; k < 2; ++k) {
        std::string why;
        EXPECT_GE(FindPlayed(platform::TestVoicePlayed(voices[k]), s.Track[k], &why), 0)
            << "track " << k << ": " << why;
    }
}

TEST_P(EnginePlayback, EachTrackPlaysItsDecodedSoundInOrder) {
    const SignalMovie &s = TheSignalMovie();
    ASSERT_TRUE(s.Error.empty()) << s.Error;
    Movie *m = OpenMovie(s.Path.c_str(), UseTracks | NoThreads);
    ASSERT_NE(m, nullptr) << LastError();
    ASSERT_EQ(m->PlayingTrackCount, 2u);
    EXPECT_EQ(m->Tracks[0].DeviceBits, 16u);
    EXPECT_EQ(m->Tracks[1].DeviceBits, 8u);
    EXPECT_EQ(m->Tracks[1].Convert8, 1u);
    const uint32_t voices[2] = {VoiceOf(&m->Tracks[0], GetParam().Mixing),
                                VoiceOf(&m->Tracks[1], GetParam().Mixing)};
    PlayToEnd(m, VirtualWait, 1500);
    EXPECT_EQ(m->SoundSkips, 0u);
    CloseMovie(m);
    ExpectPlayed(voices, s);
    /* The mix is the sum of both tracks. */
    const std::vector<int16_t> mix = platform::TestAudioPlayed();
    const std::vector<int16_t> a = platform::TestVoicePlayed(voices[0]);
    const std::vector<int16_t> b = platform::TestVoicePlayed(voices[1]);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(mix.size(), a.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i)
        mismatches += mix[mix.size() - a.size() + i] != a[i] + b[i];
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(platform::GetAudioDeviceInfo().References, 0u);
}

/* The sound worker feeds while the caller's thread decodes and a third
 * thread plays the device. */
std::mutex g_clockLock;
void LockedWait(uint32_t ms) {
    std::lock_guard<std::mutex> g(g_clockLock);
    VirtualAudio::Advance(ms);
}

TEST_P(EnginePlayback, WorkerFeedsConcurrentlyWithTheDevice) {
    const SignalMovie &s = TheSignalMovie();
    ASSERT_TRUE(s.Error.empty()) << s.Error;
    platform::SetTestAudioSleepHook(LockedWait);
    Movie *m = OpenMovie(s.Path.c_str(), UseTracks);
    ASSERT_NE(m, nullptr) << LastError();
    ASSERT_EQ(m->PlayingTrackCount, 2u);
    const uint32_t voices[2] = {VoiceOf(&m->Tracks[0], GetParam().Mixing),
                                VoiceOf(&m->Tracks[1], GetParam().Mixing)};
    /* Virtual time runs no faster than real time here, so the worker's
     * passes (every 50 ms) matter. */
    auto wait = [](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        LockedWait(ms);
    };
    PlayToEnd(m, wait, 800);
    const uint32_t skips = m->SoundSkips;
    CloseMovie(m);
    if (skips == 0)
        ExpectPlayed(voices, s);
    else
        ADD_FAILURE() << skips << " sound skips";
}

/* Longest n with played[at + i] == part[from + i] for i < n. */
size_t Agreeing(const std::vector<int16_t> &played, size_t at, const std::vector<int16_t> &part,
                size_t from) {
    size_t n = 0;
    while (at + n < played.size() && from + n < part.size() && played[at + n] == part[from + n])
        ++n;
    return n;
}

TEST_P(EnginePlayback, ForcedUnderrunRestartsAfterSilenceAndPlaysOnInOrder) {
    const SignalMovie &s = TheSignalMovie();
    ASSERT_TRUE(s.Error.empty()) << s.Error;
    const uint32_t ids[1] = {0};
    SetSoundTracks(1, ids);
    Movie *m = OpenMovie(s.Path.c_str(), UseTracks | NoThreads);
    ASSERT_NE(m, nullptr) << LastError();
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    const uint32_t stallAt = 12; /* well before the last three quarters of a second */
    ASSERT_LT(stallAt, m->Tracks[0].LastFullFrame);
    for (uint32_t n = 1; n <= m->FrameCount; ++n) {
        while (ShouldWait(m)) VirtualAudio::Advance(1);
        DecodeFrame(m);
        /* The caller stops calling the engine while the device plays on. */
        if (n == stallAt) VirtualAudio::Advance(900);
        if (n < m->FrameCount) NextFrame(m);
    }
    for (uint32_t t = 0; t < 1500; ++t) {
        FeedSound(m);
        VirtualAudio::Advance(1);
    }
    EXPECT_EQ(m->SoundSkips, 1u);
    CloseMovie(m);

    /* A single track at full level: the mix is what its device played. */
    const std::vector<int16_t> played = platform::TestAudioPlayed();
    const std::vector<int16_t> &ref = s.Track[0];
    size_t start = 0;
    while (start < played.size() && played[start] == 0) ++start;
    size_t first = 0;
    while (first < ref.size() && ref[first] == 0) ++first;
    ASSERT_LT(start, played.size());
    /* In order up to the stall: the initial fill and what was fed after it. */
    const size_t prefix = Agreeing(played, start, ref, first);
    EXPECT_GT(prefix, size_t(s.Rate) * 2 * 6 / 10) << "less than 0.6 s before the stall";
    /* After the restart, a stretch of silence and then the rest of the track
     * from a later point. */
    const size_t tailStart = ref.size() - kTailSamples - 2000;
    const std::vector<int16_t> probe(ref.begin() + ptrdiff_t(tailStart),
                                     ref.begin() + ptrdiff_t(tailStart + 2000));
    const auto hit = std::search(played.begin() + ptrdiff_t(start + prefix), played.end(),
                                 probe.begin(), probe.end());
    ASSERT_NE(hit, played.end()) << "the end of the track was not played after the restart";
    size_t at = size_t(hit - played.begin()), from = tailStart;
    while (at > start + prefix && from > 0 && played[at - 1] == ref[from - 1]) --at, --from;
    /* The ring's sound is dropped at the restart (the frames already
     * decoded ran 0.75 s ahead), so the resumed part starts well after the
     * prefix and runs exactly to the end. */
    EXPECT_GT(from, first + prefix) << "the restart repeated sound";
    EXPECT_GE(from + Agreeing(played, at, ref, from), ref.size() - kTailSamples);
    size_t silent = 0;
    while (silent < at && played[at - 1 - silent] == 0) ++silent;
    EXPECT_GT(silent, size_t(s.Rate) * 2 / 2) << "no restart silence before the resumed sound";
}

INSTANTIATE_TEST_SUITE_P(Backends, EnginePlayback,
                         ::testing::Values(Backend{"Mixing", GetMixingSystem, true},
                                           Backend{"WaveOut", GetWaveOutSystem, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace velk::test
