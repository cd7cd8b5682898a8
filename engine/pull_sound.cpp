/* The pull back end: each track's device is a single-producer ring of 16-bit
 * PCM. The engine (under the movie's sound lock) is the producer; the
 * application's audio thread is the consumer. Positions are monotonic 64-bit
 * byte counts, so "empty the device" is a discard mark the consumer catches
 * up to, and the producer never writes over bytes the consumer may still be
 * reading. */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "velk/movie.h"
#include "velk/pull_sound.h"

namespace velk {
namespace {

// Carries samples from the engine to the application through callbacks that OpenPullTrack installs
// in the AudioTrack. The engine takes a region from PullGetBuffer, fills it and publishes it with
// PullSubmit; the application copies it out with PullSound. Only the producer stores Write and
// Discard and only the consumer stores Read, so the two sides need no lock between them. Nothing
// is handed out until StartThreshold bytes have been fed since the device was last switched.
struct PullTrack {
    uint8_t *Ring = nullptr;
    uint32_t Size = 0; /* ring bytes */
    uint32_t Chunk = 0;
    uint32_t FrameBytes = 0;
    uint32_t Rate = 0, Channels = 0;
    uint64_t StartThreshold = 0;
    std::atomic<uint64_t> Write{0}, Read{0}, Discard{0};
    uint64_t FedSinceOn = 0; /* producer only */
    std::atomic<uint32_t> Started{0}, Paused{0}, On{1};
    int32_t Volume = 32767, Pan = 32768; /* recorded; the application mixes */
};

uint32_t RoundUp(uint64_t value, uint32_t multiple) {
    return static_cast<uint32_t>((value + multiple - 1) / multiple * multiple);
}

PullTrack *StateOf(const AudioTrack *t) {
    return reinterpret_cast<PullTrack *>(t->Private[0]);
}

uint64_t FreeBytes(const PullTrack *s) {
    // Write is the producer's own, so relaxed is enough. The acquire on Read pairs with the
    // consumer's release, so freed bytes have been fully copied out before they are overwritten.
    return s->Size -
           (s->Write.load(std::memory_order_relaxed) - s->Read.load(std::memory_order_acquire));
}

uint32_t PullReady(AudioTrack *t) {
    PullTrack *s = StateOf(t);
    return s->On.load(std::memory_order_relaxed) && FreeBytes(s) >= s->Chunk;
}

uint32_t PullGetBuffer(AudioTrack *t, void **area, uint32_t *size) {
    PullTrack *s = StateOf(t);
    uint64_t freeBytes = FreeBytes(s);
    if (!s->On.load(std::memory_order_relaxed) || freeBytes == 0) return 0;
    // Only the contiguous part is offered. With a ring of 106496 bytes, offset 100000 and 10000
    // free, the caller gets 6496 bytes now and the rest from the ring's start after submitting.
    uint32_t offset = static_cast<uint32_t>(s->Write.load(std::memory_order_relaxed) % s->Size);
    *area = s->Ring + offset;
    *size = static_cast<uint32_t>(std::min<uint64_t>(freeBytes, s->Size - offset));
    return 1;
}

uint32_t PullSubmit(AudioTrack *t, uint32_t bytes) {
    PullTrack *s = StateOf(t);
    bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, FreeBytes(s)));
    // The release makes the samples already written to the ring visible to a consumer that loads
    // the new Write.
    s->Write.fetch_add(bytes, std::memory_order_release);
    s->FedSinceOn += bytes;
    if (s->FedSinceOn >= s->StartThreshold) s->Started.store(1, std::memory_order_release);
    return 1;
}

void PullSetVolume(AudioTrack *t, int32_t volume) {
    StateOf(t)->Volume = volume;
}
void PullSetPan(AudioTrack *t, int32_t pan) {
    StateOf(t)->Pan = pan;
}

uint32_t PullPause(AudioTrack *t, uint32_t pause) {
    // Queued samples stay in place, and PullReady ignores the pause, so feeding can go on until
    // the ring is full.
    StateOf(t)->Paused.store(pause ? 1 : 0, std::memory_order_release);
    return pause ? 1 : 0;
}

uint32_t PullSetOn(AudioTrack *t, uint32_t on) {
    PullTrack *s = StateOf(t);
    /* Both directions leave the device empty and waiting for its start
     * threshold again; the consumer skips what was queued. */
    s->Started.store(0, std::memory_order_release);
    // The space is not free yet: Read moves only when the consumer next calls in, so PullReady may
    // refuse until then.
    s->Discard.store(s->Write.load(std::memory_order_relaxed), std::memory_order_release);
    s->FedSinceOn = 0;
    s->On.store(on ? 1 : 0, std::memory_order_release);
    t->DeviceOn = on ? 1 : 0;
    return on ? 1 : 0;
}

void PullClose(AudioTrack *t) {
    PullTrack *s = StateOf(t);
    if (!s) return;
    AlignedFree(s->Ring);
    s->~PullTrack();
    AlignedFree(s);
    // Makes a second close return early and lets PullTrackOf yield null for this track.
    t->Private[0] = 0;
    t->DeviceOn = 0;
}

uint32_t OpenPullTrack(AudioTrack *t, uint32_t rate, uint32_t /*bits*/, uint32_t channels,
                       uint32_t /*openFlags*/, Movie *movie) {
    // Cleared before any check, so a failed open leaves no callbacks or state pointer behind.
    std::memset(t, 0, sizeof *t);
    if (rate == 0 || (channels != 1 && channels != 2)) return 0;
    void *block = AlignedAlloc(sizeof(PullTrack));
    if (!block) return 0;
    PullTrack *s = new (block) PullTrack;
    /* Always 16-bit: the application gets the decoder's own samples. */
    uint64_t bps = uint64_t(rate) * 2 * channels;
    s->Rate = rate;
    s->Channels = channels;
    s->FrameBytes = 2 * channels;
    // 600 ms of sound, and 50 ms for Chunk. At 44100 Hz stereo that is 105840 rounded up to
    // 106496, and 8820 up to 8960. Both are multiples of the frame size, so a sample frame never
    // straddles the ring's end.
    s->Size = RoundUp(bps * 600 / 1000, 1024);
    s->Chunk = RoundUp(bps * 50 / 1000, 256);
    uint64_t total = s->Chunk;
    if (movie && movie->FrameRateNumerator && movie->FrameRateDenominator)
        total = bps * movie->FrameCount * movie->FrameRateDenominator / movie->FrameRateNumerator;
    // A movie with less sound than the ring holds must still start: 5 frames at 25 per second need
    // 35280 bytes in the example above. Without a known frame rate, one Chunk is enough.
    s->StartThreshold = std::min<uint64_t>(s->Size, total);
    s->Ring = static_cast<uint8_t *>(AlignedAlloc(s->Size));
    if (!s->Ring) {
        s->~PullTrack();
        AlignedFree(s);
        return 0;
    }
    t->Private[0] = reinterpret_cast<uintptr_t>(s);
    t->SoundReady = PullReady;
    t->SoundGetBuffer = PullGetBuffer;
    t->SoundSubmit = PullSubmit;
    t->SoundSetVolume = PullSetVolume;
    t->SoundSetPan = PullSetPan;
    t->SoundPause = PullPause;
    t->SoundSetOn = PullSetOn;
    t->SoundClose = PullClose;
    t->SubmitUnit = s->Chunk;
    t->DeviceOn = 1;
    t->DeviceRate = rate;
    t->DeviceBits = 16;
    t->DeviceChannels = channels;
    return 1;
}

/* Consumer side: skips what a restart discarded, giving its space back to
 * the producer. */
uint64_t CatchUp(PullTrack *s) {
    uint64_t read = s->Read.load(std::memory_order_relaxed);
    uint64_t discard = s->Discard.load(std::memory_order_acquire);
    if (read >= discard) return read;
    s->Read.store(discard, std::memory_order_release);
    return discard;
}

PullTrack *PullTrackOf(Movie *movie, uint32_t track) {
    if (!movie || !movie->Tracks || track >= movie->PlayingTrackCount) return nullptr;
    AudioTrack *t = &movie->Tracks[track];
    // The callback identifies tracks opened by this back end; another one's Private[0] must not be
    // cast. The index counts played tracks, not the file's.
    if (t->SoundReady != PullReady) return nullptr;
    return StateOf(t);
}

} // namespace
} // namespace velk

extern "C" OpenSoundTrackFn GetPullSystem(void * /*parameter*/) {
    return velk::OpenPullTrack;
}

extern "C" uint32_t PullTrackFormat(Movie *movie, uint32_t track, uint32_t *rate,
                                    uint32_t *channels) {
    velk::PullTrack *s = velk::PullTrackOf(movie, track);
    if (!s) return 0;
    if (rate) *rate = s->Rate;
    if (channels) *channels = s->Channels;
    return 1;
}

extern "C" uint32_t PullSoundAvailable(Movie *movie, uint32_t track) {
    using namespace velk;
    PullTrack *s = PullTrackOf(movie, track);
    if (!s) return 0;
    // Moves Read, so this call belongs on the consumer's thread too. It comes before the state
    // checks so that a stopped or paused track still returns discarded space, which the producer
    // may need to reach the start threshold.
    uint64_t read = CatchUp(s);
    if (!s->On.load(std::memory_order_acquire) || s->Paused.load(std::memory_order_acquire) ||
        !s->Started.load(std::memory_order_acquire))
        return 0;
    return static_cast<uint32_t>((s->Write.load(std::memory_order_acquire) - read) / s->FrameBytes);
}

extern "C" uint32_t PullSound(Movie *movie, uint32_t track, int16_t *buffer, uint32_t frames) {
    using namespace velk;
    PullTrack *s = PullTrackOf(movie, track);
    if (!buffer) return 0;
    if (!s) {
        /* Unknown layout: without a track there is no channel count, so
         * nothing is written. */
        return 0;
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(buffer);
    uint64_t want = uint64_t(frames) * s->FrameBytes;
    uint64_t read = CatchUp(s);
    uint64_t n = 0;
    if (s->On.load(std::memory_order_acquire) && !s->Paused.load(std::memory_order_acquire) &&
        s->Started.load(std::memory_order_acquire)) {
        uint64_t avail = s->Write.load(std::memory_order_acquire) - read;
        // Whole frames only: with 4-byte frames, 4098 available bytes give 4096.
        n = std::min(avail, want) / s->FrameBytes * s->FrameBytes;
        uint32_t offset = static_cast<uint32_t>(read % s->Size);
        uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(n, s->Size - offset));
        std::memcpy(out, s->Ring + offset, first);
        // The part that wrapped, zero bytes long if none did. From offset 106000 in a 106496-byte
        // ring, 1000 bytes split into 496 and 504.
        std::memcpy(out + first, s->Ring, n - first);
        // Must follow both copies, since it lets the producer reuse those bytes.
        s->Read.store(read + n, std::memory_order_release);
        // Set only while running, so silence from a pause or a pending start is no underrun.
        // Atomic because NextFrame swaps the flag back to 0 on the engine's side.
        if (n < want) std::atomic_ref<uint32_t>(movie->Tracks[track].Underrun).store(1);
    }
    // Whatever could not be supplied becomes silence, but the returned count covers real frames
    // only.
    std::memset(out + n, 0, want - n);
    return static_cast<uint32_t>(n / s->FrameBytes);
}
