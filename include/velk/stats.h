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

/* Totals since playback started, filled by GetSummary. Times are
 * milliseconds, rates bytes per second; 31 fields of 32 bits. */
typedef struct PlaybackSummary {
    uint32_t Width;               /* the movie's width */
    uint32_t Height;              /* the movie's height */
    uint32_t TotalTime;           /* clock time since playback started */
    uint32_t FileRateNumerator;   /* the header's frame rate, numerator */
    uint32_t FileRateDenominator; /* the header's frame rate, denominator */
    uint32_t RateNumerator;       /* the playback rate; numerator 0 = as fast as possible */
    uint32_t RateDenominator;     /* the playback rate, denominator */
    uint32_t OpenTime;            /* time spent in OpenMovie */
    uint32_t FrameCount;          /* the header's frame count */
    uint32_t FramesPlayed;        /* frames decoded */
    uint32_t SkippedFrames;       /* always 0: every frame is decoded */
    uint32_t SkippedBlits;        /* copies skipped because their frame was late */
    uint32_t SoundSkips;          /* sound underrun recoveries */
    uint32_t
        BlitTime; /* the caller's copy and blit, from each decode's end to its next engine call */
    uint32_t ReadTime;           /* time inside the input driver's ReadFrame */
    uint32_t VideoTime;          /* video decoding */
    uint32_t AudioTime;          /* audio decoding, with the sound feeding at each decode's start */
    uint32_t IdleReadTime;       /* read-ahead while the engine was not decoding */
    uint32_t BackgroundReadTime; /* read-ahead while the engine was decoding */
    uint32_t DeviceSpeed;        /* bytes read per second of physical reading */
    uint32_t SlowestTime;        /* the longest decode-to-next-call time */
    uint32_t SecondSlowestTime;  /* the second longest */
    uint32_t SlowestFrame;       /* the frame of SlowestTime */
    uint32_t SecondSlowestFrame; /* the frame of SecondSlowestTime; 0 with one frame measured */
    uint32_t AverageRate;        /* frame data bytes per second at the file's rate */
    uint32_t AverageFrameSize;   /* frame data bytes per frame */
    uint32_t MemoryUsed;         /* bytes the movie allocated */
    uint32_t InputMemory;        /* the read-ahead ring's size; 0 when preloaded */
    uint32_t HighestInputUsed;   /* most bytes the ring held at once */
    uint32_t PeakRate;           /* bytes in the fullest one-second window of frames */
    uint32_t PeakFrame;          /* 1-based first frame of the fullest one-second window */
} PlaybackSummary;

/* The same measures over the last frames (about one second), filled by
 * GetRealtimeStats for a statistics line. Spans are milliseconds. */
typedef struct RealtimeStats {
    uint32_t Frame;              /* the frame shown last */
    uint32_t Frames;             /* frames measured */
    uint32_t Span;               /* clock time over them, at least 1 */
    uint32_t VideoSpan;          /* video decoding over them */
    uint32_t AudioSpan;          /* audio decoding over them */
    uint32_t ReadSpan;           /* ReadFrame time over them */
    uint32_t IdleReadSpan;       /* read-ahead outside decoding over them */
    uint32_t BackgroundReadSpan; /* read-ahead during decoding over them */
    uint32_t BlitSpan;           /* the caller's copy and blit over them */
    uint32_t BufferAvailable;    /* the read-ahead ring's denominator of its fill percentage */
    uint32_t BufferUsed;         /* bytes in the ring not yet handed out */
    uint32_t DataRate;           /* frame data bytes per second over them */
} RealtimeStats;

/* Fills summary (after clearing it); nothing for a null movie or record.
 * Call on the thread that drives the movie. */
void GetSummary(Movie *movie, PlaybackSummary *summary);

/* Fills stats over framesWanted frames (0 = about one second's worth,
 * limited to the frames played so far). Call on the thread that drives the
 * movie. */
void GetRealtimeStats(Movie *movie, uint32_t framesWanted, RealtimeStats *stats);

#ifdef __cplusplus
}
#endif

#endif
