/* Process-wide engine state shared by open, close and the presets: the
 * presets for the next open, the selected sound system and the open
 * failure message. Used on the caller's thread only. */
#ifndef VELK_ENGINE_ENGINE_STATE_H
#define VELK_ENGINE_ENGINE_STATE_H

#include <cstdint>

#include "velk/movie.h"

namespace velk {

struct Presets {
    int32_t FrameRateNumerator = -1; /* -1 = none */
    uint32_t FrameRateDenominator = 1;
    uint32_t TrackCount = 1;
    uint32_t TrackIds[MaxSoundTracks] = {0};
    int32_t ReadBufferSize = -1;
    int32_t SimulatedReadRate = -1;
    InputOpenFn InputOpen = nullptr;
};

extern Presets EnginePresets;

void ResetTrackPreset();

/* The selected back end's track-open function, null when none. */
OpenSoundTrackFn SelectedOpenSoundTrack();
/* Counts tracks ever opened (a sound system change is refused after one). */
void CountOpenedTrack();

void SetLastError(const char *message);
/* True when LastError holds a message (an input open function may leave one). */
bool HasLastError();

} // namespace velk

#endif
