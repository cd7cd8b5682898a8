/* Playback statistics: the slowest frames, the summary's arithmetic and the
 * realtime measures over the history arrays. */
#include <gtest/gtest.h>

#include <cstddef>

#include "schedule_harness.h"
#include "velk/playback.h"
#include "velk/stats.h"

namespace velk::test {
namespace {

// These pin the layout as 32-bit words: BlitTime is word 13, DeviceSpeed word 19 and PeakFrame
// word 30, the last of 31. Adding, removing or reordering a field ahead of them stops the build.
static_assert(sizeof(PlaybackSummary) == 31 * 4, "31 words");
static_assert(offsetof(PlaybackSummary, BlitTime) == 13 * 4);
static_assert(offsetof(PlaybackSummary, DeviceSpeed) == 19 * 4);
static_assert(offsetof(PlaybackSummary, PeakFrame) == 30 * 4);
static_assert(sizeof(RealtimeStats) == 12 * 4);

/* Decodes frames taking the given times, each measured at the next
 * ShouldWait. */
void PlayTimed(HandMovie &m, std::initializer_list<uint32_t> decodeMs) {
    // NextFrame comes before each frame except the first, which is already loaded, so the n-th
    // time in the list belongs to frame n.
    bool first = true;
    for (uint32_t ms : decodeMs) {
        if (!first) NextFrame(m.Get());
        first = false;
        StubDecoders::VideoMs() = ms;
        m.PlayFrame();
    }
    // PlayFrame begins with ShouldWait and so books the time of the frame before it. The last
    // frame has no successor, and without this call its time would be missing.
    ShouldWait(m.Get());
}

// In the second case 9 pushes 5 down to second place, 7 then replaces 5 there, and 3 changes
// nothing. With a single frame the second place stays at time 0 and frame 0.
TEST(Stats, SlowestTwoFrames) {
    struct Case {
        std::initializer_list<uint32_t> Times;
        uint32_t Slowest, SlowestFrame, Second, SecondFrame;
    } cases[] = {
        {{5}, 5, 1, 0, 0},
        {{5, 9, 7, 3}, 9, 2, 7, 3},
        {{9, 5, 7, 7}, 9, 1, 7, 3}, /* a tie does not replace */
    };
    for (const Case &c : cases) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m({});
        PlayTimed(m, c.Times);
        PlaybackSummary s;
        GetSummary(m.Get(), &s);
        EXPECT_EQ(s.SlowestTime, c.Slowest);
        EXPECT_EQ(s.SlowestFrame, c.SlowestFrame);
        EXPECT_EQ(s.SecondSlowestTime, c.Second);
        EXPECT_EQ(s.SecondSlowestFrame, c.SecondFrame);
    }
}

TEST(Stats, SummaryArithmetic) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovieDesc desc;
    // The sizes add up to 80 bytes over 4 frames, giving an average of 20 bytes and, at 25 frames
    // a second, a rate of 500 bytes a second.
    desc.Frames = {Bytes(8, 1), Bytes(16, 2), Bytes(24, 3), Bytes(32, 4)};
    HandMovie m(desc);
    m->OpenTime = 17;
    m->MemoryUsed = 123456;
    m->PeakRate = 80;
    m->PeakFrame = 2;
    m->Width = 32; /* doubled */
    m->Input.BytesRead = 10000;
    m->Input.TotalReadTime = 9;
    m->Input.ForegroundTime = 4;
    m->Input.BufferSize = 16384;
    m->Input.HighestUsed = 8192;
    m.PlayFrame();
    m->SkippedBlits = 2;
    m->SoundSkips = 1;
    FakeClock::Advance(7);
    PlaybackSummary s;
    GetSummary(m.Get(), &s);
    EXPECT_EQ(s.Width, 32u);
    EXPECT_EQ(s.Height, 16u);
    EXPECT_EQ(s.TotalTime, 7u);
    EXPECT_EQ(s.FileRateNumerator, 25u);
    EXPECT_EQ(s.RateDenominator, 1u);
    EXPECT_EQ(s.OpenTime, 17u);
    EXPECT_EQ(s.FrameCount, 4u);
    EXPECT_EQ(s.FramesPlayed, 1u);
    EXPECT_EQ(s.SkippedFrames, 0u);
    EXPECT_EQ(s.SkippedBlits, 2u);
    EXPECT_EQ(s.SoundSkips, 1u);
    EXPECT_EQ(s.BlitTime, 7u) << "the copy time up to now is charged";
    // This is the foreground time of 4 ms, not the total read time of 9.
    EXPECT_EQ(s.ReadTime, 4u);
    // The result equals 10000 bytes times 1000 divided by 10, one more than the 9 ms of read time;
    // dividing by 9 would give 1111111.
    EXPECT_EQ(s.DeviceSpeed, 1000000u);
    EXPECT_EQ(s.AverageRate, 80u * 25 / 4);
    EXPECT_EQ(s.AverageFrameSize, 20u);
    EXPECT_EQ(s.MemoryUsed, 123456u);
    EXPECT_EQ(s.InputMemory, 16384u);
    EXPECT_EQ(s.HighestInputUsed, 8192u);
    EXPECT_EQ(s.PeakRate, 80u);
    // The movie record holds 2 and the summary reports 3, so the summary counts this frame from 1.
    EXPECT_EQ(s.PeakFrame, 3u);
    // A null movie or a null summary must be accepted; the test only requires that both calls
    // return.
    GetSummary(nullptr, &s);
    GetSummary(m.Get(), nullptr);
}

TEST(Stats, RealtimeBeforeAndAtTheFirstDecode) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m({});
    RealtimeStats r;
    GetRealtimeStats(m.Get(), 0, &r);
    // Even with nothing decoded, Frames and Span are 1 rather than 0.
    EXPECT_EQ(r.Frames, 1u);
    EXPECT_EQ(r.Span, 1u);
    EXPECT_EQ(r.VideoSpan + r.AudioSpan + r.ReadSpan + r.IdleReadSpan + r.BackgroundReadSpan +
                  r.BlitSpan,
              0u);
    m.PlayFrame();
    GetRealtimeStats(m.Get(), 0, &r);
    EXPECT_EQ(r.Frame, 1u);
    EXPECT_EQ(r.Frames, 1u);
    EXPECT_EQ(r.Span, 40u) << "one frame period before the first decode";
}

TEST(Stats, RealtimeFrameCountClampsAndSpans) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovieDesc desc;
    for (uint32_t f = 1; f <= 6; ++f) desc.Frames.push_back(Bytes(8 * f, 0));
    /* 25 fps: 25 history entries. Frame 1 is decoded at 1000 and the window
     * starts when it is done, at 1002, so frame k follows at 962 + 40k. */
    HandMovie m(desc);
    StubDecoders::VideoMs() = 2;
    for (int f = 0; f < 5; ++f) {
        if (f) NextFrame(m.Get());
        m.PlayFrame();
    }
    ASSERT_EQ(m->CurrentFrame, 5u);
    struct Case {
        uint32_t Wanted, Frames, Span, DataRate;
    } cases[] = {
        /* 0 and >= 25 become 24, then above CurrentFrame: CurrentFrame - 1 */
        {0, 4, 162, (16 + 24 + 32 + 40) * 25 / 4},
        {30, 4, 162, (16 + 24 + 32 + 40) * 25 / 4},
        {5, 5, 202, 120 * 25 / 5},
        {2, 2, 80, (32 + 40) * 25 / 2},
    };
    // Frame 5 is decoded at 1162. Four frames span 1162 - 1000 = 162 and two span 1162 - 1082 =
    // 80. Five frames reach back past the first decode, so one period of 40 is added, giving 202.
    for (const Case &c : cases) {
        RealtimeStats r;
        GetRealtimeStats(m.Get(), c.Wanted, &r);
        EXPECT_EQ(r.Frames, c.Frames) << c.Wanted;
        EXPECT_EQ(r.Span, c.Span) << c.Wanted;
        // Frame 5's own 2 ms is booked only at the next ShouldWait, so four decodes have been
        // measured. Five frames therefore give 8, the same as four, and two give 4.
        EXPECT_EQ(r.VideoSpan, 2 * (c.Frames < 5 ? c.Frames : 4)) << c.Wanted;
        EXPECT_EQ(r.DataRate, c.DataRate) << c.Wanted;
        EXPECT_EQ(r.Frame, 5u);
    }
}

TEST(Stats, RealtimeWithAOneEntryHistory) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovieDesc desc;
    // One frame a second leaves a history of a single entry. There is no earlier entry to measure
    // from, so both results fall back to 1 even after two decodes.
    desc.RateNumerator = 1;
    HandMovie m(desc);
    m.PlayFrame();
    NextFrame(m.Get());
    m.PlayFrame();
    RealtimeStats r;
    GetRealtimeStats(m.Get(), 0, &r);
    EXPECT_EQ(r.Frames, 1u);
    EXPECT_EQ(r.Span, 1u);
    EXPECT_EQ(r.BlitSpan, 0u);
}

} // namespace
} // namespace velk::test
