/* Late-copy skipping with sound: at most three skips in a row, NeverSkip,
 * and the block map kept across skipped copies. */
#include <gtest/gtest.h>

#include "schedule_harness.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

HandMovieDesc WithTrack(uint32_t flags = 0) {
    HandMovieDesc desc;
    desc.AudioTrackCount = 1;
    desc.Tracks = {HandTrack{}};
    desc.Flags = flags;
    return desc;
}

/* After frame 1 decoded at 1000, frame 2 is due at 1040; late beyond 80 ms. */
TEST(ScheduleSkip, ThreeLateCopiesSkippedThenTheFourthCopied) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(WithTrack());
    m.PlayFrame();
    FakeClock::Set(1040 + 80);
    EXPECT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime); /* at the threshold */
    FakeClock::Set(1040 + 81);
    const uint32_t expected[] = {CopySkip, CopySkip, CopySkip, CopyOnTime, CopySkip};
    for (uint32_t want : expected) EXPECT_EQ(ShouldSkipCopy(m.Get(), 0), want);
    EXPECT_EQ(m->SkippedBlits, 4u);
    EXPECT_EQ(m->ConsecutiveSkips, 1u);
    EXPECT_EQ(m->KeepBlockMap, 1u);
    /* On time again: the run of skips ends. */
    FakeClock::Set(1000);
    EXPECT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime);
    EXPECT_EQ(m->KeepBlockMap, 0u);
    FakeClock::Set(1040 + 10);
    EXPECT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime);
    EXPECT_EQ(m->ConsecutiveSkips, 0u);
}

TEST(ScheduleSkip, NeverSkipCopiesEveryLateFrame) {
    for (uint32_t where : {0u, 1u}) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m(WithTrack(where == 0 ? NeverSkip : 0));
        const uint32_t copyFlags = where == 1 ? NeverSkip : 0;
        m.PlayFrame();
        FakeClock::Set(5000);
        for (int i = 0; i < 6; ++i) EXPECT_NE(ShouldSkipCopy(m.Get(), copyFlags), CopySkip);
        EXPECT_EQ(ShouldSkipCopy(m.Get(), copyFlags), CopyLate);
        EXPECT_EQ(m->SkippedBlits, 0u);
        EXPECT_EQ(m->KeepBlockMap, 0u);
    }
}

TEST(ScheduleSkip, NoSkipWithoutTracksOrWhilePaused) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie silent({});
    silent.PlayFrame();
    HandMovie paused(WithTrack());
    paused.PlayFrame();
    PauseMovie(paused.Get(), 1);
    FakeClock::Set(9000);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ShouldSkipCopy(silent.Get(), 0), CopyOnTime);
        EXPECT_EQ(ShouldSkipCopy(paused.Get(), 0), CopyOnTime);
    }
    EXPECT_EQ(silent->SkippedBlits + paused->SkippedBlits, 0u);
}

TEST(ScheduleSkip, SkippedFramesKeepTheirChangedBlocksUntilACopy) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(WithTrack());
    m.PlayFrame();
    NextFrame(m.Get());
    m->BlockMap[0] = 1; /* changed by frame 1 */
    FakeClock::Set(2000);
    ASSERT_EQ(ShouldSkipCopy(m.Get(), 0), CopySkip);
    DecodeFrame(m.Get()); /* the stub changes nothing */
    EXPECT_EQ(m->BlockMap[0], 1) << "a skipped frame's changes must survive the next decode";
    NextFrame(m.Get());
    FakeClock::Set(1000); /* on time */
    ASSERT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime);
    DecodeFrame(m.Get());
    EXPECT_EQ(m->BlockMap[0], 0);
    EXPECT_EQ(m->BlockMap[m->BlockCount], 0);
}

/* The forced fourth copy is a real copy: the next decode starts a fresh map. */
TEST(ScheduleSkip, ForcedCopyAfterThreeSkipsClearsTheKeptMap) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(WithTrack());
    m.PlayFrame();
    FakeClock::Set(9000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ShouldSkipCopy(m.Get(), 0), CopySkip);
    ASSERT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime);
    EXPECT_EQ(m->KeepBlockMap, 0u);
}

} // namespace
} // namespace velk::test
