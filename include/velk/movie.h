/* The open-movie record and the records it holds: open flags, the input
 * driver, worker jobs and played audio tracks with their sound-driver slots.
 * C-compatible; every field is zero-initialised and owned by its container.
 * Fields that two threads change (the input ring's Used and Free) are plain
 * words here and changed atomically by the engine. */
#ifndef VELK_MOVIE_H
#define VELK_MOVIE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OpenFlags bits. Bits 0-11 and 31 pass through unchanged. */
enum {
    UseFrameRate = 0x1000,
    Preload = 0x2000,
    UseTracks = 0x4000,
    RevisionPreI = 0x8000,
    RevisionPreH = 0x10000,
    Grayscale = 0x20000,
    NoMmx = 0x40000,
    NeverSkip = 0x80000,
    WantAlpha = 0x100000,
    NoInitialFill = 0x200000,
    UseReadRate = 0x400000,
    FromHandle = 0x800000,
    UseReadBufferSize = 0x1000000,
    UseInputOpen = 0x2000000,
    FromMemory = 0x4000000,
    NoThreads = 0x8000000
};
#define ScaleModeMask 0x70000000u
#define ScaleModeShift 28

/* MovieHeader.HeaderFlags bits the engine reads. */
#define HeaderFlagGrayscale 0x00020000u
#define HeaderFlagAlpha 0x00100000u
#define HeaderScaleMode 0x70000000u

/* TrackFormat bits; bits 0-15 are the sample rate. */
#define TrackFormatMode1 0x10000000u
#define TrackFormatStereo 0x20000000u
#define TrackFormat16Bit 0x40000000u
#define TrackFormatMode0 0x80000000u

#define KeyFrameBit 1u
#define MovieHeaderSize 44u

/* The 44-byte file header, fields in file order (little-endian on disk). */
typedef struct MovieHeader {
    uint8_t Magic[4];
    uint32_t DataSize;
    uint32_t FrameCount;
    uint32_t LargestFrameSize;
    uint32_t IndexEntryCount;
    uint32_t Width;
    uint32_t Height;
    uint32_t FrameRateNumerator;
    uint32_t FrameRateDenominator;
    uint32_t HeaderFlags;
    uint32_t AudioTrackCount;
} MovieHeader;

typedef struct Movie Movie;
typedef struct IODriver IODriver;
typedef struct WorkerJob WorkerJob;
typedef struct AudioTrack AudioTrack;

/* ReadAt/ReadFrame position meaning "continue at the current position". */
#define IOContinue (-1)

typedef uint32_t (*IOReadAtFn)(IODriver *io, int64_t position, void *destination, uint32_t size);
typedef uint32_t (*IOReadFrameFn)(IODriver *io, uint32_t frame, int64_t position, void *destination,
                                  uint32_t size);
typedef uint32_t (*IOGetBufferSizeFn)(IODriver *io, uint32_t requested);
typedef void (*IOSetBufferFn)(IODriver *io, void *buffer, uint32_t size, uint32_t streamSize,
                              uint32_t simulatedRate);
typedef uint32_t (*IOIdleFn)(IODriver *io);
typedef void (*IOCloseFn)(IODriver *io);
/* Input open function: prepares a zeroed record; 1 on success. */
typedef uint32_t (*InputOpenFn)(IODriver *io, const void *source, uint32_t flags);

#define IOIdleLocked 0xFFFFFFFFu

/* A prioritised unit of background work, held inside its Movie. */
typedef uint32_t (*JobPriorityFn)(WorkerJob *job, uint32_t pass);
typedef void (*JobRunFn)(WorkerJob *job, uint32_t pass);

struct WorkerJob {
    WorkerJob *Next;
    void *Mutex; /* re-entrant mutex; null = none */
    WorkerJob *SortNext;
    uint32_t Priority;
    JobPriorityFn PriorityFn;
    JobRunFn RunFn;
    Movie *Owner;
};

struct IODriver {
    IOReadAtFn ReadAt;
    IOReadFrameFn ReadFrame;
    IOGetBufferSizeFn GetBufferSize;
    IOSetBufferFn SetBuffer;
    IOIdleFn Idle;
    IOCloseFn Close;
    Movie *Owner;
    uint32_t ReadError;
    uint32_t Reading;
    uint32_t BytesRead;
    uint32_t Busy;
    uint32_t TotalReadTime;
    uint32_t ForegroundTime;
    uint32_t IdleReadTime;
    uint32_t BackgroundReadTime;
    uint32_t BufferSize;
    uint32_t HighestUsed;
    uint32_t Available;
    uint32_t Used; /* atomic */
    intptr_t Handle;
    uint32_t FilePos;
    uint32_t LogicalPos;
    uint8_t *ReadPtr;
    uint32_t Free; /* atomic */
    uint8_t *BufferStart;
    uint8_t *BufferEnd;
    uint8_t *WritePtr;
    uint32_t NotOwned;
    uint64_t BaseOffset;
    /* The stream's size (DataSize + 8), given by SetBuffer. Before that an
     * open function may leave here the bytes its source holds from the
     * movie's first byte (0 = unknown): open then checks the header
     * against it and sizes nothing beyond it. */
    uint32_t StreamSize;
    uint32_t SimulatedRate;
    uint32_t RateDebt;
    void (*Lock)(IODriver *io);
    uint32_t (*TryLock)(IODriver *io);
    void (*Unlock)(IODriver *io);
    void (*Yield)(IODriver *io);
    WorkerJob ReadJob;
};

/* Sound driver slots, in table order; each takes its track first. */
typedef uint32_t (*SoundReadyFn)(AudioTrack *track);
typedef uint32_t (*SoundGetBufferFn)(AudioTrack *track, void **area, uint32_t *size);
typedef uint32_t (*SoundSubmitFn)(AudioTrack *track, uint32_t bytes);
typedef void (*SoundSetVolumeFn)(AudioTrack *track, int32_t volume);
typedef void (*SoundSetPanFn)(AudioTrack *track, int32_t pan);
typedef uint32_t (*SoundPauseFn)(AudioTrack *track, uint32_t pause);
typedef uint32_t (*SoundSetOnFn)(AudioTrack *track, uint32_t on);
typedef void (*SoundCloseFn)(AudioTrack *track);
typedef void (*SoundSetListFn)(AudioTrack *track, const uint32_t *values, uint32_t count);
typedef void (*SoundSetListLevelsFn)(AudioTrack *track, const uint32_t *values,
                                     const uint32_t *levels, uint32_t count);

/* A back end's track-open function, and the getter that yields it. */
typedef uint32_t (*OpenSoundTrackFn)(AudioTrack *track, uint32_t rate, uint32_t bits,
                                     uint32_t channels, uint32_t openFlags, Movie *movie);
typedef OpenSoundTrackFn (*SoundSystemGetter)(void *parameter);

#define AudioTrackPrivateWords 64

struct AudioTrack {
    /* sound driver slots */
    SoundReadyFn SoundReady;
    SoundGetBufferFn SoundGetBuffer;
    SoundSubmitFn SoundSubmit;
    SoundSetVolumeFn SoundSetVolume;
    SoundSetPanFn SoundSetPan;
    SoundPauseFn SoundPause;
    SoundSetOnFn SoundSetOn;
    SoundCloseFn SoundClose;
    SoundSetListFn SoundSetList;
    SoundSetListLevelsFn SoundSetListLevels;
    /* engine: the track's sample ring of 16-bit PCM */
    uint32_t RingSize;
    uint8_t *Ring;
    uint8_t *RingEnd;
    uint8_t *WritePos;
    uint8_t *ReadPos;
    void *Decoder; /* AudioDecoder */
    uint32_t RingFill;
    uint32_t Convert8;
    uint32_t LastFullFrame;
    uint32_t PrefillBytes;
    /* written by the back end at open, read by the engine */
    uint32_t SubmitUnit;
    uint32_t SubmitAlignMask;
    uint32_t Underrun;
    uint32_t DeviceOn;
    uint32_t DeviceLatencyMs;
    uint32_t DeviceRate;
    uint32_t DeviceBits;
    uint32_t DeviceChannels;
    /* the back end's private state */
    uint64_t Private[AudioTrackPrivateWords];
};

typedef struct DirtyRect {
    int32_t Left, Top, Width, Height;
} DirtyRect;

#define MaxDirtyRects 8
#define MaxSoundTracks 8
#define BundleBufferCount 9
#define HistoryArrayCount 7

/* History arrays, in memory order. */
enum {
    HistoryClock = 0,
    HistoryAudio,
    HistoryVideo,
    HistoryCopy,
    HistoryForegroundRead,
    HistoryIdleRead,
    HistoryBackgroundRead
};

struct Movie {
    uint32_t Width, Height;
    uint32_t FrameCount;
    uint32_t CurrentFrame;
    uint32_t LastFrame;
    uint32_t FrameRateNumerator, FrameRateDenominator;
    uint32_t ReadError;
    uint32_t Flags;
    uint32_t HeaderFlags;
    uint32_t DataSize;
    DirtyRect DirtyRects[MaxDirtyRects];
    int32_t DirtyRectCount;
    uint32_t CurrentBuffer;
    uint8_t *FrameBuffers[2];
    uint8_t *AlphaBuffers[2];
    uint32_t LumaPitch, LumaRows;
    uint32_t ChromaWidth, ChromaHeight;
    uint8_t *BlockMap;
    uint32_t BlockColumns, BlockCount;
    uint32_t LargestFrameSize, IndexEntryCount, AudioTrackCount;
    uint32_t PeakRate, PeakFrame;
    uint32_t Paused;
    uint8_t *FrameData;
    uint8_t *PreloadedData;
    uint32_t *FrameIndex;
    IODriver Input;
    uint8_t *ReadBuffer;
    uint32_t ReadBufferSize;
    uint32_t FileWidth, FileHeight;
    uint32_t *PlayingTracks;
    uint32_t *TrackMaxDecodedBytes;
    uint32_t *TrackFormat;
    uint32_t *TrackId;
    uint32_t FramesDecoded;
    uint32_t PlaybackStart;
    uint32_t DecodeStart, DecodeEnd;
    uint32_t WindowStart, WindowFrames;
    uint32_t LateThreshold;
    uint32_t SlowStart, SlowestTime, SlowestFrame, SecondSlowestTime, SecondSlowestFrame;
    uint32_t SoundRunning;
    uint32_t DecodeVideo;
    uint32_t MemoryUsed;
    uint32_t VideoTime, AudioTime, BlitTime, OpenTime;
    uint32_t FileRateNumerator, FileRateDenominator;
    uint32_t HistoryLength;
    uint32_t HistoryBytes;
    uint32_t *History[HistoryArrayCount];
    uint32_t LastCopyFlags;
    uint32_t LastDecodedFrame;
    uint32_t LastResyncTime, ResyncRequested;
    uint32_t PlayingTrackCount;
    uint32_t SoundSkips;
    AudioTrack *Tracks;
    uint32_t KeepBlockMap;
    uint32_t SkippedBlits;
    uint8_t *BundleBuffers[BundleBufferCount];
    uint32_t ConsecutiveSkips;
    uint32_t Lag, LagStep;
    uint32_t ReadJobPass, SoundJobPass;
    WorkerJob SoundJob;
    /* Bytes of packet data in FrameData (the current packet's length). */
    uint32_t FrameDataSize;
    /* 1 after every device refused to restart: video plays on without sound. */
    uint32_t SoundRefused;
    /* Pass in which the read job's idle read found nothing to do; keeps a
     * ring that cannot be filled (read error, custom driver) from spinning
     * the read worker within that pass. */
    uint32_t ReadJobStalledPass;
    /* The revision letter of the file ('f', 'g', 'h' or 'i'). */
    uint32_t Revision;
    /* End of the frame data at PreloadedData: the stream's end, or less
     * when the source holds less than the header says. A packet reaching
     * past it is taken as a short read. Null: as far as the index says. */
    uint8_t *PreloadedEnd;
    /* End of the FrameData buffer when packets are read through the input
     * driver; a longer packet is taken as a short read. Null: the buffer
     * holds the largest packet. */
    uint8_t *FrameDataEnd;
    /* What the decoders met in the last decoded frame's packet that no
     * encoder writes (Damage bits, 0 for an intact packet): VideoDamage from
     * the video packet, AudioDamage from the audio packets' framing and the
     * played tracks' blocks. DamagedFrames counts decoded frames with any. */
    uint32_t VideoDamage;
    uint32_t AudioDamage;
    uint32_t DamagedFrames;
};

/* Damage bits. The decoders stay inside their buffers whatever a packet
 * holds; these only say that it was damaged. */
#define DamageBundleOverflow 0x1u /* a batch count larger than its bundle buffer */
#define DamagePastPacket 0x2u     /* coded data or a size word runs past the packet's end */
#define DamageBadValue 0x4u       /* a value, count or run the encoder never writes */
#define DamageSizeMismatch 0x8u   /* a size word disagrees with the data it sizes */

/* The messages OpenMovie leaves in LastError. */
#define ErrorOpeningFile "Error opening file."
#define ErrorNotVelk "Not a Velk file."
#define ErrorNoFrames "The file doesn't contain any compressed frames yet."
#define ErrorOutOfMemory "Out of memory."

/* Opens a movie: source is a file name, a file descriptor cast to a pointer
 * (FromHandle) or a movie image (FromMemory). Null on failure, with the
 * reason in LastError(). A header that claims tables or an index beyond
 * what the source holds is "Not a Velk file."; a stream that is merely cut
 * short opens, and playback reports a short read where it ends. Nothing is
 * allocated beyond what the source holds, except for an image opened with
 * FromMemory alone, whose own sizes are trusted. */
Movie *OpenMovie(const void *source, uint32_t flags);
/* Opens the movie image of size bytes at image (FromMemory is implied).
 * The image is read in place, never beyond size bytes, and must stay
 * unchanged until CloseMovie. */
Movie *OpenMovieFromMemory(const void *image, size_t size, uint32_t flags);
void CloseMovie(Movie *movie);
void GotoFrame(Movie *movie, uint32_t frame);
const char *LastError(void);
uint32_t EngineClock(void);

/* Presets for the next open whose flag asks for them. */
void SetFrameRate(int32_t numerator, uint32_t denominator);
void SetSoundTracks(uint32_t count, const uint32_t *identifiers);
void SetReadBufferSize(int32_t bytes);
void SetSimulatedReadRate(int32_t bytesPerSecond);
void SetInputOpen(InputOpenFn open);
uint32_t SetSoundSystem(SoundSystemGetter getter, void *parameter);

/* Engine allocation: 32-byte aligned, optionally through caller hooks.
 * An alloc hook returns null to use the default heap, or
 * AllocHookFailed to fail the allocation. */
#define AllocHookFailed ((void *)(intptr_t)-1)
typedef void *(*AllocHookFn)(size_t size);
typedef void (*ReleaseHookFn)(void *block);
void *AlignedAlloc(size_t size);
void AlignedFree(void *block);
void SetAllocationHooks(AllocHookFn alloc, ReleaseHookFn release);

#ifdef __cplusplus
}
#endif

#endif
