/* Movies played in real time through SDL's own headless drivers: "disk",
 * whose output file must hold the track's decoded sound, and "dummy". */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/audio_device.h"
#include "signal_movie.h"
#include "sound/mixing_output.h"
#include "tool_runner.h"
#include "velk/playback.h"
#include "velk/sound.h"

namespace velk::test {
namespace {

// Handed to PlayToEnd as its wait, so the movie runs against the real clock rather than a
// simulated one.
void RealWait(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads the raw file as 16-bit samples in host byte order; an odd last byte is dropped.
std::vector<int16_t> ReadSamples(const std::string &path) {
    const std::string bytes = testtools::ReadFile(path);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// True when no sample differs from zero, which includes an empty recording.
bool FromFirstSoundIsEmpty(const std::vector<int16_t> &v) {
    for (int16_t x : v)
        if (x) return false;
    return true;
}

struct DiskCase {
    const char *Name;
    SoundSystemGetter Getter;
    uint32_t Track;
};

class DiskDriver : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskDriver, OutputFileHoldsTheDecodedTrack) {
    const SignalMovie &s = TheSignalMovie();
    ASSERT_TRUE(s.Error.empty()) << s.Error;
    // The case name keeps the two back ends' output files apart.
    const std::string out = testtools::TempPath(std::string("disk_") + GetParam().Name + ".raw");
    // Both variables must be set before the movie opens the audio device, since SDL takes its
    // driver and output file from them.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ASSERT_EQ(SelectBackEnd(GetParam().Getter), 1u);
    // Selects a single track, so the file holds that track alone and can be compared with its
    // decoded sound.
    const uint32_t ids[1] = {GetParam().Track};
    SetSoundTracks(1, ids);
    Movie *m = OpenMovie(s.Path.c_str(), UseTracks);
    ASSERT_NE(m, nullptr) << LastError();
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    EXPECT_TRUE(platform::GetAudioDeviceInfo().Open);
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Test);
    EXPECT_EQ(platform::GetAudioDeviceInfo().Rate, s.Rate);
    PlayToEnd(m, RealWait, 1000);
    // Read before CloseMovie, while the movie is still there to ask.
    const uint32_t skips = m->SoundSkips;
    CloseMovie(m);
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Open) << "the device closes with the last track";
    const std::vector<int16_t> played = ReadSamples(out);
    std::remove(out.c_str());
    // Where timing cannot be trusted, gaps are expected, so only the arrival of some sound is
    // checked.
    if (!kRealTimeIsReliable) {
        EXPECT_FALSE(FromFirstSoundIsEmpty(played)) << "nothing reached the file";
        return;
    }
    ASSERT_EQ(skips, 0u);
    std::string why;
    // FindPlayed gives a negative result when the track is not found and puts the reason in why.
    EXPECT_GE(FindPlayed(played, s.Track[GetParam().Track], &why), 0) << why;
}

INSTANTIATE_TEST_SUITE_P(Backends, DiskDriver,
                         ::testing::Values(DiskCase{"Mixing", GetMixingSystem, 0},
                                           DiskCase{"WaveOut", GetWaveOutSystem, 1}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(DummyDriver, MixingBufferPlaysInRealTime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_NE(GetMixingSystem(nullptr), nullptr);
    Movie movie;
    // The track is opened without a movie file, so just the frame count and rate are filled in:
    // 300 frames at 30 a second, 10 seconds.
    std::memset(&movie, 0, sizeof movie);
    movie.FrameCount = 300;
    movie.FrameRateNumerator = 30;
    movie.FrameRateDenominator = 1;
    AudioTrack t{};
    ASSERT_EQ(GetMixingSystem(nullptr)(&t, 44100, 16, 2, 0, &movie), 1u);
    sound::MixingTrack *m = sound::MixingState(&t);
    // One constant byte throughout, so each piece can be copied from the start. No area may be
    // larger than InitialFill, or the copy would read past the end.
    std::vector<uint8_t> fill(m->InitialFill, 0x11);
    uint32_t fed = 0;
    // Feeds until the initial fill is reached or the track takes no more; playback must have
    // started by then.
    while (fed < m->InitialFill && t.SoundReady(&t)) {
        void *area;
        uint32_t size;
        ASSERT_EQ(t.SoundGetBuffer(&t, &area, &size), 1u);
        std::memcpy(area, fill.data(), size);
        t.SoundSubmit(&t, size);
        fed += size;
    }
    ASSERT_EQ(m->Started, 1u);
    uint32_t first = 0, later = 0;
    platform::MixGetCurrentPosition(m->LoopBuffer, &first, nullptr);
    RealWait(200);
    platform::MixGetCurrentPosition(m->LoopBuffer, &later, nullptr);
    /* About 35 kB in 200 ms; SDL's dummy driver paces in whole periods. */
    const uint32_t moved = (later + m->LoopBufferSize - first) % m->LoopBufferSize;
    EXPECT_GT(moved, 0u);
    if (kRealTimeIsReliable) {
        // 44100 Hz * 4 bytes is 176400 bytes a second, so the limits stand for 100 ms and 400 ms
        // of sound around the 200 ms wait.
        EXPECT_GT(moved, 176400u / 10);
        EXPECT_LT(moved, 176400u * 4 / 10);
    }
    t.SoundClose(&t);
    EXPECT_FALSE(platform::GetAudioDeviceInfo().Open);
}

} // namespace
} // namespace velk::test
