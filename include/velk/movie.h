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

/* OpenFlags bits, given to OpenMovie and kept in Movie.Flags. Bits 0-11
 * and 31 pass through unchanged. */
enum {
    UseFrameRate = 0x1000,         /* play at the rate preset by SetFrameRate */
    Preload = 0x2000,              /* read all frame data into memory at open and close the input */
    UseTracks = 0x4000,            /* play the tracks preset by SetSoundTracks (else track 0) */
    RevisionPreI = 0x8000,         /* set by open for revisions 'f', 'g' and 'h' */
    RevisionPreH = 0x10000,        /* set by open for revisions 'f' and 'g' */
    Grayscale = 0x20000,           /* decode and convert luma only; also set by a grey-scale file */
    NoMmx = 0x40000,               /* use no vector code paths (see also VELK_CPU_MASK) */
    NeverSkip = 0x80000,           /* never skip a late frame's copy */
    WantAlpha = 0x100000,          /* decode the alpha plane; kept only if the file has one */
    NoInitialFill = 0x200000,      /* do not fill the read-ahead ring at the end of open */
    UseReadRate = 0x400000,        /* simulate the device speed preset by SetSimulatedReadRate */
    FromHandle = 0x800000,         /* the source is a file descriptor positioned at the movie */
    UseReadBufferSize = 0x1000000, /* size the read-ahead ring from SetReadBufferSize */
    UseInputOpen = 0x2000000,      /* open the input with the function preset by SetInputOpen */
    FromMemory = 0x4000000,        /* the source is a complete movie image in memory */
    NoThreads = 0x8000000          /* no background reading thread */
};
/* The doubling/interlacing mode 0-7 in OpenFlags: 0 = the file's default,
 * 1 rows twice, 2 rows to every other row, 3 pixels twice, 4 pixels and
 * rows twice, 5 pixels twice and rows to every other row, 6 even rows only
 * to every other row, 7 none. */
#define ScaleModeMask 0x70000000u
#define ScaleModeShift 28 /* bit position of the mode in OpenFlags */

/* MovieHeader.HeaderFlags bits the engine reads. */
#define HeaderFlagGrayscale 0x00020000u /* no colour: luma only */
#define HeaderFlagAlpha 0x00100000u     /* every video packet begins with an alpha plane */
#define HeaderScaleMode 0x70000000u     /* default doubling/interlacing mode, 0 = none */

/* TrackFormat bits; bits 0-15 are the sample rate. */
#define TrackFormatMode1 0x10000000u  /* coded in decoder mode 1, unless Mode0 is also set */
#define TrackFormatStereo 0x20000000u /* two channels; clear = mono */
#define TrackFormat16Bit 0x40000000u  /* meant for 16-bit output; clear = 8-bit */
#define TrackFormatMode0 0x80000000u  /* coded in decoder mode 0 */

#define KeyFrameBit 1u      /* frame index entry bit: a key frame (the rest is the packet offset) */
#define MovieHeaderSize 44u /* bytes of the file header */

/* The 44-byte file header, fields in file order (little-endian on disk). */
typedef struct MovieHeader {
    uint8_t Magic[4];              /* 'V', 'L', 'K' and the revision letter 'f' to 'i' */
    uint32_t DataSize;             /* stream size minus 8 */
    uint32_t FrameCount;           /* frames, numbered from 1 */
    uint32_t LargestFrameSize;     /* bytes of the largest frame packet */
    uint32_t IndexEntryCount;      /* frame index entries without the closing one */
    uint32_t Width;                /* frame width in pixels */
    uint32_t Height;               /* frame height in pixels */
    uint32_t FrameRateNumerator;   /* frames per second = numerator / denominator */
    uint32_t FrameRateDenominator; /* see FrameRateNumerator */
    uint32_t HeaderFlags;          /* HeaderFlag bits and HeaderScaleMode */
    uint32_t AudioTrackCount;      /* audio tracks, 0 allowed */
} MovieHeader;

typedef struct Movie Movie;           /* an open movie */
typedef struct IODriver IODriver;     /* the input driver */
typedef struct WorkerJob WorkerJob;   /* a background worker's job */
typedef struct AudioTrack AudioTrack; /* a played audio track */

/* ReadAt/ReadFrame position meaning "continue at the current position". */
#define IOContinue (-1)

/* Direct read bypassing the ring (header, tables, index); bytes read. */
typedef uint32_t (*IOReadAtFn)(IODriver *io, int64_t position, void *destination, uint32_t size);
/* Reads one frame packet through the ring; bytes delivered. A short read
 * sets ReadError. */
typedef uint32_t (*IOReadFrameFn)(IODriver *io, uint32_t frame, int64_t position, void *destination,
                                  uint32_t size);
/* The ring size to use for a requested size (0 = no ring). */
typedef uint32_t (*IOGetBufferSizeFn)(IODriver *io, uint32_t requested);
/* Hands over the read-ahead ring (or none) and the stream's size. */
typedef void (*IOSetBufferFn)(IODriver *io, void *buffer, uint32_t size, uint32_t streamSize,
                              uint32_t simulatedRate);
/* Reads ahead at most one 8192-byte block: bytes read, 0, or IOIdleLocked. */
typedef uint32_t (*IOIdleFn)(IODriver *io);
/* Closes the input (not a handle the caller owns). */
typedef void (*IOCloseFn)(IODriver *io);
/* Input open function: prepares a zeroed record; 1 on success. */
typedef uint32_t (*InputOpenFn)(IODriver *io, const void *source, uint32_t flags);

#define IOIdleLocked 0xFFFFFFFFu /* Idle's result when another thread held the lock */

/* A prioritised unit of background work, held inside its Movie. */
typedef uint32_t (*JobPriorityFn)(WorkerJob *job, uint32_t pass);
/* Runs a job once in a worker pass. */
typedef void (*JobRunFn)(WorkerJob *job, uint32_t pass);

/* A job of one of the two background workers (reading, sound feeding). */
struct WorkerJob {
    WorkerJob *Next;          /* the worker's job list */
    void *Mutex;              /* re-entrant mutex; null = none */
    WorkerJob *SortNext;      /* the pass's order by priority */
    uint32_t Priority;        /* the priority of the current pass */
    JobPriorityFn PriorityFn; /* the job's priority in a pass, 0 = nothing to do */
    JobRunFn RunFn;           /* does the job's work for a pass */
    Movie *Owner;             /* the movie the job serves */
};

/* The input driver: the six operations through which the engine reads
 * every movie byte, with the file driver's read-ahead ring and reading
 * statistics. A caller's own driver (SetInputOpen) fills the operations and
 * may use the other fields as it likes; the engine reads ReadError and the
 * time accounts. Every operation but GetBufferSize and Idle takes Lock. */
struct IODriver {
    IOReadAtFn ReadAt;               /* direct read */
    IOReadFrameFn ReadFrame;         /* frame packet read through the ring */
    IOGetBufferSizeFn GetBufferSize; /* ring size for a request */
    IOSetBufferFn SetBuffer;         /* ring hand-over */
    IOIdleFn Idle;                   /* one block of read-ahead */
    IOCloseFn Close;                 /* closes the input */
    Movie *Owner;                    /* the movie that holds the record */
    uint32_t ReadError;              /* set once a read returned less than asked */
    uint32_t Reading;                /* 1 while Idle is inside a physical read */
    uint32_t BytesRead;              /* bytes read by ReadFrame and Idle */
    uint32_t Busy;                   /* set by the engine while it decodes or advances */
    uint32_t TotalReadTime;          /* ms in physical reads */
    uint32_t ForegroundTime;         /* ms inside ReadFrame */
    uint32_t IdleReadTime;           /* ms of Idle reads while not Busy */
    uint32_t BackgroundReadTime;     /* ms of Idle reads while Busy */
    uint32_t BufferSize;             /* ring size, a multiple of 8192 (0 = no ring) */
    uint32_t HighestUsed;            /* largest value Used has had */
    uint32_t Available;              /* denominator of the ring's fill percentage */
    uint32_t Used;                   /* ring bytes not yet handed out (changed atomically) */
    intptr_t Handle;                 /* the file descriptor, or the driver's own source */
    uint32_t FilePos;                /* stream position of the next physical read */
    uint32_t LogicalPos;             /* stream position of the next byte to hand out */
    uint8_t *ReadPtr;                /* ring position of the next byte to hand out */
    uint32_t Free;                   /* ring bytes that may be filled (changed atomically) */
    uint8_t *BufferStart;            /* the ring's start */
    uint8_t *BufferEnd;              /* the ring's end */
    uint8_t *WritePtr;               /* ring position of the next block to fill */
    uint32_t NotOwned;               /* the handle is the caller's: Close leaves it open */
    uint64_t BaseOffset;             /* file position of the movie's first byte */
    /* The stream's size (DataSize + 8), given by SetBuffer. Before that an
     * open function may leave here the bytes its source holds from the
     * movie's first byte (0 = unknown): open then checks the header
     * against it and sizes nothing beyond it. */
    uint32_t StreamSize;
    uint32_t SimulatedRate;            /* bytes per second to simulate, 0 = off */
    uint32_t RateDebt;                 /* ms the simulation still owes */
    void (*Lock)(IODriver *io);        /* installed by the engine: the read job's re-entrant lock */
    uint32_t (*TryLock)(IODriver *io); /* 1 when the lock was taken */
    void (*Unlock)(IODriver *io);      /* releases Lock or a successful TryLock */
    void (*Yield)(IODriver *io);       /* gives the processor away after a failed TryLock */
    WorkerJob ReadJob;                 /* this movie's job on the read worker */
};

/* Sound driver slots, in table order; each takes its track first. */
/* Nonzero when the device can take data now. */
typedef uint32_t (*SoundReadyFn)(AudioTrack *track);
/* Nonzero with a writable device area of size bytes. */
typedef uint32_t (*SoundGetBufferFn)(AudioTrack *track, void **area, uint32_t *size);
/* Commits bytes written from the start of the area. */
typedef uint32_t (*SoundSubmitFn)(AudioTrack *track, uint32_t bytes);
/* Sets the track's volume (units of the back end). */
typedef void (*SoundSetVolumeFn)(AudioTrack *track, int32_t volume);
/* Sets the pan: 0 left, 32768 centre, 65536 right. */
typedef void (*SoundSetPanFn)(AudioTrack *track, int32_t pan);
/* Pauses (1) or resumes (0); the new paused state. */
typedef uint32_t (*SoundPauseFn)(AudioTrack *track, uint32_t pause);
/* Stops (0, silent, empty) or restarts (1, waiting for its start threshold). */
typedef uint32_t (*SoundSetOnFn)(AudioTrack *track, uint32_t on);
/* Releases the device; the record is not used afterwards. */
typedef void (*SoundCloseFn)(AudioTrack *track);
/* Slot 9: a list of values (recorded only). */
typedef void (*SoundSetListFn)(AudioTrack *track, const uint32_t *values, uint32_t count);
/* Slot 10: a list of values with levels (recorded only). */
typedef void (*SoundSetListLevelsFn)(AudioTrack *track, const uint32_t *values,
                                     const uint32_t *levels, uint32_t count);

/* A back end's track-open function: clears the track, fills its slots and
 * device fields and opens the device; 1 on success. */
typedef uint32_t (*OpenSoundTrackFn)(AudioTrack *track, uint32_t rate, uint32_t bits,
                                     uint32_t channels, uint32_t openFlags, Movie *movie);
/* A back end's getter, given to SetSoundSystem: its track-open function, or
 * null when the back end is not usable. */
typedef OpenSoundTrackFn (*SoundSystemGetter)(void *parameter);

#define AudioTrackPrivateWords 64 /* 64-bit words of a back end's private state */

/* A played audio track: the sound driver's slots and fields, filled by the
 * back end's OpenSoundTrack, and the engine's sample ring. */
struct AudioTrack {
    SoundReadyFn SoundReady;                 /* slot 1 */
    SoundGetBufferFn SoundGetBuffer;         /* slot 2 */
    SoundSubmitFn SoundSubmit;               /* slot 3 */
    SoundSetVolumeFn SoundSetVolume;         /* slot 4 */
    SoundSetPanFn SoundSetPan;               /* slot 5 */
    SoundPauseFn SoundPause;                 /* slot 6 */
    SoundSetOnFn SoundSetOn;                 /* slot 7 */
    SoundCloseFn SoundClose;                 /* slot 8 */
    SoundSetListFn SoundSetList;             /* slot 9, may be null */
    SoundSetListLevelsFn SoundSetListLevels; /* slot 10, may be null */
    uint32_t RingSize;        /* the engine's ring of 16-bit PCM: its size in bytes */
    uint8_t *Ring;            /* the ring's start */
    uint8_t *RingEnd;         /* the ring's end */
    uint8_t *WritePos;        /* where decoding writes next */
    uint8_t *ReadPos;         /* where feeding reads next */
    void *Decoder;            /* the track's audio decoder */
    uint32_t RingFill;        /* bytes in the ring */
    uint32_t Convert8;        /* 1: fed to an 8-bit device, one byte per sample */
    uint32_t LastFullFrame;   /* frames after it are the movie's last three quarters of a second */
    uint32_t PrefillBytes;    /* silence put ahead of the device when sound starts */
    uint32_t SubmitUnit;      /* back end: ring bytes that fill one device unit */
    uint32_t SubmitAlignMask; /* mask on fed byte counts before the movie's last second */
    uint32_t Underrun;        /* back end: 1 when the device ran dry; the engine clears it */
    uint32_t DeviceOn;        /* back end: 1 while the device is open or its buffer in use */
    uint32_t DeviceLatencyMs; /* back end: extra device latency, taken off the prefill */
    uint32_t DeviceRate;      /* back end: the device's sample rate */
    uint32_t DeviceBits;      /* back end: 8 or 16 */
    uint32_t DeviceChannels;  /* back end: 1 or 2 */
    uint64_t Private[AudioTrackPrivateWords]; /* the back end's own state */
};

/* A changed rectangle of the current frame, in movie coordinates. */
typedef struct DirtyRect {
    int32_t Left;   /* left column */
    int32_t Top;    /* top row */
    int32_t Width;  /* columns */
    int32_t Height; /* rows */
} DirtyRect;

#define MaxDirtyRects 8     /* rectangles ComputeDirtyRects gives at most */
#define MaxSoundTracks 8    /* tracks SetSoundTracks selects at most */
#define BundleBufferCount 9 /* the video decoder's work buffers */
#define HistoryArrayCount 7 /* history arrays of the statistics */

/* History arrays, in memory order. */
enum {
    HistoryClock = 0,      /* the clock at each decode's start */
    HistoryAudio,          /* AudioTime */
    HistoryVideo,          /* VideoTime */
    HistoryCopy,           /* BlitTime */
    HistoryForegroundRead, /* the driver's ForegroundTime */
    HistoryIdleRead,       /* the driver's IdleReadTime */
    HistoryBackgroundRead  /* the driver's BackgroundReadTime */
};

/* An open movie, returned by OpenMovie and released by CloseMovie. The
 * caller reads its fields; only the engine writes them. */
struct Movie {
    uint32_t Width;        /* frame width the caller sees (doubled by some ScaleModes) */
    uint32_t Height;       /* frame height the caller sees */
    uint32_t FrameCount;   /* from the header */
    uint32_t CurrentFrame; /* 1-based frame whose packet is loaded: DecodeFrame decodes it next */
    uint32_t LastFrame;    /* frame decoded last */
    uint32_t FrameRateNumerator;         /* playback rate; 0 = as fast as possible */
    uint32_t FrameRateDenominator;       /* playback rate, denominator */
    uint32_t ReadError;                  /* set once the input reported a short read */
    uint32_t Flags;                      /* the movie's OpenFlags */
    uint32_t HeaderFlags;                /* from the header */
    uint32_t DataSize;                   /* from the header */
    DirtyRect DirtyRects[MaxDirtyRects]; /* changed rectangles of the current frame */
    int32_t DirtyRectCount;              /* valid DirtyRects; -1 = not computed for this frame */
    uint32_t CurrentBuffer;              /* which of FrameBuffers holds the frame decoded last */
    uint8_t *FrameBuffers[2];            /* two sets of planes: luma, then the two chroma planes */
    uint8_t *AlphaBuffers[2];            /* two alpha planes, only with WantAlpha */
    uint32_t LumaPitch;                  /* luma bytes per row (the file width rounded up to 16) */
    uint32_t LumaRows;                   /* luma rows (the file height rounded up to 16) */
    uint32_t ChromaWidth;                /* chroma bytes per row, LumaPitch / 2 */
    uint32_t ChromaHeight;               /* chroma rows, LumaRows / 2 */
    uint8_t *BlockMap;              /* one byte per 16x16 block, nonzero where the frame changed */
    uint32_t BlockColumns;          /* blocks per row */
    uint32_t BlockCount;            /* blocks in all */
    uint32_t LargestFrameSize;      /* from the header */
    uint32_t IndexEntryCount;       /* from the header */
    uint32_t AudioTrackCount;       /* from the header */
    uint32_t PeakRate;              /* bytes in the fullest one-second window of frames */
    uint32_t PeakFrame;             /* 0-based first frame of that window */
    uint32_t Paused;                /* set while paused by PauseMovie */
    uint8_t *FrameData;             /* the current frame's packet */
    uint8_t *PreloadedData;         /* all frame data in memory, or null */
    uint32_t *FrameIndex;           /* IndexEntryCount + 1 entries: offset | KeyFrameBit */
    IODriver Input;                 /* the input driver */
    uint8_t *ReadBuffer;            /* the read-ahead ring; null when preloaded */
    uint32_t ReadBufferSize;        /* its size */
    uint32_t FileWidth;             /* the header's width */
    uint32_t FileHeight;            /* the header's height */
    uint32_t *PlayingTracks;        /* file track numbers being played, in selection order */
    uint32_t *TrackMaxDecodedBytes; /* per file track: the largest decoded audio packet */
    uint32_t *TrackFormat;          /* per file track: rate | TrackFormat bits */
    uint32_t *TrackId;              /* per file track: its identifier */
    uint32_t FramesDecoded;         /* frames decoded since open */
    uint32_t PlaybackStart;         /* clock at the first decode */
    uint32_t DecodeStart;           /* clock at the start of the current decode */
    uint32_t DecodeEnd;             /* clock at its end, 0 once the copy time was charged */
    uint32_t WindowStart;           /* start of the timing window, 0 = none */
    uint32_t WindowFrames;          /* frames due in the timing window */
    uint32_t LateThreshold;         /* two frame periods in ms (2000 at rate 0) */
    uint32_t SlowStart;             /* start of the slowest-frame measurement */
    uint32_t SlowestTime;           /* the slowest frame's time */
    uint32_t SlowestFrame;          /* the slowest frame */
    uint32_t SecondSlowestTime;     /* the second slowest frame's time */
    uint32_t SecondSlowestFrame;    /* the second slowest frame */
    uint32_t SoundRunning;          /* the sound devices are running */
    uint32_t DecodeVideo;           /* 1: decode video */
    uint32_t MemoryUsed;            /* bytes allocated for this movie */
    uint32_t VideoTime;             /* ms of video decoding */
    uint32_t AudioTime;             /* ms of audio decoding and feeding */
    uint32_t BlitTime;              /* ms of the caller's copies and blits */
    uint32_t OpenTime;              /* ms spent in OpenMovie */
    uint32_t FileRateNumerator;     /* the header's rate */
    uint32_t FileRateDenominator;   /* the header's rate, denominator */
    uint32_t HistoryLength;         /* history entries: one second of frames at the file's rate */
    uint32_t HistoryBytes;          /* 4 * HistoryLength - 4 */
    uint32_t *History[HistoryArrayCount];      /* the statistics' histories, in History order */
    uint32_t LastCopyFlags;                    /* CopyFlags of the last copy */
    uint32_t LastDecodedFrame;                 /* CurrentFrame at the end of the last decode */
    uint32_t LastResyncTime;                   /* clock of the last timing resynchronisation */
    uint32_t ResyncRequested;                  /* a resynchronisation is due */
    uint32_t PlayingTrackCount;                /* entries of PlayingTracks and Tracks */
    uint32_t SoundSkips;                       /* sound underrun recoveries */
    AudioTrack *Tracks;                        /* one record per played track */
    uint32_t KeepBlockMap;                     /* the last copy was skipped: changes accumulate */
    uint32_t SkippedBlits;                     /* copies skipped because their frame was late */
    uint8_t *BundleBuffers[BundleBufferCount]; /* the video decoder's work buffers */
    uint32_t ConsecutiveSkips;                 /* copies skipped in a row */
    uint32_t Lag;          /* ms of lateness still to work off while sound plays */
    uint32_t LagStep;      /* ms worked off per frame */
    uint32_t ReadJobPass;  /* worker pass in which the read job last ran */
    uint32_t SoundJobPass; /* worker pass in which the sound job last ran */
    WorkerJob SoundJob;    /* this movie's job on the sound worker */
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
    uint32_t VideoDamage;   /* Damage bits of the last video packet */
    uint32_t AudioDamage;   /* Damage bits of the last audio packets */
    uint32_t DamagedFrames; /* decoded frames with any damage */
};

/* Damage bits. The decoders stay inside their buffers whatever a packet
 * holds; these only say that it was damaged. */
#define DamageBundleOverflow 0x1u /* a batch count larger than its bundle buffer */
#define DamagePastPacket 0x2u     /* coded data or a size word runs past the packet's end */
#define DamageBadValue 0x4u       /* a value, count or run the encoder never writes */
#define DamageSizeMismatch 0x8u   /* a size word disagrees with the data it sizes */

/* The messages OpenMovie leaves in LastError. */
#define ErrorOpeningFile "Error opening file." /* the input could not be opened */
#define ErrorNotVelk "Not a Velk file."        /* bad magic, or a header beyond the stream */
#define ErrorNoFrames "The file doesn't contain any compressed frames yet." /* FrameCount 0 */
#define ErrorOutOfMemory "Out of memory." /* an allocation failed */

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
/* Pauses and closes the sound devices, leaves the workers and frees
 * everything the movie holds. Nothing for null. */
void CloseMovie(Movie *movie);
/* Loads frame's packet (1-based) as the next to decode; decoding from a
 * frame that is not a key frame predicts from whatever was decoded last. */
void GotoFrame(Movie *movie, uint32_t frame);
/* The message of the last failed open (one of the Error texts above). */
const char *LastError(void);
/* The process-wide millisecond clock the engine paces by. */
uint32_t EngineClock(void);

/* Presets for the next open whose flag asks for them; that open resets
 * them. Set them on the thread that opens movies. */
/* Playback rate for UseFrameRate; numerator 0 = as fast as possible. */
void SetFrameRate(int32_t numerator, uint32_t denominator);
/* Up to MaxSoundTracks track identifiers to play, in priority order, for
 * UseTracks; count 0 plays none. */
void SetSoundTracks(uint32_t count, const uint32_t *identifiers);
/* Read-ahead ring size in bytes for UseReadBufferSize. */
void SetReadBufferSize(int32_t bytes);
/* Device speed in bytes per second to simulate, for UseReadRate. */
void SetSimulatedReadRate(int32_t bytesPerSecond);
/* The input open function for UseInputOpen. */
void SetInputOpen(InputOpenFn open);
/* Chooses the sound back end for every later open, process-wide: the
 * getter's track-open function. 1 when a back end is selected; a failing
 * getter keeps the previous choice. 0 when none is selected, or when tracks
 * were already opened with another back end in this process. */
uint32_t SetSoundSystem(SoundSystemGetter getter, void *parameter);

/* Engine allocation: 32-byte aligned, optionally through caller hooks.
 * An alloc hook returns null to use the default heap, or
 * AllocHookFailed to fail the allocation. */
#define AllocHookFailed ((void *)(intptr_t)-1) /* an alloc hook's "fail this allocation" */
/* A caller's allocator for the engine: a 32-byte aligned block, null for
 * the default heap, or AllocHookFailed. */
typedef void *(*AllocHookFn)(size_t size);
/* Releases a block the alloc hook gave. */
typedef void (*ReleaseHookFn)(void *block);
/* A 32-byte aligned block of size bytes, or null. */
void *AlignedAlloc(size_t size);
/* Releases a block of AlignedAlloc; nothing for null. */
void AlignedFree(void *block);
/* Installs the allocation hooks (null, null = the default heap). */
void SetAllocationHooks(AllocHookFn alloc, ReleaseHookFn release);

#ifdef __cplusplus
}
#endif

#endif
