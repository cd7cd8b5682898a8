/* GetMixingSystem and the ten slots of the buffered mixing back end. */
#include "sound/mixing_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio_device.h"
#include "sound/track_sizes.h"
#include "velk/sound.h"

namespace velk::sound {
namespace {

using namespace velk::platform;

constexpr uint32_t kBufferMs = 600, kChunkMs = 50;
constexpr uint32_t kGap = 1024;           /* bytes kept between the writer and the play cursor */
constexpr uint32_t kReadingInterval = 12; /* ms between position readings */
constexpr uint32_t kStallLimit = 540;     /* ms without a reading: the buffer has run dry */
constexpr uint32_t kReplayAfter = 50;     /* ms of a cursor that does not move before replaying */
constexpr uint32_t kStartPollLimit = 200; /* ms the start waits for the cursor to move */
constexpr uint32_t kRetrySleep = 10, kMaxRetries = 100;
constexpr uint32_t kBufferFlags =
    MixCanSetFrequency | MixCanSetPan | MixCanSetVolume | MixGlobalFocus | MixPreciseCursor;

/* Process-wide: changed only by the getter, track open and track close. */
struct MixingProcess {
    MixDevice *Device = nullptr;
    // Set when the getter was given no device: the first user then creates one and the last
    // releases it. A device handed in is only counted, never released here.
    uint32_t OwnDevice = 0;
    uint32_t DeviceUsers = 0;
    // Asks the next OpenTrack to create and format the primary buffer; cleared after one attempt,
    // even a failed one.
    uint32_t PrimaryPending = 0;
    MixBuffer *PrimaryBuffer = nullptr;
} g;

// The count is taken back when creation fails, so a failed call must not be matched by
// ReleaseDevice.
bool AcquireDevice() {
    if (g.DeviceUsers++ > 0) return true;
    if (g.OwnDevice) {
        if (MixCreateDevice(&g.Device) != MixOk) {
            g.Device = nullptr;
            g.DeviceUsers--;
            return false;
        }
        /* There is no owner window to find here; the level is still set so
         * that the first track formats the primary buffer. */
        if (MixSetCooperativeLevel(g.Device, nullptr, MixPriorityLevel) == MixOk)
            g.PrimaryPending = 1;
    }
    return true;
}

void ReleaseDevice() {
    // Stops at zero instead of wrapping, and goes on only for the last user. The primary buffer is
    // released before its device.
    if (!g.DeviceUsers || --g.DeviceUsers) return;
    if (g.OwnDevice && g.Device) {
        if (g.PrimaryBuffer) MixReleaseBuffer(g.PrimaryBuffer);
        g.PrimaryBuffer = nullptr;
        MixReleaseDevice(g.Device);
        g.Device = nullptr;
    }
}

uint8_t SilenceByte(const MixingTrack *m) {
    return m->Bits == 8 ? 128 : 0;
}

/* Locks a region into LockedArea1/2, retrying a lost buffer; false with no
 * first area on any other failure or when the buffer stays lost. */
bool LockRegion(MixingTrack *m, uint32_t offset, uint32_t bytes) {
    m->LockedArea1 = m->LockedArea2 = nullptr;
    m->LockedSize1 = m->LockedSize2 = 0;
    int32_t r = MixLock(m->LoopBuffer, offset, bytes, &m->LockedArea1, &m->LockedSize1,
                        &m->LockedArea2, &m->LockedSize2, 0);
    for (uint32_t tries = 0; r == MixBufferLost && tries < kMaxRetries; ++tries) {
        AudioSleep(kRetrySleep);
        MixRestore(m->LoopBuffer);
        r = MixLock(m->LoopBuffer, offset, bytes, &m->LockedArea1, &m->LockedSize1, &m->LockedArea2,
                    &m->LockedSize2, 0);
    }
    if (r != MixOk) {
        m->LockedArea1 = m->LockedArea2 = nullptr;
        m->LockedSize1 = m->LockedSize2 = 0;
        return false;
    }
    return true;
}

// A region that runs past the buffer end comes back as two areas, and both are filled. This
// overwrites the track's lock fields, so calling it between GetBuffer and Submit would lose the
// pending lock. Nothing is written when the lock fails.
void SilenceRegion(MixingTrack *m, uint32_t offset, uint32_t bytes) {
    if (!LockRegion(m, offset, bytes)) return;
    if (m->LockedArea1) std::memset(m->LockedArea1, SilenceByte(m), m->LockedSize1);
    if (m->LockedArea2) std::memset(m->LockedArea2, SilenceByte(m), m->LockedSize2);
    MixUnlock(m->LoopBuffer, m->LockedArea1, m->LockedSize1, m->LockedArea2, m->LockedSize2);
    m->LockedArea1 = m->LockedArea2 = nullptr;
}

void PlayLooping(MixingTrack *m) {
    int32_t r = MixPlay(m->LoopBuffer, MixPlayLooping);
    for (uint32_t tries = 0; r == MixBufferLost && tries < kMaxRetries; ++tries) {
        AudioSleep(kRetrySleep);
        MixRestore(m->LoopBuffer);
        r = MixPlay(m->LoopBuffer, MixPlayLooping);
    }
    m->TrackPaused = 0;
}

/* Three readings; the third counts when neither cursor ran 1024 bytes or
 * more past the first (a wrap or a step back counts as far). */
void StableReading(MixingTrack *m, uint32_t *play, uint32_t *write) {
    for (uint32_t attempt = 0;; ++attempt) {
        uint32_t p1 = 0, w1 = 0, p = 0, w = 0;
        MixGetCurrentPosition(m->LoopBuffer, &p1, &w1);
        MixGetCurrentPosition(m->LoopBuffer, &p, &w);
        MixGetCurrentPosition(m->LoopBuffer, &p, &w);
        // The differences are unsigned, so a step back from 5000 to 4990 becomes 4294967286 and
        // fails the test. After 1001 rounds the last reading is taken anyway, so that the loop
        // ends.
        if ((p - p1 < kGap && w - w1 < kGap) || attempt == 1000) {
            *play = p;
            *write = w;
            return;
        }
    }
}

// Waits for the play cursor to leave its first position. Play is asked for again when the cursor
// has stood still for more than 50 ms, and the wait ends after 200 ms or 200 polls whether or not
// it moved.
void StartPlayback(MixingTrack *m) {
    m->Started = 1;
    PlayLooping(m);
    const uint32_t begin = EngineClock();
    uint32_t t0 = begin, p0 = 0;
    MixGetCurrentPosition(m->LoopBuffer, &p0, nullptr);
    for (uint32_t polls = 0; polls < kStartPollLimit; ++polls) {
        MixGetCurrentPosition(m->LoopBuffer, &m->LastPlayCursor, &m->LastWriteCursor);
        if (m->LastPlayCursor != p0) break;
        const uint32_t now = EngineClock();
        if (now - begin >= kStartPollLimit) break;
        if (now - t0 > kReplayAfter) {
            PlayLooping(m);
            t0 = EngineClock();
            MixGetCurrentPosition(m->LoopBuffer, &p0, nullptr);
        }
        AudioSleep(1);
    }
    // Restarts the stall clock, so that neither this wait nor an earlier pause counts as
    // starvation in Ready.
    m->LastPositionTime = EngineClock();
}

void ApplyLevels(MixingTrack *m) {
    MixSetFrequency(m->LoopBuffer, m->Rate);
    MixSetPan(m->LoopBuffer, MixingPan(m->TrackPan));
    MixSetVolume(m->LoopBuffer, MixingVolume(m->TrackVolume));
}

// Each factor of ten is worth a third of 10000: level 16384, about half of 32767, gives -1003.
// Zero is handled apart because its logarithm is not finite.
int32_t LevelToHundredths(uint32_t level) {
    if (level == 0) return kMixSilentVolume;
    return int32_t(
        std::lround(std::log10(std::min<uint32_t>(level, 32767) / 32767.0) * (10000.0 / 3)));
}

// Decides whether the feeder may write, and sets Writable to how much. Until playback starts the
// answer is yes, with the initial fill set by OpenTrack or SetOn; afterwards it depends on the
// room between the writer and the play cursor.
uint32_t Ready(AudioTrack *t) {
    MixingTrack *m = MixingState(t);
    if (m->TrackPaused || !t->DeviceOn) return 0;
    if (!m->Started) return 1;
    const uint32_t size = m->LoopBufferSize;
    bool starved = false;
    uint32_t now = EngineClock();
    if (now - m->LastPositionTime > kReadingInterval) {
        uint32_t play = 0, write = 0;
        StableReading(m, &play, &write);
        now = EngineClock();
        // Distances run forward round the ring: with a size of 1000, going from 900 to 100 is a
        // move of 200.
        const uint32_t movedPlay = (play + size - m->LastPlayCursor % size) % size;
        const uint32_t movedWrite = (write + size - m->LastWriteCursor % size) % size;
        const uint32_t apart =
            movedPlay > movedWrite ? movedPlay - movedWrite : movedWrite - movedPlay;
        // The two cursors should advance together, so a difference above half the buffer marks a
        // bad reading. LastPositionTime is left alone, so the next call reads again.
        if (apart > size / 2) return 0;
        m->LastPlayCursor = play;
        m->LastWriteCursor = write;
        // Cursors show a place in the ring but not whole laps, so elapsed time has to tell whether
        // the device has run past the written data.
        starved = now - m->LastPositionTime >= m->StallLimit;
        m->LastPositionTime = now;
    }
    for (int pass = 0;; ++pass) {
        if (!starved) {
            // Room 0 means a full buffer, as after an initial fill of the whole loop. The gap
            // keeps the writer short of the play cursor: room 9990 leaves 8966, rounded down to
            // 8964.
            const uint32_t room = (m->LastPlayCursor + size - m->WritePosition) % size;
            const uint32_t a = room < kGap ? 0 : (room - kGap) & ~3u;
            /* After an offer has been used up, the next waits for a whole
             * chunk; a partly used one may be renewed with less. */
            if (a < m->ChunkSize && (m->Writable == 0 || a == 0)) return 0;
            // With 90% or more of the loop free, hardly anything is left to play. The second pass
            // accepts any amount, so silence is written at most once per call.
            if (a < m->StarveLimit || pass > 0) {
                m->Writable = a;
                return 1;
            }
        }
        /* Nearly run dry: cover what the device is about to play with
         * silence and feed on behind it. */
        SetUnderrun(t);
        SilenceRegion(m, m->LastWriteCursor, 2 * m->ChunkSize);
        m->WritePosition = (m->LastWriteCursor + 2 * m->ChunkSize) % size;
        starved = false;
    }
}

uint32_t GetBuffer(AudioTrack *t, void **area, uint32_t *size) {
    MixingTrack *m = MixingState(t);
    *area = nullptr;
    *size = 0;
    // With a loop of 106496, WritePosition 100000 and Writable 9000, the first area has 6496
    // bytes; once they are submitted, the next call can give the other 2504 from the buffer start.
    // The lock is held until Submit.
    if (!m->LoopBuffer || !LockRegion(m, m->WritePosition, m->Writable)) return 0;
    /* The part past the buffer end is offered by a later call. */
    *area = m->LockedArea1;
    *size = m->LockedSize1;
    return *area && *size;
}

uint32_t Submit(AudioTrack *t, uint32_t bytes) {
    MixingTrack *m = MixingState(t);
    m->WritePosition = uint32_t((uint64_t(m->WritePosition) + bytes) % m->LoopBufferSize);
    m->Writable = bytes > m->Writable ? 0 : m->Writable - bytes;
    if (m->LockedArea1)
        MixUnlock(m->LoopBuffer, m->LockedArea1, m->LockedSize1, m->LockedArea2, m->LockedSize2);
    m->LockedArea1 = nullptr;
    // Playback begins once the initial fill is used up; a paused track is left for Pause to start.
    if (!m->Started && m->Writable == 0 && !m->TrackPaused) StartPlayback(m);
    return 1;
}

void SetVolume(AudioTrack *t, int32_t volume) {
    MixingTrack *m = MixingState(t);
    m->TrackVolume = std::min(volume, 32767);
    ApplyLevels(m);
}

void SetPan(AudioTrack *t, int32_t pan) {
    MixingTrack *m = MixingState(t);
    m->TrackPan = std::clamp(pan, 0, 65536);
    ApplyLevels(m);
}

// Returns the resulting state: 1 paused, 0 not. A track that has not started is played on resuming
// only if its initial fill is complete; otherwise Ready offers the rest and Submit starts it.
uint32_t Pause(AudioTrack *t, uint32_t pause) {
    MixingTrack *m = MixingState(t);
    if (pause) {
        if (m->Started) MixStop(m->LoopBuffer);
        m->TrackPaused = 1;
        return 1;
    }
    /* A track turned off stays silent until it is turned on again. */
    if (t->DeviceOn && (m->Started || m->Writable == 0)) StartPlayback(m);
    m->TrackPaused = 0;
    return 0;
}

// Turning on sets up the same fill from position 0 as OpenTrack, and Submit starts the sound when
// it is complete. Asking for the present state changes nothing.
uint32_t SetOn(AudioTrack *t, uint32_t on) {
    MixingTrack *m = MixingState(t);
    if (on && !t->DeviceOn) {
        m->Started = 0;
        t->DeviceOn = 1;
        m->WritePosition = 0;
        m->Writable = m->InitialFill;
    } else if (!on && t->DeviceOn) {
        MixStop(m->LoopBuffer);
        // Gives the buffer a limited time to report that it has stopped before it is rewound and
        // silenced. Without those two steps old sound could be heard again, and the cursor would
        // not match a refill from 0.
        for (uint32_t tries = 0; tries < kMaxRetries; ++tries) {
            uint32_t status = 0;
            if (MixGetStatus(m->LoopBuffer, &status) != MixOk || status == 0) break;
            AudioSleep(kRetrySleep);
        }
        MixSetCurrentPosition(m->LoopBuffer, 0);
        SilenceRegion(m, 0, m->LoopBufferSize);
        t->DeviceOn = 0;
    }
    return t->DeviceOn;
}

void Close(AudioTrack *t) {
    MixingTrack *m = MixingState(t);
    // A second close does nothing, so the device count drops only once per opened track.
    if (!m->LoopBuffer) return;
    MixStop(m->LoopBuffer);
    m->TrackPaused = 1;
    MixReleaseBuffer(m->LoopBuffer);
    m->LoopBuffer = nullptr;
    ReleaseDevice();
}

void SetList(AudioTrack *t, const uint32_t *values, uint32_t count) {
    MixingTrack *m = MixingState(t);
    // A null pointer empties the list; of more than 8 values the first 8 are kept.
    count = values ? std::min(count, kMaxListEntries) : 0;
    m->ListCount = count;
    std::copy(values, values + count, m->ListValues);
    ApplyLevels(m);
}

void SetListLevels(AudioTrack *t, const uint32_t *values, const uint32_t *levels, uint32_t count) {
    MixingTrack *m = MixingState(t);
    count = values && levels ? std::min(count, kMaxListEntries) : 0;
    m->ListCount = m->LevelCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        m->ListValues[i] = values[i];
        m->LevelValues[i] = levels[i];
        m->ListLevels[i] = LevelToHundredths(levels[i]);
    }
    ApplyLevels(m);
}

uint32_t OpenTrack(AudioTrack *t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                   Movie *movie) {
    // Wipes the private state too, so t must not be an open track: its buffer and its device count
    // would be lost. Each failure after AcquireDevice gives the user back.
    std::memset(t, 0, sizeof *t);
    if (!AcquireDevice()) return 0;
    MixingTrack *m = MixingState(t);
    t->DeviceRate = m->Rate = rate;
    t->DeviceBits = m->Bits = bits;
    t->DeviceChannels = m->Channels = channels;
    const uint64_t bps = BytesPerSecond(rate, bits, channels);
    const uint64_t loop = RoundUp(bps * kBufferMs / 1000, 1024);
    const uint64_t chunk = RoundUp(bps * kChunkMs / 1000, 256);
    if (loop > 0x0FFFFFFF || loop == 0) {
        ReleaseDevice();
        return 0;
    }
    m->LoopBufferSize = uint32_t(loop);
    m->ChunkSize = uint32_t(chunk);
    m->StarveLimit = uint32_t(loop * 90 / 100);
    m->StallLimit = kStallLimit;
    t->DeviceLatencyMs = 0;
    t->Underrun = 0;
    const uint64_t total = TotalSoundBytes(uint32_t(bps), movie);
    m->TotalSoundBytes = total ? total : m->ChunkSize;

    MixFormat format{};
    format.FormatTag = 1;
    format.Channels = uint16_t(channels);
    format.SamplesPerSec = rate;
    format.AvgBytesPerSec = uint32_t(bps);
    format.BlockAlign = uint16_t(bits / 8 * channels);
    format.BitsPerSample = uint16_t(bits);
    if (g.PrimaryPending) {
        MixBufferDesc primary{sizeof(MixBufferDesc), MixPrimaryBuffer, 0, 0, nullptr};
        MixBuffer *buffer = nullptr;
        if (MixCreateBuffer(g.Device, &primary, &buffer) == MixOk) {
            g.PrimaryBuffer = buffer;
            MixSetFormat(buffer, &format);
            MixPlay(buffer, MixPlayLooping);
        }
        g.PrimaryPending = 0;
    }
    MixBufferDesc desc{sizeof(MixBufferDesc), kBufferFlags, m->LoopBufferSize, 0, &format};
    if (MixCreateBuffer(g.Device, &desc, &m->LoopBuffer) != MixOk) {
        m->LoopBuffer = nullptr;
        ReleaseDevice();
        return 0;
    }
    t->SubmitUnit = m->ChunkSize * (bits == 8 ? 2 : 1);
    // Full volume and centre: MixingVolume gives 0, and MixingPan truncates -10000 / 32768 to 0.
    m->TrackVolume = m->TrackPan = 32767;
    m->ListCount = m->LevelCount = 0;
    ApplyLevels(m);
    // A sound shorter than the loop leaves part of it unwritten, and the looping cursor can still
    // reach that part.
    SilenceRegion(m, 0, m->LoopBufferSize);
    m->WritePosition = 0;
    m->Started = 0;
    m->TrackPaused = 0;
    // Playback starts when this much has been submitted, so it is limited to the sound there is:
    // 40000 bytes in a loop of 106496 start after 40000, where waiting for a full loop would never
    // end.
    m->InitialFill = m->Writable =
        uint32_t(std::min<uint64_t>(m->LoopBufferSize, m->TotalSoundBytes));
    t->DeviceOn = 1;
    t->SoundReady = Ready;
    t->SoundGetBuffer = GetBuffer;
    t->SoundSubmit = Submit;
    t->SoundSetVolume = SetVolume;
    t->SoundSetPan = SetPan;
    t->SoundPause = Pause;
    t->SoundSetOn = SetOn;
    t->SoundClose = Close;
    t->SoundSetList = SetList;
    t->SoundSetListLevels = SetListLevels;
    return 1;
}

} // namespace

int32_t MixingVolume(int32_t trackVolume) {
    if (trackVolume <= 0) return kMixSilentVolume;
    const long v = std::lround(std::log10(std::min(trackVolume, 32767) / 32767.0) * (10000.0 / 3));
    return int32_t(std::max<long>(v, kMixSilentVolume));
}

// Positions 0, 32768 and 65536 give -10000, 0 and 10000.
int32_t MixingPan(int32_t trackPan) {
    const int64_t pan = std::clamp(trackPan, 0, 65536);
    return int32_t((pan - 32768) * 10000 / 32768);
}

MixDevice *MixingDevice() {
    return g.Device;
}
uint32_t MixingDeviceUsers() {
    return g.DeviceUsers;
}

} // namespace velk::sound

extern "C" OpenSoundTrackFn GetMixingSystem(void *device) {
    using namespace velk::sound;
    auto *given = static_cast<velk::platform::MixDevice *>(device);
    /* Asked again while tracks play on a device of its own: that device is
     * kept, or those tracks could never give it back. */
    if (!(g.DeviceUsers && g.OwnDevice && !given)) {
        if (!g.Device || given != g.Device) g.Device = given;
        /* The service is part of this program, so there is nothing to load;
         * whether it is usable is whether a device opens. */
        g.OwnDevice = given ? 0 : 1;
    }
    // Opens the device as a trial and gives it straight back; OpenTrack acquires it again for each
    // track. While tracks are open this only moves the count.
    if (!AcquireDevice()) return nullptr;
    ReleaseDevice();
    return OpenTrack;
}
