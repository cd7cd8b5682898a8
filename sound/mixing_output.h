/* The buffered mixing back end: one looping mixing-service buffer of 0.6 s
 * per track, written ahead of its play cursor; a starved buffer is covered
 * with silence and reported through Underrun. GetMixingSystem (velk/sound.h)
 * selects it. The per-track state below lives in the AudioTrack's private
 * words; it is exposed for tests.
 *
 * Threads: slots 1-3 run from FeedSound (never concurrently for one track);
 * open, close and the getter on the thread that opens and closes movies.
 * The process-wide device object is reference-counted. */
#ifndef VELK_SOUND_MIXING_OUTPUT_H
#define VELK_SOUND_MIXING_OUTPUT_H

#include <cstdint>

#include "platform/mixing_service.h"
#include "velk/movie.h"

namespace velk::sound {

constexpr uint32_t kMaxListEntries = 8;

struct MixingTrack {
    platform::MixBuffer *LoopBuffer;
    uint32_t LoopBufferSize;
    uint32_t ChunkSize;
    uint32_t Rate, Bits, Channels;
    int32_t TrackVolume;
    int32_t TrackPan;
    uint32_t Started;
    uint32_t TrackPaused;
    uint32_t WritePosition;
    uint32_t Writable;
    uint32_t InitialFill;
    uint32_t LastWriteCursor, LastPlayCursor;
    uint32_t StarveLimit;
    uint32_t LastPositionTime;
    uint32_t StallLimit;
    void *LockedArea1;
    uint32_t LockedSize1;
    void *LockedArea2;
    uint32_t LockedSize2;
    uint32_t ListCount;
    uint32_t ListValues[kMaxListEntries];
    uint32_t LevelCount;
    uint32_t LevelValues[kMaxListEntries];
    int32_t ListLevels[kMaxListEntries]; /* hundredths of a decibel */
    uint64_t TotalSoundBytes;
};
static_assert(sizeof(MixingTrack) <= sizeof(((AudioTrack *)nullptr)->Private));

inline MixingTrack *MixingState(AudioTrack *track) {
    return reinterpret_cast<MixingTrack *>(track->Private);
}

/* The level formulas: volume 0 … 32767 and pan 0 … 65536 to the service's
 * hundredths of a decibel. */
int32_t MixingVolume(int32_t trackVolume);
int32_t MixingPan(int32_t trackPan);
/* The mixing back end's device object, and its number of users. */
platform::MixDevice *MixingDevice();
uint32_t MixingDeviceUsers();

} // namespace velk::sound

#endif
