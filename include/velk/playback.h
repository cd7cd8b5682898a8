/* Playback cycle: decode the current frame, decide whether the next one is
 * due on the engine clock, advance, pause and resume, keep the played audio
 * tracks' devices fed, and decide whether a late frame's copy is skipped.
 *
 * The caller drives the cycle on one thread: whenever ShouldWait returns 0 it
 * calls DecodeFrame, copies the frame out (frame conversion asks
 * ShouldSkipCopy), shows it and calls NextFrame. FeedSound also runs on the
 * sound worker. Every operation accepts a null movie and then does nothing. */
#ifndef VELK_PLAYBACK_H
#define VELK_PLAYBACK_H

#include <stdint.h>

#include "velk/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes CurrentFrame's audio into the track rings and its video into the
 * other frame buffer, then makes that buffer current. Does nothing while
 * the frame is already decoded. 0, or 1 after a read error (nothing is then
 * decoded). */
uint32_t DecodeFrame(Movie *movie);

/* 1 = keep waiting (the time is used for read-ahead), 0 = decode the next
 * frame now. The first frame, a movie with numerator 0 and a movie with a
 * read error never wait. */
uint32_t ShouldWait(Movie *movie);

/* Recovers from a sound underrun if a device reported one, then loads the
 * next frame's packet; after the last frame, frame 1. */
void NextFrame(Movie *movie);

/* Pauses (on != 0) or resumes video timing and every played track's
 * device; resuming restarts the timing window. Returns the new state. */
uint32_t PauseMovie(Movie *movie, uint32_t on);

/* Moves decoded samples from the track rings into the devices that take
 * data now. Never waits: gives up when another thread is feeding. */
void FeedSound(Movie *movie);

/* Stops (on = 0) or restarts every played track's device; a stop empties the
 * rings and primes them with silence. 1 if a device reports running.
 * When a restart is refused by every device, video plays on without sound
 * (ShouldWait no longer holds frames for it) until a later restart works. */
uint32_t SetSoundRunning(Movie *movie, uint32_t on);

/* Results of ShouldSkipCopy. */
#define CopyOnTime 0u /* copy: the frame is on time (or a forced copy after three skips) */
#define CopySkip 1u   /* skip the copy: nothing is copied or shown */
#define CopyLate 2u   /* copy although late, because of NeverSkip */

/* Asked by frame conversion before each copy. copyFlags: the copy's
 * CopyFlags (NeverSkip there counts as in the movie's Flags). Returns
 * CopyOnTime, CopySkip or CopyLate. At most three copies are skipped in a
 * row, and only while audio tracks play at a non-zero rate, unpaused. */
uint32_t ShouldSkipCopy(Movie *movie, uint32_t copyFlags);

#ifdef __cplusplus
}
#endif

#endif
