/* NextFrame: underrun recovery, then the next frame's packet. */
#include "engine/schedule_internal.h"
#include "engine/worker.h"
#include "velk/playback.h"

namespace {

/* Restarts every device from empty after a refill of the read ring. Both
 * locks are taken at once, so neither is held while waiting for the other. */
void RecoverFromUnderrun(Movie *movie) {
    using namespace velk;
    movie->SoundSkips += 1;
    LockJobsBoth(&movie->SoundJob, &movie->Input.ReadJob);
    SetSoundRunning(movie, 0);
    IODriver *io = &movie->Input;
    if (io->Idle) {
        /* IOIdleLocked cannot come from a lock we hold; it means the driver
         * can make no progress. */
        while (ReadFillPercent(io) < 90) {
            uint32_t got = io->Idle(io);
            if (got == 0 || got == IOIdleLocked) break;
        }
    }
    movie->WindowStart = 0;
    movie->Lag = 0;
    SetSoundRunning(movie, 1);
    UnlockJob(&movie->Input.ReadJob);
    UnlockJob(&movie->SoundJob);
}

} // namespace

extern "C" void NextFrame(Movie *movie) {
    using namespace velk;
    if (!movie) return;
    if (movie->PlayingTrackCount && movie->Tracks) {
        bool recover = false;
        for (uint32_t i = 0; i < movie->PlayingTrackCount; ++i) {
            AudioTrack *t = &movie->Tracks[i];
            if (ExchangeShared(t->Underrun, 0) && movie->CurrentFrame > 1 &&
                movie->CurrentFrame <= t->LastFullFrame)
                recover = true;
        }
        if (recover) RecoverFromUnderrun(movie);
    }
    StoreShared(movie->Input.Busy, 1);
    FeedSound(movie);
    ChargeBlitTime(movie, EngineClock());
    GotoFrame(movie, movie->CurrentFrame >= movie->FrameCount ? 1 : movie->CurrentFrame + 1);
    StoreShared(movie->Input.Busy, 0);
}
