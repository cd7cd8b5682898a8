/* Frame pacing on the engine clock: the timing window, lateness, pause. */
#include <gtest/gtest.h>

#include "schedule_harness.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

TEST(ScheduleTiming, FirstFrameAtOnceThenEachFrameOnePeriodAfterTheLast) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m({}); /* 25 fps: 40 ms */
    EXPECT_EQ(ShouldWait(m.Get()), 0u);
    DecodeFrame(m.Get());
    EXPECT_EQ(m->WindowStart, 1000u);
    EXPECT_EQ(m->WindowFrames, 0u);
    for (uint32_t frame = 2; frame <= 4; ++frame) {
        NextFrame(m.Get());
        const uint32_t due = 1000 + (frame - 1) * 40;
        FakeClock::Set(due - 1);
        EXPECT_EQ(ShouldWait(m.Get()), 1u) << "frame " << frame;
        FakeClock::Set(due);
        EXPECT_EQ(ShouldWait(m.Get()), 0u) << "frame " << frame;
        DecodeFrame(m.Get());
    }
    EXPECT_EQ(StubDecoders::VideoCalls().size(), 4u);
}

TEST(ScheduleTiming, NumeratorZeroNeverWaitsAndNeverSkips) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovieDesc desc;
    desc.RateNumerator = 0;
    desc.AudioTrackCount = 1;
    desc.Tracks = {HandTrack{}};
    HandMovie m(desc);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ShouldWait(m.Get()), 0u);
        DecodeFrame(m.Get());
        EXPECT_EQ(ShouldWait(m.Get()), 0u);
        FakeClock::Advance(100000);
        EXPECT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime);
        NextFrame(m.Get());
    }
    EXPECT_EQ(m->SkippedBlits, 0u);
}

/* Lateness is measured against the frame due next; the threshold is two
 * periods (80 ms at 25 fps). */
TEST(ScheduleTiming, WithoutAudioFallingBehindRestartsTheWindowAndNeverSkips) {
    struct Case {
        uint32_t Late;
        bool Restarts;
    } cases[] = {{0, false}, {80, false}, {81, true}, {5000, true}};
    for (const Case &c : cases) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m({});
        m.PlayFrame();
        NextFrame(m.Get());
        const uint32_t t = 1040 + c.Late;
        FakeClock::Set(t);
        EXPECT_EQ(ShouldSkipCopy(m.Get(), 0), CopyOnTime);
        EXPECT_EQ(ShouldWait(m.Get()), 0u);
        EXPECT_EQ(m->WindowStart, c.Restarts ? t : 1000u) << c.Late;
        EXPECT_EQ(m->Lag, 0u);
        DecodeFrame(m.Get());
        /* After a restart the next frame is due two periods after it. */
        const uint32_t next = c.Restarts ? t + 80 : 1080;
        if (next > t) {
            FakeClock::Set(next - 1);
            EXPECT_EQ(ShouldWait(m.Get()), 1u) << c.Late;
        }
        FakeClock::Set(next);
        EXPECT_EQ(ShouldWait(m.Get()), 0u) << c.Late;
    }
}

TEST(ScheduleTiming, WithAudioLatenessIsWorkedOffThroughLag) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovieDesc desc;
    desc.AudioTrackCount = 1;
    desc.Tracks = {HandTrack{}};
    HandMovie m(desc);
    m.PlayFrame();
    NextFrame(m.Get());
    FakeClock::Set(1040 + 200);
    EXPECT_EQ(ShouldWait(m.Get()), 0u);
    EXPECT_EQ(m->WindowStart, 1000u); /* the window stays on the sound's clock */
    EXPECT_EQ(m->LagStep, 200u / 25);
    EXPECT_EQ(m->Lag, 200u - 8);
    DecodeFrame(m.Get());
    NextFrame(m.Get());
    /* Frame 3 is due at 1000 + 80 + Lag. */
    FakeClock::Set(1000 + 80 + 192 - 1);
    EXPECT_EQ(ShouldWait(m.Get()), 1u);
    FakeClock::Set(1000 + 80 + 192);
    EXPECT_EQ(ShouldWait(m.Get()), 0u);
    EXPECT_EQ(m->Lag, 184u);
    /* The decay stops at zero. */
    DecodeFrame(m.Get());
    NextFrame(m.Get());
    m->Lag = 5;
    m->LagStep = 8;
    FakeClock::Set(1000 + 120 + 5);
    EXPECT_EQ(ShouldWait(m.Get()), 0u);
    EXPECT_EQ(m->Lag, 0u);
}

TEST(ScheduleTiming, PauseHoldsFramesAndResumeRestartsTheWindow) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m({});
    EXPECT_EQ(PauseMovie(m.Get(), 1), 1u);
    EXPECT_EQ(ShouldWait(m.Get()), 1u); /* even the first frame waits */
    EXPECT_EQ(PauseMovie(m.Get(), 0), 0u);
    m.PlayFrame();
    NextFrame(m.Get());
    EXPECT_EQ(PauseMovie(m.Get(), 1), 1u);
    for (uint32_t t : {1040u, 2000u, 60000u}) {
        FakeClock::Set(t);
        EXPECT_EQ(ShouldWait(m.Get()), 1u) << t;
    }
    EXPECT_EQ(PauseMovie(m.Get(), 0), 0u);
    EXPECT_EQ(m->WindowStart, 0u);
    /* The paused time is not caught up: the frame is due a period later. */
    EXPECT_EQ(ShouldWait(m.Get()), 1u);
    FakeClock::Set(60039);
    EXPECT_EQ(ShouldWait(m.Get()), 1u);
    FakeClock::Set(60040);
    EXPECT_EQ(ShouldWait(m.Get()), 0u);
}

TEST(ScheduleTiming, ReadErrorStopsDecodingAndWaiting) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m({});
    m.PlayFrame();
    NextFrame(m.Get());
    m->Input.ReadError = 1; /* the driver saw a short read */
    EXPECT_EQ(DecodeFrame(m.Get()), 1u);
    EXPECT_EQ(m->ReadError, 1u);
    EXPECT_EQ(StubDecoders::VideoCalls().size(), 1u);
    EXPECT_EQ(m->LastDecodedFrame, 1u);
    EXPECT_EQ(ShouldWait(m.Get()), 0u); /* not due yet, but no wait */
}

} // namespace
} // namespace velk::test
