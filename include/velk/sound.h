/* Sound back ends: the getters to give SetSoundSystem. Both play through
 * the process-wide audio device (SDL2; SDL_AUDIODRIVER chooses the driver,
 * e.g. pulseaudio, pipewire, alsa, disk or dummy).
 *
 *   SetSoundSystem(GetMixingSystem, NULL);   default: one looping 0.6 s buffer per track
 *   SetSoundSystem(GetWaveOutSystem, NULL);  queue of sixteen 1/16 s buffers per track
 *
 * Call it once, before opening any movie, on the thread that opens movies;
 * that is all a player needs: the engine opens, feeds, pauses and closes
 * each track's device itself. GetMixingSystem returns NULL when no audio
 * device can be opened; SetSoundSystem then keeps the previous choice (none
 * at start) and movies play without sound. Its parameter is a mixing
 * service device object to share, or NULL to let the back end create its
 * own. GetWaveOutSystem ignores its parameter and always succeeds; a track
 * whose device cannot be opened is then dropped at open. */
#ifndef VELK_SOUND_H
#define VELK_SOUND_H

#include "velk/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The buffered mixing back end; NULL when no audio device can be opened. */
OpenSoundTrackFn GetMixingSystem(void *device);
/* The wave-out back end; never fails. */
OpenSoundTrackFn GetWaveOutSystem(void *parameter);

#ifdef __cplusplus
}
#endif

#endif
