/* OpenMovie: reads the header, tables and index, lays the movie out in its
 * blocks, prepares the input ring or the preloaded data, opens the played
 * tracks on the sound system and attaches the movie to the workers.
 *
 * Nothing is sized from a header count before that count has been checked
 * against what the source really holds: a file's size, an image's length,
 * or what a caller's input driver delivers before its first short read.
 * A stream shorter than its header says still opens (and reports a short
 * read when playback reaches the missing part), but every buffer is bounded
 * by the bytes that are really there. */
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "audio/audio_decoder.h"
#include "base/alloc.h"
#include "engine/engine_state.h"
#include "engine/file_input.h"
#include "engine/movie_header.h"
#include "engine/worker.h"
#include "velk/movie.h"

namespace velk {
namespace {

/* Readable zero bytes kept after the last packet byte of every packet buffer;
 * the video decoder may fetch one word past a packet. */
constexpr uint32_t kPacketSlack = 16;
/* Tables and index from a source of unknown size are read in pieces no
 * larger than what has arrived so far (and at least this), so a header
 * that lies costs at most about twice what the source really holds. */
constexpr uint64_t kFirstPiece = 256 * 1024;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
/* Record blocks up to this size are allocated before the index is checked. */
constexpr uint64_t kRecordBeforeCheck = 512 * 1024;

inline uint32_t Offset(uint32_t entry) {
    return entry & ~KeyFrameBit;
}
inline uint32_t Clamp32(uint64_t v) {
    return v > kMax32 ? uint32_t(kMax32) : uint32_t(v);
}
inline uint64_t RoundUp(uint64_t v, uint64_t unit) {
    return (v + unit - 1) / unit * unit;
}

uint32_t AdjustedRate(const Movie *m, uint32_t rate) {
    if (!m->FrameRateNumerator || !m->FrameRateDenominator || !m->FileRateNumerator ||
        !m->FileRateDenominator)
        return rate;
    const double r = double(rate) * m->FileRateDenominator * m->FrameRateNumerator /
                     (double(m->FileRateNumerator) * m->FrameRateDenominator);
    const double nearest = std::floor(r + 0.5);
    return nearest >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(nearest);
}

uint32_t LastFullFrame(const Movie *m) {
    if (!m->FileRateDenominator) return m->FrameCount;
    const uint64_t tail = 3ull * m->FileRateNumerator / (4ull * m->FileRateDenominator);
    /* A movie shorter than the tail is all tail. */
    return tail >= m->FrameCount ? 0 : uint32_t(m->FrameCount - tail);
}

/* Opens played track number `slot` (file track k) on the sound system;
 * false when it is to be dropped. */
bool OpenTrack(Movie *m, uint32_t slot, uint32_t k) {
    const uint32_t format = m->TrackFormat[k];
    OpenSoundTrackFn open = SelectedOpenSoundTrack();
    if (!(format & (TrackFormatMode1 | TrackFormatMode0)) || !open) return false;
    AudioTrack *t = &m->Tracks[slot];
    std::memset(t, 0, sizeof *t);
    const uint32_t rate = AdjustedRate(m, format & 0xFFFF);
    const uint32_t bits = format & TrackFormat16Bit ? 16 : 8;
    const uint32_t channels = format & TrackFormatStereo ? 2 : 1;
    if (!open(t, rate, bits, channels, m->Flags, m)) return false;
    if (!t->SubmitAlignMask) t->SubmitAlignMask = 0xFFFFFFFFu;
    const uint64_t ringSize = (uint64_t(m->TrackMaxDecodedBytes[k]) + 255) & ~uint64_t{255};
    t->RingSize = ringSize < 0xFFFFFF00u ? uint32_t(ringSize) : 0;
    t->Ring = static_cast<uint8_t *>(AlignedAlloc(t->RingSize));
    if (!t->Ring) {
        if (t->SoundClose) t->SoundClose(t);
        return false;
    }
    m->MemoryUsed += t->RingSize;
    CountOpenedTrack();
    t->Convert8 = format & TrackFormat16Bit ? 0 : 1;
    t->RingEnd = t->Ring + t->RingSize;
    t->WritePos = t->ReadPos = t->Ring;
    const int64_t prefillMs = 750 - int64_t(t->DeviceLatencyMs);
    uint64_t prefill =
        prefillMs > 0 ? (uint64_t(channels) * rate * 2) * uint64_t(prefillMs) / 1000 : 0;
    prefill &= ~uint64_t{3};
    t->PrefillBytes = prefill > t->RingSize ? t->RingSize : uint32_t(prefill);
    const bool mode1 = (format & TrackFormatMode1) && !(format & TrackFormatMode0);
    t->Decoder = CreateAudioDecoder(format & 0xFFFF, channels, mode1 ? 1 : 0, CpuMaskFor(m->Flags));
    if (!t->Decoder) {
        if (t->SoundClose) t->SoundClose(t);
        AlignedFree(t->Ring);
        std::memset(t, 0, sizeof *t);
        return false;
    }
    t->LastFullFrame = LastFullFrame(m);
    t->RingFill = 0;
    return true;
}

/* A worker this open created but could not give a job to is not kept. */
void DropIdleWorker(WorkerThread *&worker) {
    if (!worker->JobCount) {
        DestroyWorker(worker);
        worker = nullptr;
    }
}

void AttachSoundJob(Movie *m) {
    if (!SoundWorker && (SoundWorker = CreateWorker(20))) StartWorker(SoundWorker);
    m->SoundJob.Owner = m;
    if (SoundWorker && !AddJob(SoundWorker, &m->SoundJob, SoundJobPriority, SoundJobRun))
        DropIdleWorker(SoundWorker);
}

void AttachReadJob(Movie *m) {
    if (!ReadWorker && (ReadWorker = CreateWorker(5))) StartWorker(ReadWorker);
    m->Input.ReadJob.Owner = m;
    if (ReadWorker && !AddJob(ReadWorker, &m->Input.ReadJob, ReadJobPriority, ReadJobRun))
        DropIdleWorker(ReadWorker);
}

/* Bytes of a plan of blocks of these sizes with the given head, at least:
 * the gaps PlanRegister adds between blocks only make it larger. */
uint64_t PlanBytesAtLeast(uint64_t head, std::initializer_list<uint64_t> sizes) {
    uint64_t total = RoundUp(head, 32);
    for (uint64_t s : sizes) total += RoundUp(s, 32);
    return total;
}

/* One open in progress. Each step either moves the open on or fails; a
 * failure goes through Fail, which releases whatever the steps before it
 * acquired. The record is built in Local until its block exists. */
class Opening {
  public:
    Opening(const void *source, uint32_t flags, bool sizeKnown, uint64_t size)
        : source_(source), flags_(flags), fromMemory_(flags & FromMemory), sizeKnown_(sizeKnown),
          sourceBytes_(size) {
        std::memset(&local_, 0, sizeof local_);
    }
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;

    Movie *Run() {
        Begin();
        if (!OpenInput() || !ReadHeader() || !CheckHeader() || !SetGeometryAndFlags())
            return Fail();
        ChooseRates();
        /* The index is checked before the record is allocated unless it
         * can go straight into a record of modest size. */
        const bool indexFirst = !ReadsIntoRecord();
        if (indexFirst && (!ReadTablesAndIndex() || !CheckIndex())) return Fail();
        if (!CommitRecord() || !PlaceTables() || (!indexFirst && !CheckIndex()) ||
            !CommitFrameBuffers())
            return Fail();
        ChooseReadBuffer();
        if (!PrepareFrameData()) return Fail();
        LoadFirstFrame();
        OpenTracks();
        /* Before any job exists, so no worker sees the record change. */
        InstallInputLocks(Io());
        AttachJobs();
        InitialFill();
        return m_;
    }

  private:
    Movie *Record() { return m_ ? m_ : &local_; }
    IODriver *Io() { return &Record()->Input; }

    bool Failure(const char *message) {
        error_ = message;
        return false;
    }

    /* The one cleanup path: releases in reverse what the steps acquired. */
    Movie *Fail() {
        if (error_) SetLastError(error_);
        AlignedFree(scratch_);
        scratch_ = nullptr;
        Movie *r = Record();
        if (r->PreloadedData && !fromMemory_) AlignedFree(r->PreloadedData);
        AlignedFree(r->ReadBuffer);
        AlignedFree(r->FrameBuffers[0]);
        if (inputOpen_ && r->Input.Close) r->Input.Close(&r->Input);
        if (m_) AlignedFree(m_);
        m_ = nullptr;
        return nullptr;
    }

    void Begin() {
        if (!(flags_ & UseTracks)) ResetTrackPreset();
        SetLastError("");
        openStart_ = EngineClock();
    }

    bool OpenInput() {
        InputOpenFn open = (flags_ & UseInputOpen) && EnginePresets.InputOpen
                               ? EnginePresets.InputOpen
                               : OpenFileInput;
        EnginePresets.InputOpen = nullptr;
        if (fromMemory_) return source_ ? true : Failure(ErrorOpeningFile);
        IODriver *io = Io();
        if (!open(io, source_, flags_)) {
            /* The driver may have left its own message. */
            return Failure(HasLastError() ? nullptr : ErrorOpeningFile);
        }
        inputOpen_ = true;
        /* A driver that knows its source's size leaves it here until
         * SetBuffer gives the field its stream meaning. */
        if (io->StreamSize) {
            sizeKnown_ = true;
            sourceBytes_ = io->StreamSize;
        }
        return true;
    }

    bool ReadHeader() {
        uint8_t bytes[MovieHeaderSize] = {};
        if (fromMemory_) {
            const uint64_t n =
                sizeKnown_ && sourceBytes_ < MovieHeaderSize ? sourceBytes_ : MovieHeaderSize;
            std::memcpy(bytes, source_, size_t(n));
        } else {
            IODriver *io = Io();
            io->ReadAt(io, 0, bytes, MovieHeaderSize);
        }
        ParseMovieHeader(bytes, &header_);
        return true;
    }

    bool CheckHeader() {
        if (!RevisionFlags(header_, &revision_)) return Failure(ErrorNotVelk);
        if (!header_.FrameCount) return Failure(ErrorNoFrames);
        claimedEnd_ = uint64_t(header_.DataSize) + 8;
        firstPacket_ = FirstPacketOffset(header_.AudioTrackCount, header_.IndexEntryCount);
        /* The tables and the index are read whole at open: they must lie
         * inside the stream the header claims and inside the source. */
        if (header_.IndexEntryCount < header_.FrameCount || firstPacket_ > claimedEnd_ ||
            (sizeKnown_ && firstPacket_ > sourceBytes_))
            return Failure(ErrorNotVelk);
        return true;
    }

    bool SetGeometryAndFlags() {
        if (!ComputeGeometry(header_.Width, header_.Height, &g_)) return Failure(ErrorOutOfMemory);
        Movie &l = local_;
        l.FileWidth = header_.Width;
        l.FileHeight = header_.Height;
        l.FrameCount = header_.FrameCount;
        l.HeaderFlags = header_.HeaderFlags;
        l.DataSize = header_.DataSize;
        l.LargestFrameSize = header_.LargestFrameSize;
        l.IndexEntryCount = header_.IndexEntryCount;
        l.AudioTrackCount = header_.AudioTrackCount;
        l.Revision = header_.Magic[3];
        l.ChromaWidth = g_.ChromaWidth;
        l.ChromaHeight = g_.ChromaHeight;
        l.LumaPitch = g_.LumaPitch;
        l.LumaRows = g_.LumaRows;
        l.BlockColumns = g_.BlockColumns;
        l.BlockCount = g_.BlockCount;
        uint32_t movieFlags = (flags_ & ~ScaleModeMask) | revision_;
        if (header_.HeaderFlags & HeaderFlagGrayscale) movieFlags |= Grayscale;
        if (!(header_.HeaderFlags & HeaderFlagAlpha)) movieFlags &= ~uint32_t(WantAlpha);
        const uint32_t callerMode = (flags_ & ScaleModeMask) >> ScaleModeShift;
        uint32_t mode =
            callerMode ? callerMode : (header_.HeaderFlags & HeaderScaleMode) >> ScaleModeShift;
        if (mode == 7) mode = 0;
        movieFlags |= mode << ScaleModeShift;
        ScaledSize(mode, header_.Width, header_.Height, &l.Width, &l.Height);
        l.Flags = movieFlags;
        return true;
    }

    void ChooseRates() {
        Movie &l = local_;
        l.FileRateNumerator = header_.FrameRateNumerator;
        l.FileRateDenominator = header_.FrameRateDenominator;
        if ((flags_ & UseFrameRate) && EnginePresets.FrameRateNumerator >= 0) {
            l.FrameRateNumerator = uint32_t(EnginePresets.FrameRateNumerator);
            l.FrameRateDenominator = EnginePresets.FrameRateDenominator;
            EnginePresets.FrameRateNumerator = -1;
        } else {
            l.FrameRateNumerator = header_.FrameRateNumerator;
            l.FrameRateDenominator = header_.FrameRateDenominator;
        }
        l.HistoryLength =
            HistoryLengthFor(header_.FrameRateNumerator, header_.FrameRateDenominator);
        l.HistoryBytes = 4 * l.HistoryLength - 4;
    }

    /* Appends size bytes read in sequence to the scratch block. With the
     * source's size known (the claim is inside it) that is one read; else
     * pieces that never outgrow what has arrived. False on a short read. */
    bool ReadSequence(uint64_t size) {
        IODriver *io = Io();
        uint64_t left = size;
        do {
            uint64_t piece = left;
            if (!sizeKnown_) {
                const uint64_t bound = scratchFilled_ > kFirstPiece ? scratchFilled_ : kFirstPiece;
                piece = left < bound ? left : bound;
                if (scratchFilled_ + piece > scratchCapacity_ &&
                    !GrowScratch(scratchFilled_ + piece))
                    return false;
            }
            const uint32_t n =
                io->ReadAt(io, IOContinue, scratch_ + scratchFilled_, uint32_t(piece));
            scratchFilled_ += n;
            if (n < piece) return false;
            left -= piece;
        } while (left);
        return true;
    }

    bool GrowScratch(uint64_t needed) {
        const uint64_t total = firstPacket_ - MovieHeaderSize;
        uint64_t capacity = scratchCapacity_ * 2 > needed ? scratchCapacity_ * 2 : needed;
        if (capacity > total) capacity = total;
        auto *grown = static_cast<uint8_t *>(AlignedAlloc(size_t(capacity)));
        if (!grown) {
            outOfMemory_ = true;
            return false;
        }
        if (scratchFilled_) std::memcpy(grown, scratch_, size_t(scratchFilled_));
        AlignedFree(scratch_);
        scratch_ = grown;
        scratchCapacity_ = capacity;
        return true;
    }

    /* The tables and the index, read before anything is sized from them:
     * from an image they are used in place; from a driver they go through
     * a scratch block into the record once they have been checked. */
    bool ReadTablesAndIndex() {
        const uint32_t tracks = header_.AudioTrackCount;
        const uint64_t tableBytes = 4ull * tracks;
        if (fromMemory_) {
            const uint8_t *image = static_cast<const uint8_t *>(source_);
            tables_ = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(image + MovieHeaderSize));
            index_ = tables_ + 3ull * tracks;
            return true;
        }
        if (sizeKnown_ && !GrowScratch(firstPacket_ - MovieHeaderSize))
            return Failure(ErrorOutOfMemory);
        /* Empty tables are read too (a zero-length read), so a driver sees
         * the same four reads whatever the track count. */
        for (int table = 0; table < 3; table++)
            if (!ReadSequence(tableBytes))
                return Failure(outOfMemory_ ? ErrorOutOfMemory : ErrorNotVelk);
        if (!ReadSequence(4ull * (uint64_t(header_.IndexEntryCount) + 1)))
            return Failure(outOfMemory_ ? ErrorOutOfMemory : ErrorNotVelk);
        tables_ = reinterpret_cast<uint32_t *>(scratch_);
        index_ = tables_ + 3ull * tracks;
        if (!sizeKnown_) FindSourceEnd();
        return true;
    }

    /* A source of known size holds the tables and the index (checked): they
     * are read straight into the record when that costs little before the
     * index is checked. A large record (huge frames or frame rate) waits
     * for the check, so that a damaged index never costs its size. */
    bool ReadsIntoRecord() const {
        if (fromMemory_ || !sizeKnown_) return false;
        const uint64_t record = PlanBytesAtLeast(
            sizeof(Movie),
            {uint64_t(g_.BlockCount) + 16, 4ull * HistoryArrayCount * local_.HistoryLength,
             sizeof(AudioTrack) * uint64_t(MaxSoundTracks), 4ull * MaxSoundTracks,
             /* the nine bundle buffers */ 64ull * g_.LumaPitch + 8 * 1024});
        return record + 32 * 1024 /* gaps between blocks */ < kRecordBeforeCheck;
    }

    /* Whether the source holds the byte at stream position p. */
    bool Holds(uint64_t p) {
        uint8_t byte;
        IODriver *io = Io();
        return io->ReadAt(io, int64_t(p), &byte, 1) == 1;
    }

    /* For a driver of unknown size: one read of the last byte the header
     * claims; when that is missing, the real end by bisection (the index
     * has just been read, so the source holds everything before it). */
    void FindSourceEnd() {
        sizeKnown_ = true;
        if (Holds(claimedEnd_ - 1)) {
            sourceBytes_ = claimedEnd_;
            return;
        }
        uint64_t held = firstPacket_, missing = claimedEnd_ - 1;
        while (held < missing) {
            const uint64_t mid = held + (missing - held) / 2;
            if (Holds(mid))
                held = mid + 1;
            else
                missing = mid;
        }
        sourceBytes_ = held;
    }

    bool CheckIndex() {
        heldEnd_ = sizeKnown_ && sourceBytes_ < claimedEnd_ ? sourceBytes_ : claimedEnd_;
        if (!CheckFrameIndex(index_, uint64_t(header_.IndexEntryCount) + 1, header_.FrameCount,
                             claimedEnd_, heldEnd_, &largestPacket_))
            return Failure(ErrorNotVelk);
        peak_ = ComputePeakRate(index_, header_.FrameCount, local_.HistoryLength);
        firstOffset_ = Offset(index_[0]);
        /* A frame block that cannot be described in 32 bits fails before
         * the record is allocated. */
        const bool alpha = local_.Flags & WantAlpha, keys = peak_.KeyFramesOnly;
        const uint64_t frames = PlanBytesAtLeast(g_.FrameBytes, {alpha ? g_.PlaneBytes : 0,
                                                                 alpha && !keys ? g_.PlaneBytes : 0,
                                                                 keys ? 0 : g_.FrameBytes});
        if (frames >= kMax32) return Failure(ErrorOutOfMemory);
        return true;
    }

    template <typename T>
    static void Register(T **slot, uint64_t size) {
        PlanRegister(reinterpret_cast<void **>(slot), Clamp32(size));
    }

    bool CommitRecord() {
        Movie &l = local_;
        const uint32_t tracks = header_.AudioTrackCount;
        presetCount_ = EnginePresets.TrackCount;
        const uint32_t trackRecords = presetCount_ ? presetCount_ : 1;
        Register(&l.BlockMap, uint64_t(g_.BlockCount) + 16);
        for (uint32_t i = 0; i < HistoryArrayCount; i++)
            Register(&l.History[i], 4ull * l.HistoryLength);
        Register(&l.Tracks, sizeof(AudioTrack) * uint64_t(trackRecords));
        Register(&l.PlayingTracks, 4ull * presetCount_);
        for (uint32_t i = 0; i < BundleBufferCount; i++)
            Register(&l.BundleBuffers[i], BundleBufferSize(i, g_.LumaPitch));
        if (!fromMemory_) {
            Register(&l.FrameIndex, 4ull * (uint64_t(header_.IndexEntryCount) + 1));
            Register(&l.TrackMaxDecodedBytes, 4ull * tracks);
            Register(&l.TrackFormat, 4ull * tracks);
            Register(&l.TrackId, 4ull * tracks);
        }
        l.MemoryUsed = Clamp32(RoundUp(sizeof(Movie), 32) + PlanTotal());
        /* Zeroed: the record, maps, histories and track records start clear. */
        auto *block = static_cast<Movie *>(PlanCommitZeroed(sizeof(Movie)));
        if (!block) return Failure(ErrorOutOfMemory);
        std::memcpy(block, &l, sizeof l);
        m_ = block;
        m_->Input.Owner = m_;
        return true;
    }

    bool PlaceTables() {
        Movie *m = m_;
        const uint32_t tracks = header_.AudioTrackCount;
        if (fromMemory_) {
            m->TrackMaxDecodedBytes = tables_;
            m->TrackFormat = tables_ + tracks;
            m->TrackId = tables_ + 2ull * tracks;
            m->FrameIndex = index_;
        } else if (scratch_) {
            std::memcpy(m->TrackMaxDecodedBytes, tables_, 4ull * tracks);
            std::memcpy(m->TrackFormat, tables_ + tracks, 4ull * tracks);
            std::memcpy(m->TrackId, tables_ + 2ull * tracks, 4ull * tracks);
            std::memcpy(m->FrameIndex, index_, 4 * (uint64_t(header_.IndexEntryCount) + 1));
            AlignedFree(scratch_);
            scratch_ = nullptr;
        } else {
            /* Each table and the index in one read, in sequence; the source
             * is known to hold them, so a short read means damage. */
            IODriver *io = Io();
            const uint32_t sizes[4] = {4 * tracks, 4 * tracks, 4 * tracks,
                                       4 * (header_.IndexEntryCount + 1)};
            uint32_t *tables[4] = {m->TrackMaxDecodedBytes, m->TrackFormat, m->TrackId,
                                   m->FrameIndex};
            for (int i = 0; i < 4; i++)
                if (io->ReadAt(io, IOContinue, tables[i], sizes[i]) < sizes[i])
                    return Failure(ErrorNotVelk);
        }
        index_ = m->FrameIndex;
        tables_ = nullptr;
        return true;
    }

    bool CommitFrameBuffers() {
        Movie *m = m_;
        m->PeakRate = peak_.Rate;
        m->PeakFrame = peak_.Frame;
        const bool wantAlpha = m->Flags & WantAlpha;
        if (wantAlpha) Register(&m->AlphaBuffers[0], g_.PlaneBytes);
        if (wantAlpha && !peak_.KeyFramesOnly) Register(&m->AlphaBuffers[1], g_.PlaneBytes);
        if (!peak_.KeyFramesOnly) Register(&m->FrameBuffers[1], g_.FrameBytes);
        m->MemoryUsed = Clamp32(m->MemoryUsed + RoundUp(g_.FrameBytes, 32) + PlanTotal());
        /* Zeroed so that no stream, however damaged, shows uninitialised memory. */
        m->FrameBuffers[0] = static_cast<uint8_t *>(PlanCommitZeroed(uint32_t(g_.FrameBytes)));
        if (!m->FrameBuffers[0]) return Failure(ErrorOutOfMemory);
        if (peak_.KeyFramesOnly) {
            m->FrameBuffers[1] = m->FrameBuffers[0];
            m->AlphaBuffers[1] = m->AlphaBuffers[0];
        }
        return true;
    }

    void ChooseReadBuffer() {
        request_ = m_->PeakRate;
        if ((flags_ & UseReadBufferSize) && EnginePresets.ReadBufferSize >= 0) {
            request_ = uint32_t(EnginePresets.ReadBufferSize);
            EnginePresets.ReadBufferSize = -1;
        }
        if ((flags_ & UseReadRate) && EnginePresets.SimulatedReadRate >= 0) {
            simulatedRate_ = uint32_t(EnginePresets.SimulatedReadRate);
            EnginePresets.SimulatedReadRate = -1;
        }
    }

    bool PrepareFrameData() {
        Movie *m = m_;
        /* Bytes of frame data the source really holds from frame 1 on. */
        const uint64_t held = heldEnd_ > firstOffset_ ? heldEnd_ - firstOffset_ : 0;
        if (fromMemory_) {
            m->PreloadedData = const_cast<uint8_t *>(static_cast<const uint8_t *>(source_)) +
                               (heldEnd_ < firstOffset_ ? heldEnd_ : firstOffset_);
            m->PreloadedEnd = m->PreloadedData + held;
            return true;
        }
        IODriver *io = &m->Input;
        m->ReadBufferSize = io->GetBufferSize(io, request_);
        if (m->ReadBufferSize >= uint64_t(m->DataSize) * 9 / 10) {
            m->Flags |= Preload;
            flags_ |= Preload;
        }
        const uint32_t streamSize = Clamp32(claimedEnd_);
        if (flags_ & Preload) {
            m->MemoryUsed = Clamp32(m->MemoryUsed + RoundUp(held + kPacketSlack, 32));
            /* Zeroed: the slack is zero. */
            auto *data = static_cast<uint8_t *>(PlanCommitZeroed(uint32_t(held + kPacketSlack)));
            if (!data) return Failure(ErrorOutOfMemory);
            m->PreloadedData = data;
            m->ReadBufferSize = 0;
            io->SetBuffer(io, nullptr, 0, streamSize, simulatedRate_);
            const uint32_t got = io->ReadFrame(io, 0, firstOffset_, data, uint32_t(held));
            /* The rest of what the header claims is missing: the read of
             * all frame data came up short. */
            if (got < held || heldEnd_ < claimedEnd_) io->ReadError = 1;
            m->PreloadedEnd = data + held;
            io->Close(io);
            inputOpen_ = false;
            io->ForegroundTime = 0;
            return true;
        }
        /* A ring larger than the stream would never fill. */
        if (heldEnd_ < claimedEnd_ && m->ReadBufferSize > RoundUp(heldEnd_, ReadBlockSize))
            m->ReadBufferSize = uint32_t(RoundUp(heldEnd_, ReadBlockSize));
        Register(&m->FrameData, uint64_t(largestPacket_) + kPacketSlack);
        m->MemoryUsed = Clamp32(m->MemoryUsed + RoundUp(m->ReadBufferSize, 32) + PlanTotal());
        m->ReadBuffer = static_cast<uint8_t *>(PlanCommitZeroed(m->ReadBufferSize));
        if (!m->ReadBuffer) {
            m->ReadBufferSize = 0;
            m->FrameData = nullptr;
            return Failure(ErrorOutOfMemory);
        }
        m->FrameDataEnd = m->FrameData + largestPacket_;
        io->SetBuffer(io, m->ReadBufferSize ? m->ReadBuffer : nullptr, m->ReadBufferSize,
                      streamSize, simulatedRate_);
        return true;
    }

    void LoadFirstFrame() {
        Movie *m = m_;
        m->BlockMap[m->BlockCount] = 0;
        m->CurrentFrame = 0xFFFFFFFFu;
        m->LateThreshold = m->FrameRateNumerator
                               ? Clamp32(2000ull * m->FrameRateDenominator / m->FrameRateNumerator)
                               : 2000;
        m->DecodeVideo = 1;
        GotoFrame(m, 1);
        m->OpenTime = EngineClock() - openStart_;
    }

    /* Selection in preset order, then each selected track opened; a track
     * that cannot be played is dropped and the next moves up. */
    void OpenTracks() {
        Movie *m = m_;
        uint32_t selected = 0;
        for (uint32_t i = 0; i < presetCount_; i++) {
            for (uint32_t k = 0; k < m->AudioTrackCount; k++) {
                if (m->TrackId[k] == EnginePresets.TrackIds[i]) {
                    m->PlayingTracks[selected++] = k;
                    break;
                }
            }
        }
        ResetTrackPreset();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < selected; i++) {
            const uint32_t k = m->PlayingTracks[i];
            if (OpenTrack(m, kept, k)) m->PlayingTracks[kept++] = k;
        }
        m->PlayingTrackCount = kept;
    }

    void AttachJobs() {
        Movie *m = m_;
        if (m->PlayingTrackCount) {
            m->SoundRunning = 1;
            AttachSoundJob(m);
        }
        if (!(m->Flags & NoThreads) && !m->PreloadedData) AttachReadJob(m);
    }

    /* While the read worker holds the input, wait for it rather than
     * spinning on the refused idle reads. */
    void InitialFill() {
        Movie *m = m_;
        IODriver *io = &m->Input;
        if (m->PreloadedData || (m->Flags & NoInitialFill)) return;
        for (uint32_t n; (n = io->Idle(io)) != 0;) {
            if (n == IOIdleLocked) {
                io->Lock(io);
                n = io->Idle(io);
                io->Unlock(io);
                if (!n) break;
            }
        }
    }

    const void *source_;
    uint32_t flags_;
    const bool fromMemory_;
    bool sizeKnown_;
    uint64_t sourceBytes_; /* bytes the source holds from the movie's first byte */
    bool inputOpen_ = false;
    bool outOfMemory_ = false;
    const char *error_ = nullptr;
    uint32_t openStart_ = 0;

    Movie local_;
    Movie *m_ = nullptr;
    MovieHeader header_{};
    uint32_t revision_ = 0;
    FrameGeometry g_{};
    uint64_t claimedEnd_ = 0;  /* DataSize + 8 */
    uint64_t heldEnd_ = 0;     /* where the stream the source holds ends */
    uint64_t firstPacket_ = 0; /* where the header says frame 1 starts */
    uint32_t firstOffset_ = 0; /* where the index says it starts */

    uint8_t *scratch_ = nullptr;
    uint64_t scratchCapacity_ = 0, scratchFilled_ = 0;
    uint32_t *tables_ = nullptr;
    uint32_t *index_ = nullptr;
    uint32_t largestPacket_ = 0;
    PeakRate peak_{};
    uint32_t presetCount_ = 0;
    uint32_t request_ = 0;
    uint32_t simulatedRate_ = 0;
};

} // namespace
} // namespace velk

extern "C" Movie *OpenMovie(const void *source, uint32_t flags) {
    return velk::Opening(source, flags, false, 0).Run();
}

extern "C" Movie *OpenMovieFromMemory(const void *image, size_t size, uint32_t flags) {
    return velk::Opening(image, flags | FromMemory, true, size).Run();
}
