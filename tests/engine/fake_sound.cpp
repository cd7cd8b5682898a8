/*
 * Plays the part of a sound device by filling an AudioTrack's function slots with functions that
 * work on a ScriptedDevice, found again through the track's Private[0]. Data passes from
 * GetBuffer, which lends out an area, to Submit, which appends the used part to Received and takes
 * it off Room. The slots lock the device's mutex, so a worker thread may call them. Tracks opened
 * through ScriptedSoundGetter get devices kept in one process-wide list, set up from one shared
 * configuration.
 */
#include "fake_sound.h"

#include <cstring>

namespace velk::test {
namespace {

// Fills a fresh area so that Submit can spot bytes written past the submitted length. A stray byte
// of this same value goes uncounted.
constexpr uint8_t Sentinel = 0xE5;

ScriptedDevice *Dev(AudioTrack *t) {
    return reinterpret_cast<ScriptedDevice *>(t->Private[0]);
}

uint32_t Ready(AudioTrack *t) {
    ScriptedDevice *d = Dev(t);
    std::lock_guard<std::mutex> g(d->Lock);
    d->Readies++;
    return d->Ready && d->On && d->Room > 0;
}

uint32_t GetBuffer(AudioTrack *t, void **area, uint32_t *size) {
    ScriptedDevice *d = Dev(t);
    std::lock_guard<std::mutex> g(d->Lock);
    d->GetBuffers++;
    // Counts down one refusal per call and leaves the caller's area and size untouched.
    if (d->FailGetBuffer) {
        d->FailGetBuffer--;
        return 0;
    }
    // With Room 10 and AreaSize 16 the caller is offered 10 bytes, yet the buffer holds 16, so
    // writes beyond the offer still land where Submit checks.
    uint64_t n = d->Room < d->AreaSize ? d->Room : d->AreaSize;
    d->Area.assign(d->AreaSize, Sentinel);
    d->AreaOut = true;
    *area = d->Area.data();
    *size = static_cast<uint32_t>(n);
    return n != 0;
}

uint32_t Submit(AudioTrack *t, uint32_t bytes) {
    ScriptedDevice *d = Dev(t);
    std::lock_guard<std::mutex> g(d->Lock);
    d->Submits.push_back(bytes);
    // An area can be submitted once; a further call is recorded but returns 0.
    if (!d->AreaOut) return 0;
    d->AreaOut = false;
    if (bytes > d->Area.size()) bytes = static_cast<uint32_t>(d->Area.size());
    d->Received.insert(d->Received.end(), d->Area.begin(), d->Area.begin() + bytes);
    for (size_t i = bytes; i < d->Area.size(); ++i)
        if (d->Area[i] != Sentinel) d->Overwrites++;
    d->Room -= bytes;
    return 1;
}

uint32_t Pause(AudioTrack *t, uint32_t pause) {
    ScriptedDevice *d = Dev(t);
    std::lock_guard<std::mutex> g(d->Lock);
    d->PauseFlags.push_back(pause);
    return pause;
}

uint32_t SetOn(AudioTrack *t, uint32_t on) {
    ScriptedDevice *d = Dev(t);
    std::lock_guard<std::mutex> g(d->Lock);
    d->SetOnFlags.push_back(on);
    // A RestartResult of 0 plays a device that fails to restart, after which Ready reports 0.
    d->On = on ? d->RestartResult : 0;
    return d->On;
}

void Close(AudioTrack *t) {
    ScriptedDevice *d = Dev(t);
    std::lock_guard<std::mutex> g(d->Lock);
    d->Closes++;
}

uint32_t OpenScripted(AudioTrack *track, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                      Movie *) {
    // Must come before the slots and latency are set, since it would wipe them.
    std::memset(track, 0, sizeof *track);
    auto &devices = ScriptedDevices();
    // The track keeps a raw pointer, so devices are held by unique_ptr: their addresses stay put
    // when the vector grows.
    devices.push_back(std::make_unique<ScriptedDevice>());
    ScriptedDevice *d = devices.back().get();
    const ScriptedSoundConfig &c = ScriptedSoundSettings();
    d->AreaSize = c.AreaSize;
    AttachScriptedDevice(track, d, rate, bits, channels, c.SubmitUnit);
    track->DeviceLatencyMs = c.DeviceLatencyMs;
    return 1;
}

} // namespace

void AttachScriptedDevice(AudioTrack *t, ScriptedDevice *d, uint32_t rate, uint32_t bits,
                          uint32_t channels, uint32_t submitUnit) {
    t->SoundReady = Ready;
    t->SoundGetBuffer = GetBuffer;
    t->SoundSubmit = Submit;
    t->SoundPause = Pause;
    t->SoundSetOn = SetOn;
    t->SoundClose = Close;
    // Two ring bytes become one 8-bit device byte, so the unit is doubled to count ring bytes:
    // 2048 becomes 4096.
    t->SubmitUnit = bits == 8 ? submitUnit * 2 : submitUnit;
    t->DeviceOn = 1;
    t->DeviceRate = rate;
    t->DeviceBits = bits;
    t->DeviceChannels = channels;
    t->Private[0] = reinterpret_cast<uint64_t>(d);
}

ScriptedDevice *DeviceOf(const AudioTrack *t) {
    return reinterpret_cast<ScriptedDevice *>(t->Private[0]);
}

// Settings live for the whole process, so a test's changes stay until they are set again.
ScriptedSoundConfig &ScriptedSoundSettings() {
    static ScriptedSoundConfig config;
    return config;
}

std::vector<std::unique_ptr<ScriptedDevice>> &ScriptedDevices() {
    static std::vector<std::unique_ptr<ScriptedDevice>> devices;
    return devices;
}

OpenSoundTrackFn ScriptedSoundGetter(void *) {
    return OpenScripted;
}

} // namespace velk::test
