/* The wave-out back end: each track opens its own wave-out device with
 * sixteen buffers of 1/16 s, polled through their done flags; sound is held
 * back until half a second is queued, and when all sixteen have played the
 * track reports an underrun and holds back again. GetWaveOutSystem
 * (velk/sound.h) selects it. The per-track state lives in the AudioTrack's
 * private words; it is exposed for tests.
 *
 * Threads: slots 1-3 from FeedSound (never concurrently for one track), the
 * rest from the engine under its rules; no lock and no thread of its own. */
#ifndef VELK_SOUND_WAVE_OUT_OUTPUT_H
#define VELK_SOUND_WAVE_OUT_OUTPUT_H

#include <cstdint>

#include "platform/wave_out.h"
#include "velk/movie.h"

namespace velk::sound {

constexpr int32_t kWaveBuffers = 16;

struct WaveOutTrack {
    uint32_t TrackVolume;
    uint32_t TrackPan;
    uint32_t Playing;
    uint32_t TrackPaused;
    int32_t SelectedBuffer;
    int32_t LastSubmitted;
    uint32_t QueuedBytes;
    uint32_t StartThreshold;
    uint64_t TotalSoundBytes;
    uint32_t WaveBufferSize;
    platform::WaveOut *WaveHandle;
    platform::WaveHeader **HeaderList;
    uint8_t *WaveMemory;
    const Movie *Owner; /* for the start at the movie's end */
};
static_assert(sizeof(WaveOutTrack) <= sizeof(((AudioTrack *)nullptr)->Private));

inline WaveOutTrack *WaveOutState(AudioTrack *track) {
    return reinterpret_cast<WaveOutTrack *>(track->Private);
}

/* The device level word (left low, right high) of a volume and pan. */
uint32_t WaveOutLevels(uint32_t trackVolume, uint32_t trackPan);

} // namespace velk::sound

#endif
