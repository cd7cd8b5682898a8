/* GetWaveOutSystem and slots 1 to 8 of the wave-out back end. */
#include "sound/wave_out_output.h"

#include <algorithm>
#include <cstring>

#include "sound/track_sizes.h"
#include "velk/sound.h"

namespace velk::sound {
namespace {

using namespace velk::platform;

// Plays a track through a wave-out device with a ring of buffers whose done flags show which may
// be filled. OpenTrack fills the track's slots and opens the device; sound then moves by Ready
// choosing a buffer, GetBuffer handing out its memory and Submit recording its length and writing
// it or holding it back. SelectedBuffer carries the choice from Ready to Submit and LastSubmitted
// carries the ring position, with -1 meaning none in both. StartDevice ends the holding back, and
// Ready begins it again once the device has run dry.
constexpr uint32_t kHeaderSize = sizeof(WaveHeader);

WaveHeader *Header(WaveOutTrack *w, int32_t i) {
    return w->HeaderList[i];
}
// OpenDevice sets the done flag by hand, WriteBuffer clears it and the device sets it after
// playback. A buffer filled but held back still counts as free here; the ring position keeps Ready
// from choosing it again.
bool IsFree(WaveOutTrack *w, int32_t i) {
    return WaveHeaderFlags(Header(w, i)) & WaveHeaderDone;
}

WaveFormat FormatOf(const AudioTrack *t) {
    WaveFormat f{};
    f.FormatTag = 1;
    f.Channels = uint16_t(t->DeviceChannels);
    f.SamplesPerSec = t->DeviceRate;
    f.AvgBytesPerSec = BytesPerSecond(t->DeviceRate, t->DeviceBits, t->DeviceChannels);
    f.BlockAlign = uint16_t(t->DeviceBits / 8 * t->DeviceChannels);
    f.BitsPerSample = uint16_t(t->DeviceBits);
    return f;
}

// At 88200 bytes a second this gives 88200 * 1000 / 16000 = 5512, rounded up to 5536, the next
// multiple of 32.
uint32_t BufferSizeFor(uint64_t bps) {
    return uint32_t(RoundUp(bps * 1000 / 16000, 32));
}

bool OpenDevice(AudioTrack *t) {
    WaveOutTrack *w = WaveOutState(t);
    const uint64_t bps = BytesPerSecond(t->DeviceRate, t->DeviceBits, t->DeviceChannels);
    w->WaveBufferSize = BufferSizeFor(bps);
    // The cap at the movie's total lets a movie shorter than half a second reach its threshold.
    w->StartThreshold =
        uint32_t(std::min<uint64_t>(RoundUp(bps * 1000 / 2000, 32), w->TotalSoundBytes));
    w->SelectedBuffer = w->LastSubmitted = -1;
    w->Playing = 0;
    w->QueuedBytes = 0;
    const WaveFormat format = FormatOf(t);
    /* An unplayable format is refused before its buffers are sized. */
    if (WaveOutOpen(nullptr, &format, true) != WaveOk || w->WaveBufferSize == 0) return false;
    // One allocation holds the sample buffers, then the pointer list, then the headers, so freeing
    // WaveMemory also ends HeaderList. The buffer size is a multiple of 32, which keeps the
    // pointers behind the samples aligned.
    const size_t buffers = size_t(kWaveBuffers) * w->WaveBufferSize;
    const size_t pointers = sizeof(WaveHeader *) * kWaveBuffers;
    w->WaveMemory = static_cast<uint8_t *>(
        AlignedAlloc(buffers + pointers + sizeof(WaveHeader) * kWaveBuffers));
    if (!w->WaveMemory) return false;
    w->HeaderList = reinterpret_cast<WaveHeader **>(w->WaveMemory + buffers);
    auto *headers = reinterpret_cast<WaveHeader *>(w->WaveMemory + buffers + pointers);
    for (int32_t i = 0; i < kWaveBuffers; ++i) {
        std::memset(&headers[i], 0, sizeof(WaveHeader));
        headers[i].Data = w->WaveMemory + size_t(i) * w->WaveBufferSize;
        w->HeaderList[i] = &headers[i];
    }
    // Silence is 0 for signed 16-bit samples but 128 for unsigned 8-bit ones.
    std::memset(w->WaveMemory, t->DeviceBits == 16 ? 0 : 128, buffers);
    if (WaveOutOpen(&w->WaveHandle, &format) != WaveOk) {
        w->WaveHandle = nullptr;
        AlignedFree(w->WaveMemory);
        w->WaveMemory = nullptr;
        w->HeaderList = nullptr;
        return false;
    }
    // Preparing needs the data pointer and the full length in place. Setting the done flag by hand
    // afterwards makes IsFree accept buffers that have not been played yet.
    for (int32_t i = 0; i < kWaveBuffers; ++i) {
        headers[i].BufferLength = w->WaveBufferSize;
        WaveOutPrepareHeader(w->WaveHandle, &headers[i], kHeaderSize);
        WaveHeaderSetFlags(&headers[i], WaveHeaderDone, 0);
    }
    return true;
}

void CloseDevice(AudioTrack *t) {
    WaveOutTrack *w = WaveOutState(t);
    if (w->WaveHandle) {
        // The reset makes the device give back its queued buffers; a header still in the queue
        // cannot be unprepared.
        WaveOutReset(w->WaveHandle);
        for (int32_t i = 0; i < kWaveBuffers; ++i) {
            WaveHeader *h = Header(w, i);
            // Submit may have shortened the length, so the prepared one is put back first.
            h->BufferLength = w->WaveBufferSize;
            WaveOutUnprepareHeader(w->WaveHandle, h, kHeaderSize);
            WaveHeaderSetFlags(h, WaveHeaderDone, 0);
        }
        WaveOutClose(w->WaveHandle);
        w->WaveHandle = nullptr;
    }
    if (w->WaveMemory) {
        AlignedFree(w->WaveMemory);
        w->WaveMemory = nullptr;
        w->HeaderList = nullptr;
    }
}

void WriteBuffer(WaveOutTrack *w, int32_t i) {
    WaveHeader *h = Header(w, i);
    // Cleared before the write, because clearing it afterwards could erase the mark of a buffer
    // the device had already finished.
    WaveHeaderSetFlags(h, 0, WaveHeaderDone);
    WaveOutWrite(w->WaveHandle, h, kHeaderSize);
}

/* Writes the buffers filled while held back, each with the bytes submitted
 * for it, so a part-filled one adds no gap. */
void StartDevice(WaveOutTrack *w) {
    w->Playing = 1;
    if (!w->WaveHandle) return;
    // Holding back starts with LastSubmitted at -1 and Ready then picks upward from 0, so this
    // range is the held buffers in play order.
    for (int32_t i = 0; i <= w->LastSubmitted; ++i) WriteBuffer(w, i);
}

/* The engine has fed the last frame's sound and holds nothing more: what is
 * queued is the movie's tail and plays even below the threshold. */
bool TailFed(const AudioTrack *t, const WaveOutTrack *w) {
    const Movie *movie = w->Owner;
    return movie && movie->FrameCount && LoadWord(movie->CurrentFrame) >= movie->FrameCount &&
           t->RingFill == 0;
}

uint32_t Ready(AudioTrack *t) {
    WaveOutTrack *w = WaveOutState(t);
    if (w->TrackPaused || !t->DeviceOn || !w->HeaderList) return 0;
    if (w->Playing) {
        bool allDone = true;
        for (int32_t i = 0; i < kWaveBuffers && allDone; ++i) allDone = IsFree(w, i);
        // Every buffer done while playing means the device has run out of sound. With both indices
        // at -1 the next pick is buffer 0, which StartDevice relies on, and the threshold has to
        // be reached afresh.
        if (allDone) {
            SetUnderrun(t);
            w->Playing = 0;
            w->QueuedBytes = 0;
            w->LastSubmitted = w->SelectedBuffer = -1;
        }
    } else if (w->QueuedBytes && TailFed(t, w)) {
        StartDevice(w);
    }
    // The next buffer in ring order keeps the sound in sequence; after 15 comes (15 + 1) % 16 = 0.
    // The search below runs when that one is still queued.
    int32_t pick = (w->LastSubmitted + 1) % kWaveBuffers;
    if (!IsFree(w, pick)) {
        pick = -1;
        for (int32_t i = 0; i < kWaveBuffers && pick < 0; ++i)
            if (IsFree(w, i)) pick = i;
        if (pick < 0) return 0;
    }
    w->SelectedBuffer = pick;
    return 1;
}

uint32_t GetBuffer(AudioTrack *t, void **area, uint32_t *size) {
    WaveOutTrack *w = WaveOutState(t);
    if (w->SelectedBuffer < 0 || !w->HeaderList) {
        *area = nullptr;
        *size = 0;
        return 0;
    }
    *area = Header(w, w->SelectedBuffer)->Data;
    *size = w->WaveBufferSize;
    return 1;
}

uint32_t Submit(AudioTrack *t, uint32_t bytes) {
    WaveOutTrack *w = WaveOutState(t);
    if (w->SelectedBuffer < 0 || !w->HeaderList) return 0;
    w->LastSubmitted = w->SelectedBuffer;
    w->SelectedBuffer = -1;
    w->QueuedBytes += bytes;
    WaveHeader *h = Header(w, w->LastSubmitted);
    h->BufferLength = std::min(bytes, w->WaveBufferSize);
    if (w->Playing) {
        if (w->WaveHandle) WriteBuffer(w, w->LastSubmitted);
    } else if (w->QueuedBytes >= w->StartThreshold || w->LastSubmitted == kWaveBuffers - 1 ||
               TailFed(t, w)) {
        /* Also when every buffer is filled: nothing more could be held. */
        StartDevice(w);
    }
    return 1;
}

void ApplyLevels(WaveOutTrack *w) {
    if (w->WaveHandle) WaveOutSetVolume(w->WaveHandle, WaveOutLevels(w->TrackVolume, w->TrackPan));
}

void SetVolume(AudioTrack *t, int32_t volume) {
    WaveOutTrack *w = WaveOutState(t);
    // Maps 0..65535 onto 0..32767: 65535 gives 65536 * 32767 / 65536 = 32767, and 0 gives 0 by the
    // integer division.
    w->TrackVolume = uint32_t((uint64_t(std::clamp(volume, 0, 65535)) + 1) * 32767 / 65536);
    ApplyLevels(w);
}

void SetPan(AudioTrack *t, int32_t pan) {
    WaveOutTrack *w = WaveOutState(t);
    w->TrackPan = uint32_t(std::clamp(pan, 0, 65536));
    ApplyLevels(w);
}

uint32_t Pause(AudioTrack *t, uint32_t pause) {
    WaveOutTrack *w = WaveOutState(t);
    if (pause) {
        if (w->WaveHandle) WaveOutPause(w->WaveHandle);
        w->TrackPaused = 1;
    } else {
        if (w->WaveHandle) WaveOutRestart(w->WaveHandle);
        w->TrackPaused = 0;
    }
    return w->TrackPaused;
}

uint32_t SetOn(AudioTrack *t, uint32_t on) {
    if (on && !t->DeviceOn) {
        if (OpenDevice(t)) t->DeviceOn = 1;
    } else if (!on && t->DeviceOn) {
        CloseDevice(t);
        t->DeviceOn = 0;
    }
    return t->DeviceOn;
}

void Close(AudioTrack *t) {
    CloseDevice(t);
}

uint32_t OpenTrack(AudioTrack *t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                   Movie *movie) {
    std::memset(t, 0, sizeof *t);
    WaveOutTrack *w = WaveOutState(t);
    t->Underrun = 0;
    t->DeviceBits = bits;
    t->DeviceRate = rate;
    t->DeviceChannels = channels;
    const uint64_t bps = BytesPerSecond(rate, bits, channels);
    const uint64_t total = TotalSoundBytes(uint32_t(bps), movie);
    // A total of 0 would make the start threshold 0, so one buffer's size is used instead.
    w->TotalSoundBytes = total ? total : BufferSizeFor(bps);
    w->TrackVolume = w->TrackPan = 32767;
    w->TrackPaused = 0;
    w->Owner = movie;
    t->DeviceOn = 1;
    t->SoundReady = Ready;
    t->SoundGetBuffer = GetBuffer;
    t->SoundSubmit = Submit;
    t->SoundSetVolume = SetVolume;
    t->SoundSetPan = SetPan;
    t->SoundPause = Pause;
    t->SoundSetOn = SetOn;
    t->SoundClose = Close;
    if (!OpenDevice(t)) {
        std::memset(t, 0, sizeof *t);
        return 0;
    }
    t->SubmitUnit = w->WaveBufferSize * (bits != 16 ? 2 : 1);
    t->DeviceLatencyMs = 0;
    return 1;
}

} // namespace

uint32_t WaveOutLevels(uint32_t trackVolume, uint32_t trackPan) {
    const uint64_t v = trackVolume;
    uint64_t left = v, right = v;
    // The side panned away from is reduced and the other keeps the full volume. At 32767 both
    // sides get v, at 0 the right is 0, and at 65536 the left is v * 0 / 32769 = 0.
    if (trackPan > 32767)
        left = v * (65536 - std::min<uint32_t>(trackPan, 65536)) / 32769;
    else
        right = v * trackPan / 32767;
    return uint32_t(left & 0xFFFF) | uint32_t(right & 0xFFFF) << 16;
}

} // namespace velk::sound

extern "C" OpenSoundTrackFn GetWaveOutSystem(void *) {
    return velk::sound::OpenTrack;
}
