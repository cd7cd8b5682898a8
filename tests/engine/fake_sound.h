/* A scripted sound back end for the playback tests: each track gets a
 * ScriptedDevice that records every slot call and every byte submitted, and
 * reports readiness, area sizes, room and restart results as the test sets
 * them. Attach it to a hand-built track, or open tracks through the engine
 * with ScriptedSoundGetter. Slot calls may come from the sound worker; the
 * device's own mutex guards its state. */
#ifndef VELK_TESTS_ENGINE_FAKE_SOUND_H
#define VELK_TESTS_ENGINE_FAKE_SOUND_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "velk/movie.h"

namespace velk::test {

struct ScriptedDevice {
    std::mutex Lock;
    /* script */
    uint32_t Ready = 1;         /* SoundReady while On and Room > 0 */
    uint32_t AreaSize = 4096;   /* largest area SoundGetBuffer offers */
    uint64_t Room = UINT64_MAX; /* device bytes it takes before it is full */
    uint32_t FailGetBuffer = 0; /* the next n SoundGetBuffer calls give none */
    uint32_t RestartResult = 1; /* what SoundSetOn(1) reports */
    /* record */
    std::vector<uint8_t> Received; /* device bytes, in submission order */
    std::vector<uint32_t> Submits;
    std::vector<uint32_t> PauseFlags, SetOnFlags;
    uint32_t Readies = 0, GetBuffers = 0, Closes = 0;
    uint32_t On = 1;
    /* bytes written into an area past the length later submitted */
    uint32_t Overwrites = 0;

    std::vector<uint8_t> Area;
    bool AreaOut = false;
};

/* Fills a track's slots and back-end fields as OpenSoundTrack would. */
void AttachScriptedDevice(AudioTrack *track, ScriptedDevice *device, uint32_t rate, uint32_t bits,
                          uint32_t channels, uint32_t submitUnit);
ScriptedDevice *DeviceOf(const AudioTrack *track);

/* Engine-opened tracks: every OpenSoundTrack creates a device configured
 * from ScriptedSoundConfig and appends it to ScriptedDevices(). */
struct ScriptedSoundConfig {
    uint32_t SubmitUnit = 2048;
    uint32_t AreaSize = 4096;
    uint32_t DeviceLatencyMs = 0;
};
ScriptedSoundConfig &ScriptedSoundSettings();
std::vector<std::unique_ptr<ScriptedDevice>> &ScriptedDevices();
OpenSoundTrackFn ScriptedSoundGetter(void *parameter);

} // namespace velk::test

#endif
