/* OpenMovie: reads the header, tables and index, lays the movie out in its
 * blocks, prepares the input ring or the preloaded data, opens the played
 * tracks on the sound system and attaches the movie to the workers. */
#include <cmath>
#include <cstring>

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

inline uint32_t Offset(uint32_t entry) { return entry & ~KeyFrameBit; }
inline uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

struct OpenState {
    Movie *Local;
    bool FromMemory;
    void Fail(const char *message) const {
        SetLastError(message);
        if (!FromMemory && Local->Input.Close)
            Local->Input.Close(&Local->Input);
    }
};

/* Reads size bytes in sequence into a zeroed table: what a short read
 * leaves stays zero. Empty tables are read too (a zero-length read), so an
 * input driver sees the same four reads whatever the track count. */
void ReadTable(IODriver *io, void *destination, uint64_t size) {
    io->ReadAt(io, IOContinue, destination, uint32_t(size));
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
    if (!m->FileRateDenominator)
        return m->FrameCount;
    const uint64_t tail = 3ull * m->FileRateNumerator / (4ull * m->FileRateDenominator);
    /* A movie shorter than the tail is all tail. */
    return tail >= m->FrameCount ? 0 : uint32_t(m->FrameCount - tail);
}

/* Opens played track number `slot` (file track k) on the sound system;
 * false when it is to be dropped. */
bool OpenTrack(Movie *m, uint32_t slot, uint32_t k) {
    const uint32_t format = m->TrackFormat[k];
    OpenSoundTrackFn open = SelectedOpenSoundTrack();
    if (!(format & (TrackFormatMode1 | TrackFormatMode0)) || !open)
        return false;
    AudioTrack *t = &m->Tracks[slot];
    std::memset(t, 0, sizeof *t);
    const uint32_t rate = AdjustedRate(m, format & 0xFFFF);
    const uint32_t bits = format & TrackFormat16Bit ? 16 : 8;
    const uint32_t channels = format & TrackFormatStereo ? 2 : 1;
    if (!open(t, rate, bits, channels, m->Flags, m))
        return false;
    if (!t->SubmitAlignMask)
        t->SubmitAlignMask = 0xFFFFFFFFu;
    const uint64_t ringSize = (uint64_t(m->TrackMaxDecodedBytes[k]) + 255) & ~uint64_t{255};
    t->RingSize = ringSize < 0xFFFFFF00u ? uint32_t(ringSize) : 0;
    t->Ring = static_cast<uint8_t *>(AlignedAlloc(t->RingSize));
    if (!t->Ring) {
        if (t->SoundClose)
            t->SoundClose(t);
        return false;
    }
    m->MemoryUsed += t->RingSize;
    CountOpenedTrack();
    t->Convert8 = format & TrackFormat16Bit ? 0 : 1;
    t->RingEnd = t->Ring + t->RingSize;
    t->WritePos = t->ReadPos = t->Ring;
    const int64_t prefillMs = 750 - int64_t(t->DeviceLatencyMs);
    uint64_t prefill = prefillMs > 0 ? (uint64_t(channels) * rate * 2) * uint64_t(prefillMs) / 1000 : 0;
    prefill &= ~uint64_t{3};
    t->PrefillBytes = prefill > t->RingSize ? t->RingSize : uint32_t(prefill);
    const bool mode1 = (format & TrackFormatMode1) && !(format & TrackFormatMode0);
    t->Decoder = CreateAudioDecoder(format & 0xFFFF, channels, mode1 ? 1 : 0);
    if (!t->Decoder) {
        if (t->SoundClose)
            t->SoundClose(t);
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
    if (!SoundWorker && (SoundWorker = CreateWorker(20)))
        StartWorker(SoundWorker);
    m->SoundJob.Owner = m;
    if (SoundWorker && !AddJob(SoundWorker, &m->SoundJob, SoundJobPriority, SoundJobRun))
        DropIdleWorker(SoundWorker);
}

void AttachReadJob(Movie *m) {
    if (!ReadWorker && (ReadWorker = CreateWorker(5)))
        StartWorker(ReadWorker);
    m->Input.ReadJob.Owner = m;
    if (ReadWorker && !AddJob(ReadWorker, &m->Input.ReadJob, ReadJobPriority, ReadJobRun))
        DropIdleWorker(ReadWorker);
}

} // namespace
} // namespace velk

using namespace velk;

extern "C" Movie *OpenMovie(const void *source, uint32_t flags) {
    /* 1 */
    if (!(flags & UseTracks))
        ResetTrackPreset();
    SetLastError("");
    const uint32_t openStart = EngineClock();
    Movie local;
    std::memset(&local, 0, sizeof local);
    IODriver *io = &local.Input;
    const bool fromMemory = flags & FromMemory;
    OpenState state{&local, fromMemory};

    /* 2 */
    uint8_t headerBytes[MovieHeaderSize] = {};
    InputOpenFn inputOpen =
        (flags & UseInputOpen) && EnginePresets.InputOpen ? EnginePresets.InputOpen : OpenFileInput;
    EnginePresets.InputOpen = nullptr;
    if (fromMemory) {
        if (!source) {
            SetLastError(ErrorOpeningFile);
            return nullptr;
        }
        std::memcpy(headerBytes, source, MovieHeaderSize);
    } else {
        if (!inputOpen(io, source, flags)) {
            if (!HasLastError())
                SetLastError(ErrorOpeningFile);
            return nullptr;
        }
        io->ReadAt(io, 0, headerBytes, MovieHeaderSize);
    }
    MovieHeader header;
    ParseMovieHeader(headerBytes, &header);

    /* 3 */
    uint32_t revision = 0;
    if (!RevisionFlags(header, &revision)) {
        state.Fail(ErrorNotVelk);
        return nullptr;
    }
    if (!header.FrameCount) {
        state.Fail(ErrorNoFrames);
        return nullptr;
    }
    /* The tables and the index must lie inside the stream the header claims. */
    const uint64_t streamEnd = uint64_t(header.DataSize) + 8;
    const uint32_t tracks = header.AudioTrackCount;
    if (header.IndexEntryCount < header.FrameCount ||
        FirstPacketOffset(tracks, header.IndexEntryCount) > streamEnd) {
        state.Fail(ErrorNotVelk);
        return nullptr;
    }

    /* 4 */
    FrameGeometry g;
    if (!ComputeGeometry(header.Width, header.Height, &g)) {
        state.Fail(ErrorOutOfMemory);
        return nullptr;
    }
    local.FileWidth = header.Width;
    local.FileHeight = header.Height;
    local.FrameCount = header.FrameCount;
    local.HeaderFlags = header.HeaderFlags;
    local.DataSize = header.DataSize;
    local.LargestFrameSize = header.LargestFrameSize;
    local.IndexEntryCount = header.IndexEntryCount;
    local.AudioTrackCount = tracks;
    local.Revision = header.Magic[3];
    local.ChromaWidth = g.ChromaWidth;
    local.ChromaHeight = g.ChromaHeight;
    local.LumaPitch = g.LumaPitch;
    local.LumaRows = g.LumaRows;
    local.BlockColumns = g.BlockColumns;
    local.BlockCount = g.BlockCount;
    uint32_t movieFlags = (flags & ~ScaleModeMask) | revision;
    if (header.HeaderFlags & HeaderFlagGrayscale)
        movieFlags |= Grayscale;
    if (!(header.HeaderFlags & HeaderFlagAlpha))
        movieFlags &= ~uint32_t(WantAlpha);
    const uint32_t callerMode = (flags & ScaleModeMask) >> ScaleModeShift;
    uint32_t mode = callerMode ? callerMode : (header.HeaderFlags & HeaderScaleMode) >> ScaleModeShift;
    if (mode == 7)
        mode = 0;
    movieFlags |= mode << ScaleModeShift;
    ScaledSize(mode, header.Width, header.Height, &local.Width, &local.Height);
    local.Flags = movieFlags;

    /* 5 */
    local.FileRateNumerator = header.FrameRateNumerator;
    local.FileRateDenominator = header.FrameRateDenominator;
    if ((flags & UseFrameRate) && EnginePresets.FrameRateNumerator >= 0) {
        local.FrameRateNumerator = uint32_t(EnginePresets.FrameRateNumerator);
        local.FrameRateDenominator = EnginePresets.FrameRateDenominator;
        EnginePresets.FrameRateNumerator = -1;
    } else {
        local.FrameRateNumerator = header.FrameRateNumerator;
        local.FrameRateDenominator = header.FrameRateDenominator;
    }
    local.HistoryLength = HistoryLengthFor(header.FrameRateNumerator, header.FrameRateDenominator);
    local.HistoryBytes = 4 * local.HistoryLength - 4;

    /* 6 */
    const uint32_t presetCount = EnginePresets.TrackCount;
    const uint32_t trackRecords = presetCount ? presetCount : 1;
    const uint32_t historySize = Clamp32(4ull * local.HistoryLength);
    const uint64_t indexSize = 4ull * (uint64_t(header.IndexEntryCount) + 1);
    PlanRegister(reinterpret_cast<void **>(&local.BlockMap), g.BlockCount + 16);
    for (uint32_t i = 0; i < HistoryArrayCount; i++)
        PlanRegister(reinterpret_cast<void **>(&local.History[i]), historySize);
    PlanRegister(reinterpret_cast<void **>(&local.Tracks), uint32_t(sizeof(AudioTrack) * trackRecords));
    PlanRegister(reinterpret_cast<void **>(&local.PlayingTracks), 4 * presetCount);
    for (uint32_t i = 0; i < BundleBufferCount; i++)
        PlanRegister(reinterpret_cast<void **>(&local.BundleBuffers[i]), BundleBufferSize(i, g.LumaPitch));
    if (!fromMemory) {
        PlanRegister(reinterpret_cast<void **>(&local.FrameIndex), Clamp32(indexSize));
        PlanRegister(reinterpret_cast<void **>(&local.TrackMaxDecodedBytes), 4 * tracks);
        PlanRegister(reinterpret_cast<void **>(&local.TrackFormat), 4 * tracks);
        PlanRegister(reinterpret_cast<void **>(&local.TrackId), 4 * tracks);
    }
    const uint64_t recordTotal = PlanTotal();
    local.MemoryUsed = Clamp32(((sizeof(Movie) + 31) & ~size_t{31}) + recordTotal);
    /* Zeroed: the record, maps, histories and track records start clear. */
    auto *movie = static_cast<Movie *>(PlanCommitZeroed(sizeof(Movie)));
    if (!movie) {
        state.Fail(ErrorOutOfMemory);
        return nullptr;
    }

    /* 7 */
    std::memcpy(movie, &local, sizeof local);
    Movie *m = movie;
    state.Local = m;
    io = &m->Input;
    io->Owner = m;

    /* 8 */
    if (fromMemory) {
        const uint8_t *image = static_cast<const uint8_t *>(source);
        m->TrackMaxDecodedBytes = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(image + 44));
        m->TrackFormat = m->TrackMaxDecodedBytes + tracks;
        m->TrackId = m->TrackFormat + tracks;
        m->FrameIndex = m->TrackId + tracks;
    } else {
        ReadTable(io, m->TrackMaxDecodedBytes, 4ull * tracks);
        ReadTable(io, m->TrackFormat, 4ull * tracks);
        ReadTable(io, m->TrackId, 4ull * tracks);
        ReadTable(io, m->FrameIndex, indexSize);
    }
    uint32_t largestPacket = 0;
    if (!CheckFrameIndex(m->FrameIndex, uint64_t(header.IndexEntryCount) + 1, header.FrameCount,
                         streamEnd, &largestPacket)) {
        state.Fail(ErrorNotVelk);
        AlignedFree(m);
        return nullptr;
    }

    /* 9 */
    const PeakRate peak = ComputePeakRate(m->FrameIndex, m->FrameCount, m->HistoryLength);
    m->PeakRate = peak.Rate;
    m->PeakFrame = peak.Frame;

    /* 10 */
    const bool wantAlpha = m->Flags & WantAlpha;
    if (wantAlpha)
        PlanRegister(reinterpret_cast<void **>(&m->AlphaBuffers[0]), uint32_t(g.PlaneBytes));
    if (wantAlpha && !peak.KeyFramesOnly)
        PlanRegister(reinterpret_cast<void **>(&m->AlphaBuffers[1]), uint32_t(g.PlaneBytes));
    if (!peak.KeyFramesOnly)
        PlanRegister(reinterpret_cast<void **>(&m->FrameBuffers[1]), uint32_t(g.FrameBytes));
    const uint64_t frameBlock = ((g.FrameBytes + 31) & ~uint64_t{31}) + PlanTotal();
    m->MemoryUsed = Clamp32(m->MemoryUsed + frameBlock);
    /* Zeroed so that no stream, however damaged, shows uninitialised memory. */
    m->FrameBuffers[0] = static_cast<uint8_t *>(PlanCommitZeroed(uint32_t(g.FrameBytes)));
    if (!m->FrameBuffers[0]) {
        state.Fail(ErrorOutOfMemory);
        AlignedFree(m);
        return nullptr;
    }
    if (peak.KeyFramesOnly) {
        m->FrameBuffers[1] = m->FrameBuffers[0];
        m->AlphaBuffers[1] = m->AlphaBuffers[0];
    }

    /* 11 */
    uint32_t request = m->PeakRate;
    if ((flags & UseReadBufferSize) && EnginePresets.ReadBufferSize >= 0) {
        request = uint32_t(EnginePresets.ReadBufferSize);
        EnginePresets.ReadBufferSize = -1;
    }
    uint32_t simulatedRate = 0;
    if ((flags & UseReadRate) && EnginePresets.SimulatedReadRate >= 0) {
        simulatedRate = uint32_t(EnginePresets.SimulatedReadRate);
        EnginePresets.SimulatedReadRate = -1;
    }

    const uint32_t firstPacket = Offset(m->FrameIndex[0]);
    const uint32_t streamSize = Clamp32(streamEnd);
    if (fromMemory) {
        /* 12 */
        m->PreloadedData = const_cast<uint8_t *>(static_cast<const uint8_t *>(source)) + firstPacket;
    } else {
        /* 13 */
        m->ReadBufferSize = io->GetBufferSize(io, request);
        if (m->ReadBufferSize >= uint64_t(m->DataSize) * 9 / 10) {
            m->Flags |= Preload;
            flags |= Preload;
        }
        /* 14 */
        if (flags & Preload) {
            const uint64_t bytes = streamEnd - firstPacket;
            uint8_t *data = nullptr;
            if (bytes + kPacketSlack < 0xFFFFFFFFull) {
                m->MemoryUsed = Clamp32(m->MemoryUsed + ((bytes + kPacketSlack + 31) & ~uint64_t{31}));
                /* Zeroed: a short read leaves zeros, and the slack is zero. */
                data = static_cast<uint8_t *>(PlanCommitZeroed(uint32_t(bytes + kPacketSlack)));
            }
            if (!data) {
                state.Fail(ErrorOutOfMemory);
                AlignedFree(m->FrameBuffers[0]);
                AlignedFree(m);
                return nullptr;
            }
            io->SetBuffer(io, nullptr, 0, streamSize, simulatedRate);
            io->ReadFrame(io, 0, firstPacket, data, uint32_t(bytes));
            io->Close(io);
            io->ForegroundTime = 0;
            m->PreloadedData = data;
            m->ReadBufferSize = 0;
        } else {
            PlanRegister(reinterpret_cast<void **>(&m->FrameData), largestPacket + kPacketSlack);
            m->MemoryUsed =
                Clamp32(m->MemoryUsed + ((uint64_t(m->ReadBufferSize) + 31) & ~uint64_t{31}) + PlanTotal());
            m->ReadBuffer = static_cast<uint8_t *>(PlanCommitZeroed(m->ReadBufferSize));
            if (!m->ReadBuffer) {
                m->ReadBufferSize = 0;
                state.Fail(ErrorOutOfMemory);
                AlignedFree(m->FrameBuffers[0]);
                AlignedFree(m);
                return nullptr;
            }
            io->SetBuffer(io, m->ReadBufferSize ? m->ReadBuffer : nullptr, m->ReadBufferSize,
                          streamSize, simulatedRate);
        }
    }

    /* 15 */
    m->BlockMap[m->BlockCount] = 0;
    m->CurrentFrame = 0xFFFFFFFFu;
    m->LateThreshold = m->FrameRateNumerator
                           ? Clamp32(2000ull * m->FrameRateDenominator / m->FrameRateNumerator)
                           : 2000;
    m->DecodeVideo = 1;
    GotoFrame(m, 1);
    m->OpenTime = EngineClock() - openStart;

    /* 16 */
    uint32_t selected = 0;
    for (uint32_t i = 0; i < presetCount; i++) {
        for (uint32_t k = 0; k < tracks; k++) {
            if (m->TrackId[k] == EnginePresets.TrackIds[i]) {
                m->PlayingTracks[selected++] = k;
                break;
            }
        }
    }
    ResetTrackPreset();

    /* 17 */
    uint32_t kept = 0;
    for (uint32_t i = 0; i < selected; i++) {
        const uint32_t k = m->PlayingTracks[i];
        if (OpenTrack(m, kept, k))
            m->PlayingTracks[kept++] = k;
    }
    m->PlayingTrackCount = kept;

    /* 20, before any job exists so no worker sees the record change. */
    InstallInputLocks(io);

    /* 18 */
    if (m->PlayingTrackCount) {
        m->SoundRunning = 1;
        AttachSoundJob(m);
    }
    /* 19 */
    if (!(m->Flags & NoThreads) && !m->PreloadedData)
        AttachReadJob(m);

    /* 21: while the read worker holds the input, wait for it rather than
     * spinning on the refused idle reads. */
    if (!m->PreloadedData && !(m->Flags & NoInitialFill)) {
        for (uint32_t n; (n = io->Idle(io)) != 0;) {
            if (n == IOIdleLocked) {
                io->Lock(io);
                n = io->Idle(io);
                io->Unlock(io);
                if (!n)
                    break;
            }
        }
    }
    return m;
}
