/* A sound back end for the fuzz targets that takes everything at once. Each
 * track's area is its own Private words, so tracks of movies fed from
 * different threads never share a buffer. Unit is the SubmitUnit the engine
 * feeds in. */
#ifndef VELK_FUZZ_SINK_SOUND_H
#define VELK_FUZZ_SINK_SOUND_H

#include <cstdint>
#include <cstring>

#include "velk/movie.h"

namespace velk::fuzz {

inline uint32_t SinkReady(AudioTrack *) {
    return 1;
}
inline uint32_t SinkGetBuffer(AudioTrack *t, void **area, uint32_t *size) {
    *area = t->Private;
    *size = sizeof t->Private;
    return 1;
}
inline uint32_t SinkSubmit(AudioTrack *, uint32_t) {
    return 1;
}
inline uint32_t SinkPause(AudioTrack *, uint32_t pause) {
    return pause;
}
inline uint32_t SinkSetOn(AudioTrack *, uint32_t on) {
    return on;
}
inline void SinkClose(AudioTrack *) {}

template <uint32_t Unit>
uint32_t OpenSinkTrack(AudioTrack *t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                       Movie *) {
    std::memset(t, 0, sizeof *t);
    t->SoundReady = SinkReady;
    t->SoundGetBuffer = SinkGetBuffer;
    t->SoundSubmit = SinkSubmit;
    t->SoundPause = SinkPause;
    t->SoundSetOn = SinkSetOn;
    t->SoundClose = SinkClose;
    t->SubmitUnit = Unit;
    t->DeviceRate = rate;
    t->DeviceBits = bits;
    t->DeviceChannels = channels;
    return 1;
}

/* The getter to give SetSoundSystem. */
template <uint32_t Unit>
OpenSoundTrackFn SinkSound(void *) {
    return OpenSinkTrack<Unit>;
}

} // namespace velk::fuzz

#endif
