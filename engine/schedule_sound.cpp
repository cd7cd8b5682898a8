/* Starting, stopping and pausing the played tracks' devices, and the
 * silence that primes a restarted ring. */
#include <cstring>

#include "engine/schedule_internal.h"
#include "engine/worker.h"
#include "velk/playback.h"

namespace velk {

uint32_t PrimeWithSilence(AudioTrack *t) {
    if (!t->Ring || t->RingFill >= t->PrefillBytes) return 0;
    uint32_t bytes = t->PrefillBytes - t->RingFill;
    if (bytes > t->RingSize - t->RingFill) bytes = t->RingSize - t->RingFill;
    uint32_t offset = static_cast<uint32_t>(t->ReadPos - t->Ring);
    /* The silence ends at ReadPos: [offset - bytes, offset), wrapping below Ring. */
    if (bytes <= offset) {
        std::memset(t->Ring + offset - bytes, 0, bytes);
        offset -= bytes;
    } else {
        uint32_t low = offset;
        std::memset(t->Ring, 0, low);
        std::memset(t->RingEnd - (bytes - low), 0, bytes - low);
        offset = t->RingSize - (bytes - low);
    }
    t->ReadPos = t->Ring + offset;
    t->RingFill += bytes;
    uint64_t bytesPerSecond = uint64_t(t->DeviceRate) * t->DeviceBits * t->DeviceChannels / 8;
    return bytesPerSecond ? static_cast<uint32_t>(uint64_t(bytes) * 1000 / bytesPerSecond) : 0;
}

} // namespace velk

extern "C" uint32_t SetSoundRunning(Movie *movie, uint32_t on) {
    using namespace velk;
    if (!movie || movie->PlayingTrackCount == 0 || !movie->Tracks) return 0;
    uint32_t result = 0;
    bool locked = false, asked = false;
    /* Judged against the state at entry so that a stop empties every
     * track's ring, not only the first one's. */
    const uint32_t wasRunning = movie->SoundRunning;
    /* Frame 1 about to be decoded brings its own pre-roll. */
    const bool prime = !(movie->CurrentFrame == 1 && movie->LastDecodedFrame != 1);
    for (uint32_t i = 0; i < movie->PlayingTrackCount; ++i) {
        AudioTrack *t = &movie->Tracks[i];
        if (!t->SoundSetOn) continue;
        if (!locked) {
            LockJob(&movie->SoundJob);
            locked = true;
        }
        asked = true;
        if (t->SoundSetOn(t, on != 0)) {
            result = 1;
            if (!movie->SoundRunning) {
                movie->SoundRunning = 1;
                movie->WindowStart = 0;
                movie->Lag = 0;
            }
        } else if (wasRunning) {
            t->WritePos = t->ReadPos = t->Ring;
            t->RingFill = 0;
            if (prime) PrimeWithSilence(t);
            movie->SoundRunning = 0;
        }
    }
    if (asked) movie->SoundRefused = (on && !result) ? 1 : 0;
    if (locked) UnlockJob(&movie->SoundJob);
    return result;
}

extern "C" uint32_t PauseMovie(Movie *movie, uint32_t on) {
    using namespace velk;
    if (!movie) return 0;
    uint32_t now = EngineClock();
    ChargeBlitTime(movie, now);
    NoteSlowestFrame(movie, now);
    const uint32_t paused = on ? 1 : 0;
    if (!paused && movie->Paused) {
        movie->WindowStart = 0;
        movie->Lag = 0;
    }
    movie->Paused = paused;
    if (movie->PlayingTrackCount && movie->Tracks) {
        /* Serialised with the worker's feeding so a back end needs no lock
         * of its own for its paused state. */
        LockJob(&movie->SoundJob);
        for (uint32_t i = 0; i < movie->PlayingTrackCount; ++i) {
            AudioTrack *t = &movie->Tracks[i];
            if (t->SoundPause) t->SoundPause(t, paused);
        }
        UnlockJob(&movie->SoundJob);
        if (movie->FramesDecoded) FeedSound(movie);
    }
    return movie->Paused;
}
