// The statistics line and the playback summary: number forms, duration
// texts and the exact summary text.
#include <gtest/gtest.h>

#include <cstring>

#include "velkplay/stats_text.h"

namespace velk {
namespace {

// Durations are cut to whole units, not rounded: 1999 ms is still "1 second" and 59999 ms stays at
// 59 seconds. Below one second the count is in milliseconds, below an hour in minutes and seconds,
// and from 3600000 ms on in hours and minutes with the seconds dropped. The rows sit on both sides
// of each change of unit, and of the singular, which only a count of exactly 1 takes; 0 is plural.
TEST(PlayerText, DurationTexts) {
    const struct {
        uint32_t Ms;
        const char *Text;
    } cases[] = {
        {0, "0 milliseconds"},
        {1, "1 millisecond"},
        {999, "999 milliseconds"},
        {1000, "1 second"},
        {1999, "1 second"},
        {59999, "59 seconds"},
        {60000, "1 minute 0 seconds"},
        {61500, "1 minute 1 second"},
        {125000, "2 minutes 5 seconds"},
        {3599999, "59 minutes 59 seconds"},
        {3600000, "1 hour 0 minutes"},
        {3660000, "1 hour 1 minute"},
        {7200000, "2 hours 0 minutes"},
    };
    for (const auto &c : cases) EXPECT_EQ(DurationText(c.Ms), c.Text) << c.Ms;
}

// The argument is already a count of tenths, so 299 means 29.9. A value below one keeps its
// leading zero, and a whole number keeps its ".0".
TEST(PlayerText, Tenths) {
    EXPECT_EQ(TenthsText(0), "0.0");
    EXPECT_EQ(TenthsText(299), "29.9");
    EXPECT_EQ(TenthsText(10), "1.0");
    EXPECT_EQ(TenthsText(123456), "12345.6");
}

// The spans are shares of Span, cut to whole percent: Vid is 300*100/967 = 31, Aud 50*100/967 = 5,
// Back 11*100/967 = 1. Read comes to 2.999 before the cut and still shows 2, so rounding to
// nearest would fail here.
TEST(PlayerText, StatisticsLine) {
    RealtimeStats s{};
    s.Frame = 42;
    // The rate comes from this count over Span, not from the frame number 42 above.
    s.Frames = 29;
    s.Span = 967;
    s.VideoSpan = 300;
    s.AudioSpan = 50;
    s.BlitSpan = 100;
    s.ReadSpan = 20;
    s.IdleReadSpan = 9;
    s.BackgroundReadSpan = 11;
    // Both buffer values enter the formula plus one, hence 65535 and 49151 for an exact three
    // quarters.
    s.BufferAvailable = 65535;
    s.BufferUsed = 49151;
    s.DataRate = 123456;
    // FPS 29*10000/967 = 299; Buf ((49152*1000/65536)+5)/10 = 75; Read (20+9)*100/967 = 2.
    EXPECT_EQ(StatsLineText(s), "Fr: 42, FPS: 29.9, Buf: 75%, Vid: 31%, Aud: 5%, Blit: 10%, "
                                "Read: 2%, Back: 1%, Rate: 123456");
    // Before the first decode: a span of 1 and nothing measured.
    RealtimeStats empty{};
    empty.Span = 1;
    // With both buffer values 0 the added ones give 1*1000/1 = 1000, then (1000+5)/10 = 100, so
    // the line reads 100% and not 0%.
    EXPECT_EQ(StatsLineText(empty), "Fr: 0, FPS: 0.0, Buf: 100%, Vid: 0%, Aud: 0%, Blit: 0%, "
                                    "Read: 0%, Back: 0%, Rate: 0");
    empty.Span = 0; // never divides by zero
    // Only the first 15 characters are compared, which is exactly the text up to the frame rate;
    // the percentages for a zero span are not pinned down.
    EXPECT_EQ(StatsLineText(empty).substr(0, 15), "Fr: 0, FPS: 0.0");
}

// The base that each summary test copies and then alters. TotalTime is 1000 ms, so a time in
// milliseconds divided by 10 is its percentage: 125 gives 12.5. The six times from BlitTime to
// BackgroundReadTime all differ, so two swapped lines would show. Changing a value here changes
// the exact text below.
PlaybackSummary Played() {
    PlaybackSummary s{};
    s.Width = 320;
    s.Height = 240;
    s.TotalTime = 1000;
    s.FileRateNumerator = 30;
    s.FileRateDenominator = 1;
    s.RateNumerator = 30;
    s.RateDenominator = 1;
    s.OpenTime = 12;
    s.FrameCount = 30;
    s.FramesPlayed = 30;
    s.SkippedBlits = 2;
    s.SoundSkips = 1;
    s.BlitTime = 100;
    s.ReadTime = 50;
    s.VideoTime = 250;
    s.AudioTime = 125;
    s.IdleReadTime = 7;
    s.BackgroundReadTime = 3;
    s.DeviceSpeed = 1000000;
    s.SlowestTime = 40;
    s.SecondSlowestTime = 33;
    s.SlowestFrame = 1;
    s.SecondSlowestFrame = 17;
    s.AverageRate = 30000;
    s.AverageFrameSize = 1000;
    s.MemoryUsed = 500000;
    s.InputMemory = 262144;
    s.HighestInputUsed = 65536;
    s.PeakRate = 31000;
    s.PeakFrame = 1;
    return s;
}

const SummaryDisplay Dib{"DIB Section", 1280, 1024, 32};

// Unlike the statistics line, reading does not include idle reading: 50 of 1000 ms is 5.0, with
// the 7 ms on a line of their own as 0.7. The slowest frames' times turn into rates, 1000/40 =
// 25.0 and 1000/33 = 30.3.
TEST(PlayerText, SummaryExactText) {
    EXPECT_EQ(SummaryText(Played(), Dib), "Video: 320 x 240 at 30.0 frames/sec\n"
                                          "Total frames: 30\n"
                                          "\n"
                                          "Total frames played: 30\n"
                                          "Frame rate played: 30.0 frames/sec\n"
                                          "Frame rate obtained: 30.0 frames/sec\n"
                                          "Skipped frames: 0\n"
                                          "Skipped blits: 2\n"
                                          "Sound skips: 1\n"
                                          "\n"
                                          "Percentage spent decompressing video: 25.0\n"
                                          "Percentage spent decompressing audio: 12.5\n"
                                          "Percentage spent blitting: 10.0\n"
                                          "Percentage spent reading: 5.0\n"
                                          "Percentage spent reading while idle: 0.7\n"
                                          "Percentage spent reading in background: 0.3\n"
                                          "Speed of playback device: 1000000 bytes/sec\n"
                                          "\n"
                                          "Total playback time: 1 second\n"
                                          "Total open time: 12 milliseconds\n"
                                          "Slowest frame: 1 (25.0 frames/sec)\n"
                                          "Second slowest frame: 17 (30.3 frames/sec)\n"
                                          "\n"
                                          "Average data rate: 30000\n"
                                          "Average frame size: 1000\n"
                                          "Peak data rate: 31000 bytes/sec (frame: 1)\n"
                                          "\n"
                                          "Total memory used: 500000\n"
                                          "Total input memory: 262144\n"
                                          "Highest input memory used: 65536\n"
                                          "\n"
                                          "Blitting style: DIB Section\n"
                                          "Video mode: 1280 x 1024 at 32 bits\n");
}

TEST(PlayerText, SummaryVariants) {
    // Nothing played: nothing shown.
    PlaybackSummary none = Played();
    // Everything else stays filled in, so this count alone empties the text.
    none.FramesPlayed = 0;
    EXPECT_EQ(SummaryText(none, Dib), "");

    // As fast as possible when either rate value is 0.
    for (auto [num, den] : {std::pair{0u, 0u}, std::pair{0u, 1u}, std::pair{30u, 0u}}) {
        PlaybackSummary s = Played();
        s.RateNumerator = num;
        s.RateDenominator = den;
        // The line breaks at both ends make the whole line match, with no number or unit left
        // around it.
        EXPECT_NE(SummaryText(s, Dib).find("\nFrame rate played: As fast as possible\n"),
                  std::string::npos);
    }

    // One frame: no second-slowest line, an empty line in its place; a
    // slowest time of 0 counts as 1 ms.
    PlaybackSummary one = Played();
    // SecondSlowestTime is still 33 from the base, so it is the frame count that drops the line,
    // not a missing time.
    one.FramesPlayed = 1;
    one.SlowestTime = 0;
    const std::string t = SummaryText(one, Dib);
    EXPECT_NE(t.find("Slowest frame: 1 (1000.0 frames/sec)\n\nAverage data rate"),
              std::string::npos);
    EXPECT_EQ(t.find("Second slowest"), std::string::npos);

    // 29.97 fps file, /F29.97 played, 61.5 s.
    PlaybackSummary ntsc = Played();
    ntsc.FileRateNumerator = ntsc.RateNumerator = 2997;
    ntsc.FileRateDenominator = ntsc.RateDenominator = 100;
    ntsc.TotalTime = 61500;
    // The rate obtained is worked out from this count and the time, apart from the file's rate:
    // 1843*10000/61500 = 299 tenths, cut from 299.67. Video is 250 of 61500 ms, or 0.4 percent.
    ntsc.FramesPlayed = 1843;
    const std::string n = SummaryText(ntsc, Dib);
    EXPECT_NE(n.find("Video: 320 x 240 at 29.9 frames/sec\n"), std::string::npos);
    EXPECT_NE(n.find("Frame rate played: 29.9 frames/sec\n"), std::string::npos);
    EXPECT_NE(n.find("Frame rate obtained: 29.9 frames/sec\n"), std::string::npos);
    EXPECT_NE(n.find("Total playback time: 1 minute 1 second\n"), std::string::npos);
    EXPECT_NE(n.find("Percentage spent decompressing video: 0.4\n"), std::string::npos);

    // A playback shorter than a millisecond divides by 1, not 0.
    PlaybackSummary instant = Played();
    instant.TotalTime = 0;
    // 30 frames over the substituted 1 ms make 30*1000/1 = 30000.0.
    EXPECT_NE(SummaryText(instant, Dib).find("Frame rate obtained: 30000.0 frames/sec"),
              std::string::npos);
}

} // namespace
} // namespace velk
