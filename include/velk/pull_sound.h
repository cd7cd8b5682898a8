/* Pull sound: a sound back end that opens no device. The application takes
 * each played track's PCM from its own audio thread (its mixer, an SDL audio
 * callback, OpenAL streaming) with PullSound, and the engine paces, skips and
 * recovers from underruns exactly as with a device.
 *
 *   SetSoundSystem(GetPullSystem, NULL);   before OpenMovie
 *   PullSound(movie, 0, pcm, frames);       from the audio thread
 *
 * Format: 16-bit signed native-endian PCM at the track's own rate and
 * channel count (interleaved left, right); PullTrackFormat tells them.
 * Each track buffers about 600 ms of sound, fed by the engine 50 ms at a
 * time; sound starts once that buffer (or the whole movie's sound, if
 * shorter) has been fed, so the latency from a frame's decoding to its sound
 * being pulled is about 600 ms plus the engine's own 750 ms prefill.
 *
 * Threads: PullSound and PullTrackFormat may run on any one thread per track
 * at a time, concurrently with every engine call except CloseMovie; they
 * never block and never allocate. Stop pulling before CloseMovie.
 * Pulling too slowly: the track's buffer stays full, the engine keeps
 * decoding into its own ring and overwrites its oldest samples when that
 * overflows, so sound falls behind the video. Pulling too fast: a pull that
 * finds too little sound while playing is an underrun; the rest of the
 * buffer is filled with silence, the engine counts a sound skip and restarts
 * the track, which then starts again once its buffer has been fed. */
#ifndef VELK_PULL_SOUND_H
#define VELK_PULL_SOUND_H

#include <stdint.h>

#include "velk/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The getter for SetSoundSystem; the parameter is unused. Never fails. */
OpenSoundTrackFn GetPullSystem(void *parameter);

/* Writes frames sample frames of the played track `track` (from 0 to
 * PlayingTrackCount minus 1) into buffer (frames x channels 16-bit samples).
 * Returns the frames of movie sound delivered; the rest of the buffer is
 * silence. 0 while the track is paused, stopped or not yet started, for a
 * track that is not a pull track, and for a null movie or buffer. */
uint32_t PullSound(Movie *movie, uint32_t track, int16_t *buffer, uint32_t frames);

/* Sample frames a PullSound of the track would deliver now: what is queued
 * while the track plays, 0 while it is paused, stopped or not yet started.
 * For applications that queue buffers (OpenAL streaming) instead of filling
 * a callback's fixed size. */
uint32_t PullSoundAvailable(Movie *movie, uint32_t track);

/* The rate and channel count of a pull track; 0 when it is not one. */
uint32_t PullTrackFormat(Movie *movie, uint32_t track, uint32_t *rate, uint32_t *channels);

#ifdef __cplusplus
}
#endif

#endif
