/* The five presets for the next open, the sound system selection and
 * LastError. */
#include <cstring>

#include "engine/engine_state.h"

namespace velk {

// Process-wide settings that the C setters overwrite with plain stores, no lock and no range check
// except on the track count. The sound system is kept as the getter and the open function it
// returned, and the pair changes only when a getter delivers a function.
Presets EnginePresets;

namespace {
OpenSoundTrackFn g_openSoundTrack = nullptr;
SoundSystemGetter g_getter = nullptr;
uint32_t g_tracksOpened = 0;
char g_lastError[256];
} // namespace

void ResetTrackPreset() {
    EnginePresets.TrackCount = 1;
    EnginePresets.TrackIds[0] = 0;
}

OpenSoundTrackFn SelectedOpenSoundTrack() {
    return g_openSoundTrack;
}
void CountOpenedTrack() {
    g_tracksOpened++;
}

void SetLastError(const char *message) {
    // A null message clears the error. Text over 255 characters is cut, and since strncpy then
    // adds no terminator, the next line does.
    std::strncpy(g_lastError, message ? message : "", sizeof g_lastError - 1);
    g_lastError[sizeof g_lastError - 1] = 0;
}

bool HasLastError() {
    return g_lastError[0] != 0;
}

} // namespace velk

using velk::EnginePresets;

extern "C" {

void SetFrameRate(int32_t numerator, uint32_t denominator) {
    EnginePresets.FrameRateNumerator = numerator;
    EnginePresets.FrameRateDenominator = denominator;
}

void SetSoundTracks(uint32_t count, const uint32_t *identifiers) {
    if (count > MaxSoundTracks) count = MaxSoundTracks;
    // A null list selects no tracks, whatever count says. Ids beyond the new count keep their old
    // values.
    if (!identifiers) count = 0;
    EnginePresets.TrackCount = count;
    for (uint32_t i = 0; i < count; i++) EnginePresets.TrackIds[i] = identifiers[i];
}

void SetReadBufferSize(int32_t bytes) {
    EnginePresets.ReadBufferSize = bytes;
}
void SetSimulatedReadRate(int32_t bytesPerSecond) {
    EnginePresets.SimulatedReadRate = bytesPerSecond;
}
void SetInputOpen(InputOpenFn open) {
    EnginePresets.InputOpen = open;
}

const char *LastError(void) {
    return velk::g_lastError;
}

uint32_t SetSoundSystem(SoundSystemGetter getter, void *parameter) {
    if (!getter) return 0;
    // Once a track has been opened, a different getter is refused, while the current one may be
    // called again, for instance with another parameter.
    if (velk::g_getter && getter != velk::g_getter && velk::g_tracksOpened) return 0;
    if (OpenSoundTrackFn open = getter(parameter)) {
        velk::g_openSoundTrack = open;
        velk::g_getter = getter;
    }
    // Also 1 when this getter returned null but an earlier selection still stands.
    return velk::g_openSoundTrack != nullptr;
}
}
