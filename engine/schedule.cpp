/* DecodeFrame: the current frame's audio packets into the track rings, its
 * video packet into the other frame buffer, with the time accounts and the
 * history arrays the statistics read. */
#include <cstring>
#include <thread>

#include "engine/schedule_decoders.h"
#include "engine/schedule_internal.h"
#include "engine/worker.h"
#include "velk/playback.h"

namespace velk {
namespace {

const FrameDecoders RealDecoders = {&DecodeVideoFrame, &DecodeAudioBlock};
FrameDecoders Active = RealDecoders;

uint32_t ReadLe32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* Appends a block of samples to the ring; when it does not fit, the oldest
 * samples make room. A block larger than the whole ring keeps only its
 * newest RingSize bytes. */
void PutInRing(AudioTrack *t, const uint8_t *samples, uint32_t bytes) {
    if (bytes > t->RingSize) {
        samples += bytes - t->RingSize;
        bytes = t->RingSize;
    }
    uint32_t room = t->RingSize - t->RingFill;
    if (bytes > room) {
        uint32_t excess = bytes - room;
        uint32_t offset = static_cast<uint32_t>(t->ReadPos - t->Ring) + excess;
        if (offset >= t->RingSize) offset -= t->RingSize;
        t->ReadPos = t->Ring + offset;
        t->RingFill -= excess;
    }
    t->RingFill += bytes;
    uint32_t offset = static_cast<uint32_t>(t->WritePos - t->Ring);
    uint32_t first = t->RingSize - offset;
    if (first > bytes) first = bytes;
    std::memcpy(t->WritePos, samples, first);
    std::memcpy(t->Ring, samples + first, bytes - first);
    offset += bytes;
    if (offset >= t->RingSize) offset -= t->RingSize;
    t->WritePos = t->Ring + offset;
}

/* Decodes DecodedBytes of samples from one audio packet [packet, end).
 * Decoding stops once a block reaches the packet's end, so a damaged
 * DecodedBytes cannot make it run on past the packet. */
void DecodeAudioPacket(Movie *movie, AudioTrack *t, const uint8_t *packet, const uint8_t *end) {
    if (end - packet < 4) {
        movie->AudioDamage |= DamagePastPacket; // no room for DecodedBytes
        return;
    }
    if (!t->Decoder || !t->Ring || t->RingSize == 0) return;
    auto *decoder = static_cast<AudioDecoder *>(t->Decoder);
    decoder->Damage = 0;
    uint32_t remaining = ReadLe32(packet);
    const uint8_t *block = packet + 4;
    while (remaining > 0 && block < end) {
        const int16_t *samples = nullptr;
        uint32_t bytes = 0;
        const uint8_t *blockEnd = end;
        Active.Audio(decoder, block, end, &samples, &bytes, &blockEnd);
        if (bytes == 0 || !samples) break;
        if (bytes > remaining) bytes = remaining;
        remaining -= bytes;
        PutInRing(t, reinterpret_cast<const uint8_t *>(samples), bytes);
        if (blockEnd <= block) break;
        block = blockEnd;
    }
    // A packet that ends before its DecodedBytes were made was cut short.
    if (remaining > 0) decoder->Damage |= DamagePastPacket;
    movie->AudioDamage |= decoder->Damage;
}

/* The played-track slot of file track k, or -1. */
int PlayedSlot(const Movie *movie, uint32_t k) {
    for (uint32_t j = 0; j < movie->PlayingTrackCount; ++j)
        if (movie->PlayingTracks[j] == k) return static_cast<int>(j);
    return -1;
}

/* Walks the audio packets, decoding the played ones; returns where the
 * video packet starts. A size word that points past the frame packet ends
 * the walk, leaving an empty video packet. */
const uint8_t *DecodeAudioPackets(Movie *movie, const uint8_t *p, const uint8_t *end) {
    bool locked = false;
    for (uint32_t k = 0; k < movie->AudioTrackCount; ++k) {
        if (end - p < 4) {
            movie->AudioDamage |= DamagePastPacket;
            p = end;
            break;
        }
        uint32_t size = ReadLe32(p);
        p += 4;
        if (size > static_cast<uint64_t>(end - p)) {
            movie->AudioDamage |= DamagePastPacket;
            p = end;
            break;
        }
        int slot = size ? PlayedSlot(movie, k) : -1;
        if (slot >= 0) {
            if (!locked) {
                LockJob(&movie->SoundJob);
                locked = true;
            }
            DecodeAudioPacket(movie, &movie->Tracks[slot], p, p + size);
        }
        p += size;
    }
    if (locked) UnlockJob(&movie->SoundJob);
    return p;
}

/* Tops up the read ring before decoding when it is below 75%, without ever
 * waiting for the read worker. */
void ForegroundReadAhead(Movie *movie) {
    IODriver *io = &movie->Input;
    if (movie->PreloadedData || LoadShared(io->Reading) || ReadFillPercent(io) >= 75) return;
    if (TryLockJob(&io->ReadJob)) {
        if (io->Idle) io->Idle(io);
        UnlockJob(&io->ReadJob);
    } else if (!(movie->Flags & NoThreads)) {
        std::this_thread::yield();
    }
}

void RecordHistories(Movie *movie) {
    const IODriver *io = &movie->Input;
    const uint32_t values[HistoryArrayCount] = {movie->DecodeStart,
                                                movie->AudioTime,
                                                movie->VideoTime,
                                                movie->BlitTime,
                                                LoadShared(io->ForegroundTime),
                                                LoadShared(io->IdleReadTime),
                                                LoadShared(io->BackgroundReadTime)};
    for (uint32_t a = 0; a < HistoryArrayCount; ++a) {
        uint32_t *h = movie->History[a];
        if (!h || movie->HistoryLength == 0) continue;
        std::memmove(h + 1, h, size_t(movie->HistoryLength - 1) * sizeof(uint32_t));
        h[0] = values[a];
    }
}

} // namespace

const FrameDecoders &ActiveFrameDecoders() {
    return Active;
}

void SetFrameDecoders(const FrameDecoders *decoders) {
    Active = decoders ? *decoders : RealDecoders;
}

} // namespace velk

extern "C" uint32_t DecodeFrame(Movie *movie) {
    using namespace velk;
    if (!movie || movie->LastDecodedFrame == movie->CurrentFrame) return 0;
    if (movie->ResyncRequested) {
        movie->ResyncRequested = 0;
        /* A refused restart is retried here too. */
        if (movie->SoundRunning || movie->SoundRefused) {
            SetSoundRunning(movie, 0);
            SetSoundRunning(movie, 1);
        }
        movie->WindowStart = 0;
        movie->Lag = 0;
    }
    IODriver *io = &movie->Input;
    StoreShared(io->Busy, 1);
    movie->DecodeStart = EngineClock();
    RecordHistories(movie);
    if (movie->PlaybackStart == 0) {
        /* Entry 1 exists only when a second's history holds two frames. */
        if (movie->HistoryLength > 1 && movie->History[HistoryClock] && movie->FileRateNumerator)
            movie->History[HistoryClock][1] =
                movie->DecodeStart -
                static_cast<uint32_t>(uint64_t(1000) * movie->FileRateDenominator /
                                      movie->FileRateNumerator);
        StoreShared(io->IdleReadTime, 0);
        StoreShared(io->BackgroundReadTime, 0);
        movie->PlaybackStart = movie->DecodeStart;
    } else {
        FeedSound(movie);
    }
    movie->SlowStart = movie->DecodeStart;
    if (LoadShared(io->ReadError)) movie->ReadError = 1;
    if (movie->ReadError) {
        StoreShared(io->Busy, 0);
        return 1;
    }

    const uint8_t *packet = movie->FrameData;
    const uint8_t *end = packet ? packet + movie->FrameDataSize : packet;
    movie->AudioDamage = 0;
    const uint8_t *video = packet ? DecodeAudioPackets(movie, packet, end) : packet;
    const uint32_t t1 = EngineClock();

    if (!movie->KeepBlockMap && movie->BlockMap) std::memset(movie->BlockMap, 0, movie->BlockCount);
    ForegroundReadAhead(movie);
    const uint32_t cur = movie->CurrentBuffer & 1;
    const uint32_t frame = movie->CurrentFrame;
    const uint32_t key = (frame >= 1 && frame - 1 <= movie->IndexEntryCount && movie->FrameIndex)
                             ? movie->FrameIndex[frame - 1] & KeyFrameBit
                             : 0;
    movie->VideoDamage = 0;
    if (video) {
        VideoFrameParams v;
        v.LumaPitch = movie->LumaPitch;
        v.LumaRows = movie->LumaRows;
        v.Width = movie->FileWidth;
        v.Height = movie->FileHeight;
        v.NewPlanes = movie->FrameBuffers[1 - cur];
        v.PreviousPlanes = movie->FrameBuffers[cur];
        v.NewAlpha = movie->AlphaBuffers[1 - cur];
        v.PreviousAlpha = movie->AlphaBuffers[cur];
        v.BlockMap = movie->BlockMap;
        v.Packet = video;
        v.PacketSize = static_cast<uint32_t>(end - video);
        v.KeyFrame = key;
        v.BundleBuffers = movie->BundleBuffers;
        v.OpenFlags = movie->Flags;
        v.HeaderFlags = movie->HeaderFlags;
        movie->VideoDamage = Active.Video(v);
    }
    if (movie->VideoDamage || movie->AudioDamage) movie->DamagedFrames += 1;
    movie->CurrentBuffer = 1 - cur;

    FeedSound(movie);
    movie->FramesDecoded += 1;
    movie->DirtyRectCount = -1;
    if (!movie->WindowStart) StartTimingWindow(movie, EngineClock());
    const uint32_t t2 = EngineClock();
    movie->DecodeEnd = t2;
    movie->AudioTime += t1 - movie->DecodeStart;
    movie->VideoTime += t2 - t1;
    movie->LastDecodedFrame = movie->LastFrame = movie->CurrentFrame;
    StoreShared(io->Busy, 0);
    return 0;
}
