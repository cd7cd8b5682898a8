/* Movies played through the engine with each sound back end on the test
 * device: what each track's device played is its decoded PCM, in order,
 * after the device's initial silence; and the same with the sound worker
 * feeding concurrently. */
#include <gtest/gtest.h>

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

/* SetSoundSystem refuses a second getter once tracks have been opened, so
 * the tests select one getter that forwards to the back end under test. */
OpenSoundTrackFn g_backend = nullptr;
uint32_t Forward(AudioTrack *t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t flags,
                 Movie *movie) {
    return g_backend(t, rate, bits, channels, flags, movie);
}
SoundSystemGetter g_realGetter = nullptr;
OpenSoundTrackFn ForwardingGetter(void *parameter) {
    g_backend = g_realGetter(parameter);
    return g_backend ? Forward : nullptr;
}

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
        g_realGetter = GetParam().Getter;
        ASSERT_EQ(SetSoundSystem(ForwardingGetter, nullptr), 1u);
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

INSTANTIATE_TEST_SUITE_P(Backends, EnginePlayback,
                         ::testing::Values(Backend{"Mixing", GetMixingSystem, true},
                                           Backend{"WaveOut", GetWaveOutSystem, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(SoundSystem, RealGetterSelectsTheBackEnd) {
    VirtualAudio audio(22050);
    EXPECT_EQ(SetSoundSystem(GetWaveOutSystem, nullptr), 1u);
}

} // namespace
} // namespace velk::test
