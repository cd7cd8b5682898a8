/* Playback statistics: totals since playback started (PlaybackSummary) and
 * the same measures over the last frames (RealtimeStats). Times are
 * milliseconds of the engine clock, rates bytes per second. */
#ifndef VELK_STATS_H
#define VELK_STATS_H

#include <stdint.h>

#include "velk/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlaybackSummary {
    uint32_t Width, Height;
    uint32_t TotalTime;
    uint32_t FileRateNumerator, FileRateDenominator;
    uint32_t RateNumerator, RateDenominator; /* numerator 0 = as fast as possible */
    uint32_t OpenTime;
    uint32_t FrameCount;
    uint32_t FramesPlayed;
    uint32_t SkippedFrames; /* always 0: every frame is decoded */
    uint32_t SkippedBlits;
    uint32_t SoundSkips;
    uint32_t BlitTime, ReadTime, VideoTime, AudioTime, IdleReadTime, BackgroundReadTime;
    uint32_t DeviceSpeed;
    uint32_t SlowestTime, SecondSlowestTime, SlowestFrame, SecondSlowestFrame;
    uint32_t AverageRate;
    uint32_t AverageFrameSize;
    uint32_t MemoryUsed;
    uint32_t InputMemory;
    uint32_t HighestInputUsed;
    uint32_t PeakRate;
    uint32_t PeakFrame; /* 1-based first frame of the fullest one-second window */
} PlaybackSummary;

typedef struct RealtimeStats {
    uint32_t Frame;  /* LastFrame */
    uint32_t Frames; /* frames measured */
    uint32_t Span;   /* clock time over them, at least 1 */
    uint32_t VideoSpan, AudioSpan;
    uint32_t ReadSpan, IdleReadSpan, BackgroundReadSpan;
    uint32_t BlitSpan;
    uint32_t BufferAvailable, BufferUsed;
    uint32_t DataRate;
} RealtimeStats;

/* Fills summary; nothing for a null movie or record. */
void GetSummary(Movie *movie, PlaybackSummary *summary);

/* Fills stats over framesWanted frames (0 = about one second's worth). */
void GetRealtimeStats(Movie *movie, uint32_t framesWanted, RealtimeStats *stats);

#ifdef __cplusplus
}
#endif

#endif
