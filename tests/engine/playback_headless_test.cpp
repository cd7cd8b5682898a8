/* A generated movie with real audio and video played headless through the
 * whole cycle (open, wait, decode, next frame, close) on a fake clock, with
 * both workers running and a scripted sound device: every decoded sample
 * must reach the device once and in order. */
#include <gtest/gtest.h>

#include "generated_movie.h"
#include "schedule_harness.h"
#include "velk/playback.h"
#include "velk/stats.h"

namespace velk::test {
namespace {

using namespace generated;

TEST(PlaybackHeadless, EveryDecodedSampleReachesTheDeviceInOrder) {
    ScriptedSoundSettings() = {2048, 4096, 0};
    if (!SetSoundSystem(ScriptedSoundGetter, nullptr))
        GTEST_SKIP() << "another sound back end already opened tracks in this process";
    struct Case {
        uint32_t Mode;
        uint32_t Flags;
    } cases[] = {{0, 0}, {1, Preload}};
    for (const Case &c : cases) {
        const GeneratedMovie gen = GenerateMovie(c.Mode);
        MovieFile file(gen.Stream);
        FakeClock clock(1000);
        ScriptedDevices().clear();
        Movie *m = OpenMovie(file.Path.c_str(), c.Flags);
        ASSERT_NE(m, nullptr) << LastError();
        ASSERT_EQ(m->PlayingTrackCount, 1u);
        ASSERT_EQ(ScriptedDevices().size(), 1u);
        EXPECT_EQ(m->PreloadedData != nullptr, c.Flags == Preload);
        for (uint32_t f = 1; f <= Frames; ++f) {
            for (int guard = 0; ShouldWait(m) && guard < 1000; ++guard) FakeClock::Advance(1);
            ASSERT_EQ(DecodeFrame(m), 0u) << f;
            EXPECT_NE(ShouldSkipCopy(m, 0), CopySkip) << f;
            if (f < Frames) NextFrame(m);
        }
        const uint8_t *luma = m->FrameBuffers[m->CurrentBuffer];
        EXPECT_EQ(luma[0], uint8_t((Frames - 1) * 3)) << "video packet of the last frame";
        EXPECT_EQ(luma[15 * m->LumaPitch + 15], uint8_t((Frames - 1) * 3));
        PlaybackSummary s;
        GetSummary(m, &s);
        const uint64_t frameData =
            uint64_t(Le32(gen.Stream, 4)) + 8 - (Le32(gen.Stream, 44 + 12) & ~KeyFrameBit);
        CloseMovie(m);

        ScriptedDevice &d = *ScriptedDevices()[0];
        EXPECT_EQ(d.Closes, 1u);
        EXPECT_EQ(d.Overwrites, 0u);
        ASSERT_GT(gen.Pcm.size(), uint64_t(Rate) * Channels * 2 * (Frames / Fps));
        ASSERT_EQ(d.Received.size(), gen.Pcm.size()) << "mode " << c.Mode;
        EXPECT_TRUE(d.Received == gen.Pcm) << "samples reached the device out of order";
        EXPECT_EQ(s.FramesPlayed, Frames);
        EXPECT_EQ(s.SkippedBlits, 0u);
        EXPECT_EQ(s.SoundSkips, 0u);
        if (c.Flags == Preload) {
            EXPECT_EQ(s.InputMemory, 0u);
            /* one read of all frame data, taking 0 ms on the fake clock */
            EXPECT_EQ(s.DeviceSpeed, frameData * 1000);
        } else {
            EXPECT_GT(s.InputMemory, 0u);
            EXPECT_EQ(s.InputMemory % 8192, 0u);
        }
    }
}

} // namespace
} // namespace velk::test
