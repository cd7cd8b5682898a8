/*
 * Formats playback measurements as text with integer arithmetic alone. Rates and most summary
 * percentages are computed in tenths and split into whole and decimal digits at the end, while the
 * live line shows whole percentages. Times are in milliseconds, so the factor 10000 turns frames
 * per millisecond into tenths of a frame per second.
 */
#include "velkplay/stats_text.h"

#include <cinttypes>
#include <cstdio>

namespace velk {

const char StatsSampleLine[] = "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, "
                               "Read: 55%, Back: 55%, Rate: 1000000";

namespace {

uint64_t NonZero(uint64_t v) {
    return v ? v : 1;
}

// The first snprintf only measures and the second writes; its extra byte is the string's own
// terminator. The arguments pass through C varargs, so strings must come as char pointers and
// integer types must fit the format.
std::string Format(const char *format, auto... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, format, args...);
    return s;
}

// The engine's words are 32-bit; the texts print them as such.
int I(uint64_t v) {
    return int(uint32_t(v));
}

// space adds a separator after the unit for a part that follows: 1 gives "1 minute ", 2 gives "2
// minutes ".
std::string Count(uint32_t n, const char *unit, bool space) {
    return Format("%i %s%s", I(n), unit, n == 1 ? (space ? " " : "") : (space ? "s " : "s"));
}

} // namespace

std::string TenthsText(uint64_t tenths) {
    return Format("%" PRIu64 ".%01i", tenths / 10, int(tenths % 10));
}

// Each range shows at most its two largest units and drops the remainder: 3661000 gives "1 hour 1
// minute", and 1999 gives "1 second".
std::string DurationText(uint32_t t) {
    if (t < 1000) return Count(t, "millisecond", false);
    if (t < 60000) return Count(t / 1000, "second", false);
    if (t < 3600000)
        return Count(t / 60000, "minute", true) + Count(t % 60000 / 1000, "second", false);
    return Count(t / 3600000, "hour", true) + Count(t % 3600000 / 60000, "minute", false);
}

std::string StatsLineText(const RealtimeStats &s) {
    const uint64_t span = NonZero(s.Span);
    // 30 frames in 1001 ms give 300000 / 1001 = 299, shown as 29.9.
    const uint64_t fps = uint64_t(s.Frames) * 10000 / span;
    // Adding 1 to both sides avoids a zero divisor. The ratio is taken in tenths of a percent and
    // then rounded: 1 used of 2 gives 2000 / 3 = 666, then 671 / 10 = 67.
    const uint64_t buf =
        ((uint64_t(s.BufferUsed) + 1) * 1000 / (uint64_t(s.BufferAvailable) + 1) + 5) / 10;
    // Shares are truncated, not rounded: 19 ms of 1000 show as 1%. The sum of both read spans is
    // widened to 64 bits first, so it cannot wrap.
    auto pct = [&](uint64_t v) { return I(v * 100 / span); };
    return Format("Fr: %i, FPS: %i.%0i, Buf: %i%%, Vid: %i%%, Aud: %i%%, Blit: %i%%, Read: %i%%, "
                  "Back: %i%%, Rate: %i",
                  I(s.Frame), I(fps / 10), I(fps % 10), I(buf), pct(s.VideoSpan), pct(s.AudioSpan),
                  pct(s.BlitSpan), pct(uint64_t(s.ReadSpan) + s.IdleReadSpan),
                  pct(s.BackgroundReadSpan), I(s.DataRate));
}

std::string SummaryText(const PlaybackSummary &s, const SummaryDisplay &d) {
    if (s.FramesPlayed == 0) return {};
    // Both parts of the rate must be nonzero to show a number; 30000/1001 gives 299, shown as
    // "29.9 frames/sec".
    const std::string played =
        s.RateNumerator && s.RateDenominator
            ? TenthsText(uint64_t(s.RateNumerator) * 10 / s.RateDenominator) + " frames/sec"
            : std::string("As fast as possible");
    const std::string fileRate =
        TenthsText(uint64_t(s.FileRateNumerator) * 10 / NonZero(s.FileRateDenominator));
    const uint64_t total = NonZero(s.TotalTime);
    const std::string obtained = TenthsText(uint64_t(s.FramesPlayed) * 10000 / total);
    // The factor 1000 gives tenths of a percent, so 125 ms of 1000 become "12.5".
    auto pct = [&](uint32_t v) { return TenthsText(uint64_t(v) * 1000 / total); };
    // With a single frame there is no second slowest one, and the empty string leaves its place in
    // the summary blank.
    const std::string second =
        s.FramesPlayed > 1
            ? Format("Second slowest frame: %i (%s frames/sec)\n", I(s.SecondSlowestFrame),
                     TenthsText(10000 / NonZero(s.SecondSlowestTime)).c_str())
            : std::string();
    // The time of one frame becomes a rate in tenths: 40 ms give 10000 / 40 = 250, shown as
    // "25.0". A time of 0 counts as 1 ms and shows "1000.0".
    const std::string slowest = TenthsText(10000 / NonZero(s.SlowestTime));
    // The arguments must keep the order of the format's fields. The temporary strings behind the
    // c_str() calls live until the whole call ends, so their pointers stay valid while Format
    // runs.
    return Format(
        "Video: %i x %i at %s frames/sec\nTotal frames: %i\n\nTotal frames played: %i\n"
        "Frame rate played: %s\nFrame rate obtained: %s frames/sec\nSkipped frames: %i\n"
        "Skipped blits: %i\nSound skips: %i\n\nPercentage spent decompressing video: %s\n"
        "Percentage spent decompressing audio: %s\nPercentage spent blitting: %s\n"
        "Percentage spent reading: %s\nPercentage spent reading while idle: %s\n"
        "Percentage spent reading in background: %s\nSpeed of playback device: %i bytes/sec\n\n"
        "Total playback time: %s\nTotal open time: %s\nSlowest frame: %i (%s frames/sec)\n%s\n"
        "Average data rate: %i\nAverage frame size: %i\nPeak data rate: %i bytes/sec (frame: "
        "%i)\n\n"
        "Total memory used: %i\nTotal input memory: %i\nHighest input memory used: %i\n\n"
        "Blitting style: %s\nVideo mode: %i x %i at %i bits\n",
        I(s.Width), I(s.Height), fileRate.c_str(), I(s.FrameCount), I(s.FramesPlayed),
        played.c_str(), obtained.c_str(), I(s.SkippedFrames), I(s.SkippedBlits), I(s.SoundSkips),
        pct(s.VideoTime).c_str(), pct(s.AudioTime).c_str(), pct(s.BlitTime).c_str(),
        pct(s.ReadTime).c_str(), pct(s.IdleReadTime).c_str(), pct(s.BackgroundReadTime).c_str(),
        I(s.DeviceSpeed), DurationText(s.TotalTime).c_str(), DurationText(s.OpenTime).c_str(),
        I(s.SlowestFrame), slowest.c_str(), second.c_str(), I(s.AverageRate), I(s.AverageFrameSize),
        I(s.PeakRate), I(s.PeakFrame), I(s.MemoryUsed), I(s.InputMemory), I(s.HighestInputUsed),
        d.StyleName ? d.StyleName : "", I(d.ScreenWidth), I(d.ScreenHeight), I(d.ScreenBits));
}

} // namespace velk
