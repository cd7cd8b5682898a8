/* FeedSound: moves ring bytes into every played track's device while the
 * device takes data. Runs on the caller's thread and on the sound worker,
 * serialised by the sound job's lock, which it only tries. */
#include <cstring>

#include "engine/schedule_internal.h"
#include "engine/worker.h"
#include "velk/playback.h"

namespace velk {
namespace {

/* Copies n ring bytes from ReadPos to out, wrapping at RingEnd. */
void CopyFromRing(const AudioTrack *t, uint8_t *out, uint32_t n) {
    const uint8_t *pos = t->ReadPos;
    uint32_t first = static_cast<uint32_t>(t->RingEnd - pos);
    if (first > n) first = n;
    std::memcpy(out, pos, first);
    std::memcpy(out + first, t->Ring, n - first);
}

/* Writes one unsigned 8-bit sample (high byte + 128) per 16-bit ring sample;
 * reads `samples` samples from ReadPos. A sample may straddle RingEnd when
 * ReadPos is odd (only after damaged packets). */
void ConvertFromRing(const AudioTrack *t, uint8_t *out, uint32_t samples) {
    const uint8_t *pos = t->ReadPos;
    while (samples) {
        uint32_t contiguous = static_cast<uint32_t>(t->RingEnd - pos);
        if (contiguous >= 2) {
            uint32_t run = contiguous / 2;
            if (run > samples) run = samples;
            for (uint32_t i = 0; i < run; ++i) out[i] = static_cast<uint8_t>(pos[2 * i + 1] + 128);
            out += run;
            samples -= run;
            pos += 2 * run;
            if (pos == t->RingEnd) pos = t->Ring;
        } else {
            *out++ = static_cast<uint8_t>(t->Ring[0] + 128);
            --samples;
            pos = t->Ring + 1;
        }
    }
}

void FeedTrack(AudioTrack *t, bool beforeLastSecond) {
    if (!t->SoundReady || !t->SoundGetBuffer || !t->Ring || t->RingSize == 0) return;
    while (t->SoundReady(t)) {
        uint32_t fill = t->RingFill;
        if (fill == 0 || (beforeLastSecond && fill <= t->SubmitUnit)) return;
        void *area = nullptr;
        uint32_t size = 0;
        if (!t->SoundGetBuffer(t, &area, &size) || !area) return;
        uint64_t want = t->Convert8 ? uint64_t(size) * 2 : size;
        uint32_t n = want < fill ? static_cast<uint32_t>(want) : fill;
        if (beforeLastSecond) n &= t->Convert8 ? t->SubmitAlignMask << 1 : t->SubmitAlignMask;
        /* Nothing to give: submitting 0 bytes would leave the device ready
         * and this loop spinning. */
        if (n == 0) return;
        uint8_t *out = static_cast<uint8_t *>(area);
        uint32_t submitted = n;
        if (t->Convert8) {
            submitted = n / 2;
            ConvertFromRing(t, out, submitted);
        } else {
            CopyFromRing(t, out, n);
        }
        uint32_t offset = static_cast<uint32_t>(t->ReadPos - t->Ring) + n;
        if (offset >= t->RingSize) offset -= t->RingSize;
        t->ReadPos = t->Ring + offset;
        t->RingFill = fill - n;
        if (t->SoundSubmit) t->SoundSubmit(t, submitted);
    }
}

} // namespace
} // namespace velk

extern "C" void FeedSound(Movie *movie) {
    using namespace velk;
    if (!movie || movie->PlayingTrackCount == 0 || !movie->Tracks) return;
    if (!movie->Tracks[movie->PlayingTrackCount - 1].SoundReady) return;
    if (!TryLockJob(&movie->SoundJob)) return;
    uint32_t frame = LoadShared(movie->CurrentFrame);
    for (uint32_t i = 0; i < movie->PlayingTrackCount; ++i) {
        AudioTrack *t = &movie->Tracks[i];
        FeedTrack(t, frame <= t->LastFullFrame);
    }
    UnlockJob(&movie->SoundJob);
}
