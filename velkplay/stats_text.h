/* The player's statistics texts: the live line drawn above the video after
 * every frame and the playback summary shown at exit, formatted from the
 * engine's RealtimeStats and PlaybackSummary. Pure functions on their
 * arguments, callable from any thread. A divisor of 0 in the engine's numbers
 * (a span or total time that has not advanced a millisecond) counts as 1, so
 * no input divides by zero. */
#ifndef VELK_VELKPLAY_STATS_TEXT_H
#define VELK_VELKPLAY_STATS_TEXT_H

#include <cstdint>
#include <string>

#include "velk/stats.h"

namespace velk {

/* The line measured to reserve the statistics band: the widest line the
 * player expects to draw. */
extern const char StatsSampleLine[];

/* "29.9" for 299: a value in tenths. */
std::string TenthsText(uint64_t tenths);

/* "1 minute 1 second" for 61500: a duration in milliseconds. */
std::string DurationText(uint32_t milliseconds);

/* "Fr: 12, FPS: 29.9, Buf: 100%, ..." from the last second's measures. */
std::string StatsLineText(const RealtimeStats &stats);

/* What the summary box shows besides the summary record: the display
 * buffer's style name and its screen size and depth. */
struct SummaryDisplay {
    const char *StyleName;
    uint32_t ScreenWidth, ScreenHeight, ScreenBits;
};

/* The playback summary; empty when no frame was played (then nothing is
 * shown). */
std::string SummaryText(const PlaybackSummary &summary, const SummaryDisplay &display);

} // namespace velk

#endif
