/* ShouldWait and ShouldSkipCopy: is the next frame due on the engine clock,
 * and is the current one so late that its copy is skipped. */
#include "engine/schedule_internal.h"
#include "velk/playback.h"

namespace {

/* Waiting time goes to read-ahead on the caller's thread. */
uint32_t Wait(Movie *movie) {
    velk::ReadAheadSlice(movie);
    return 1;
}

} // namespace

extern "C" uint32_t ShouldWait(Movie *movie) {
    using namespace velk;
    if (!movie) return 0;
    if (movie->FramesDecoded == 0 && !movie->Paused) return 0;
    if (movie->ReadError) return 0;
    if (!movie->WindowStart) StartTimingWindow(movie, EngineClock());
    FeedSound(movie);
    const uint32_t now = EngineClock();
    ChargeBlitTime(movie, now);
    NoteSlowestFrame(movie, now);
    if (movie->Paused) return Wait(movie);
    if (movie->PlayingTrackCount && !movie->SoundRunning && !movie->SoundRefused)
        return Wait(movie);
    if (movie->FrameRateNumerator == 0) return 0;

    const uint32_t due = FrameDueTime(movie);
    const uint32_t elapsed = now - movie->Lag - movie->WindowStart;
    if (static_cast<int32_t>(elapsed) < static_cast<int32_t>(due)) return Wait(movie);
    const uint32_t late = elapsed - due;
    if (late > movie->LateThreshold) {
        if (!movie->PlayingTrackCount) {
            StartTimingWindow(movie, now);
        } else {
            /* Worked off over about a second of frames: restarting the window
             * would take video off the sound's clock. */
            movie->Lag = late;
            movie->LagStep = static_cast<uint32_t>(uint64_t(late) * movie->FrameRateDenominator /
                                                   movie->FrameRateNumerator);
        }
    }
    if (movie->Lag < movie->LagStep)
        movie->Lag = 0;
    else
        movie->Lag -= movie->LagStep;
    return 0;
}

extern "C" uint32_t ShouldSkipCopy(Movie *movie, uint32_t copyFlags) {
    using namespace velk;
    if (!movie || !movie->PlayingTrackCount || !movie->FrameRateNumerator || movie->Paused)
        return CopyOnTime;
    const uint32_t now = EngineClock();
    if (!movie->WindowStart) StartTimingWindow(movie, now);
    const uint32_t due = FrameDueTime(movie);
    const uint32_t elapsed = now - movie->Lag - movie->WindowStart;
    if (elapsed < due) {
        movie->KeepBlockMap = 0;
        return CopyOnTime;
    }
    if (elapsed - due <= movie->LateThreshold) {
        movie->ConsecutiveSkips = 0;
        movie->KeepBlockMap = 0;
        return CopyOnTime;
    }
    /* Every copy that is made clears KeepBlockMap: it means "the last copy
     * was skipped", and a set value would also hide the copied frame's
     * rectangles from the blit. */
    if (++movie->ConsecutiveSkips > 3) {
        movie->ConsecutiveSkips = 0;
        movie->KeepBlockMap = 0;
        return CopyOnTime;
    }
    if ((movie->Flags | copyFlags) & NeverSkip) {
        movie->KeepBlockMap = 0;
        return CopyLate;
    }
    movie->SkippedBlits += 1;
    movie->KeepBlockMap = 1;
    return CopySkip;
}
