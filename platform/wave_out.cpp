/*
 * Plays caller-owned buffers in order through one mixer voice. WaveOutWrite pushes headers onto
 * the lock-free Incoming stack; FillFromQueue, the voice's callback on the mixing thread, moves
 * them to the Head/Tail list in written order and copies their bytes out. Retire then sets the
 * done flag, which hands the header back to the owner. Owner calls that touch Head, Tail or Offset
 * hold a MixingPause, so the list itself needs no lock.
 */
#include "platform/wave_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/audio_device.h"

namespace velk::platform {

struct WaveOut {
    VoiceFormat Format{};
    uint32_t BlockAlign = 0;
    AudioVoice *Voice = nullptr;
    bool Paused = false;
    /* Written by the owner, taken by the mixing thread (newest first). */
    std::atomic<WaveHeader *> Incoming{nullptr};
    /* Mixing thread, or the owner inside a MixingPause. */
    WaveHeader *Head = nullptr, *Tail = nullptr;
    uint32_t Offset = 0; /* bytes of Head played */
};

namespace {

std::atomic_ref<uint32_t> FlagsOf(WaveHeader *h) {
    return std::atomic_ref<uint32_t>(h->Flags);
}

// The stack holds the newest header first, so the chain is turned round before it joins the tail:
// A, B, C written in that order arrive as C, B, A. The acquire exchange pairs with the release in
// WaveOutWrite and makes the header's fields visible here.
void TakeIncoming(WaveOut *w) {
    WaveHeader *list = w->Incoming.exchange(nullptr, std::memory_order_acquire);
    WaveHeader *reversed = nullptr;
    while (list) {
        WaveHeader *next = list->Next;
        list->Next = reversed;
        reversed = list;
        list = next;
    }
    if (!reversed) return;
    if (w->Tail)
        w->Tail->Next = reversed;
    else
        w->Head = reversed;
    while (reversed->Next) reversed = reversed->Next;
    w->Tail = reversed;
}

// Head must not be null. Next is read and the device's fields are cleared before the release store
// of the flags, because from then on the owner may reuse or free the header.
void Retire(WaveOut *w) {
    WaveHeader *h = w->Head;
    w->Head = h->Next;
    if (!w->Head) w->Tail = nullptr;
    w->Offset = 0;
    h->Next = nullptr;
    h->Reserved = 0;
    uint32_t f = FlagsOf(h).load(std::memory_order_relaxed);
    FlagsOf(h).store((f & ~WaveHeaderInQueue) | WaveHeaderDone, std::memory_order_release);
}

/* Mixing thread: bytes from the queued buffers in order; a buffer is done
 * as soon as its last byte has been taken. */
uint32_t FillFromQueue(void *owner, uint8_t *out, uint32_t frames) {
    auto *w = static_cast<WaveOut *>(owner);
    TakeIncoming(w);
    const uint32_t want = frames * w->BlockAlign;
    uint32_t done = 0;
    while (done < want && w->Head) {
        WaveHeader *h = w->Head;
        const uint32_t run = std::min(want - done, h->BufferLength - w->Offset);
        std::memcpy(out + done, h->Data + w->Offset, run);
        done += run;
        w->Offset += run;
        h->Reserved = w->Offset;
        if (w->Offset >= h->BufferLength) {
            Retire(w);
            // Picks up a buffer written during the copy, so that playback can run on into it
            // within the same call.
            TakeIncoming(w);
        }
    }
    /* A part frame at the queue's end is completed with silence. */
    const uint32_t framesDone = (done + w->BlockAlign - 1) / w->BlockAlign;
    // With 4-byte frames, 10 bytes copied make 3 frames with 2 bytes of silence; an empty queue
    // gives 0 frames. The padding stays inside out, as want is a whole number of frames.
    std::memset(out + done, w->Format.Bits == 8 ? 128 : 0, framesDone * w->BlockAlign - done);
    return framesDone;
}

} // namespace

uint32_t WaveHeaderFlags(const WaveHeader *header) {
    return std::atomic_ref<uint32_t>(const_cast<WaveHeader *>(header)->Flags)
        .load(std::memory_order_acquire);
}

// The load and the store are separate steps, so a flag change by the mixing thread in between
// would be lost.
void WaveHeaderSetFlags(WaveHeader *header, uint32_t set, uint32_t clear) {
    auto f = FlagsOf(header);
    f.store((f.load(std::memory_order_relaxed) & ~clear) | set, std::memory_order_relaxed);
}

int32_t WaveOutOpen(WaveOut **device, const WaveFormat *format, bool query) {
    if (!format || (!query && !device)) return WaveInvalidParam;
    if (!PcmFormatPlayable(*format)) return WaveBadFormat;
    if (query) return WaveOk;
    *device = nullptr;
    auto *w = new WaveOut;
    w->Format = {format->SamplesPerSec, format->BitsPerSample, format->Channels};
    w->BlockAlign = format->BlockAlign;
    w->Voice = CreateVoice(w->Format, FillFromQueue, w);
    if (!w->Voice) {
        delete w;
        return WaveNoDevice;
    }
    SetVoiceRunning(w->Voice, true);
    *device = w;
    return WaveOk;
}

int32_t WaveOutClose(WaveOut *device) {
    if (!device) return WaveInvalidParam;
    {
        // Incoming is drained too, so that a buffer the mixing thread has not yet taken also
        // prevents closing.
        MixingPause pause;
        TakeIncoming(device);
        if (device->Head) return WaveStillPlaying;
    }
    DestroyVoice(device->Voice);
    delete device;
    return WaveOk;
}

int32_t WaveOutPrepareHeader(WaveOut *device, WaveHeader *header, uint32_t headerSize) {
    if (!device || !header || headerSize != sizeof(WaveHeader)) return WaveInvalidParam;
    WaveHeaderSetFlags(header, WaveHeaderPrepared, 0);
    return WaveOk;
}

int32_t WaveOutUnprepareHeader(WaveOut *device, WaveHeader *header, uint32_t headerSize) {
    if (!device || !header || headerSize != sizeof(WaveHeader)) return WaveInvalidParam;
    if (WaveHeaderFlags(header) & WaveHeaderInQueue) return WaveStillPlaying;
    WaveHeaderSetFlags(header, 0, WaveHeaderPrepared);
    return WaveOk;
}

int32_t WaveOutWrite(WaveOut *device, WaveHeader *header, uint32_t headerSize) {
    if (!device || !header || headerSize != sizeof(WaveHeader) || !header->Data)
        return WaveInvalidParam;
    const uint32_t f = WaveHeaderFlags(header);
    if (!(f & WaveHeaderPrepared)) return WaveUnprepared;
    if (f & WaveHeaderInQueue) return WaveStillPlaying;
    // Relaxed order is enough here: the release in the exchange below publishes the flags and
    // fields to the mixing thread.
    WaveHeaderSetFlags(header, WaveHeaderInQueue, WaveHeaderDone);
    header->Reserved = 0;
    if (header->BufferLength == 0) {
        WaveHeaderSetFlags(header, WaveHeaderDone, WaveHeaderInQueue);
        return WaveOk;
    }
    WaveHeader *head = device->Incoming.load(std::memory_order_relaxed);
    // A failed exchange reloads head, so Next is set again on each try.
    do {
        header->Next = head;
    } while (!device->Incoming.compare_exchange_weak(head, header, std::memory_order_release,
                                                     std::memory_order_relaxed));
    return WaveOk;
}

int32_t WaveOutPause(WaveOut *device) {
    if (!device) return WaveInvalidParam;
    device->Paused = true;
    SetVoiceRunning(device->Voice, false);
    return WaveOk;
}

int32_t WaveOutRestart(WaveOut *device) {
    if (!device) return WaveInvalidParam;
    device->Paused = false;
    SetVoiceRunning(device->Voice, true);
    return WaveOk;
}

int32_t WaveOutReset(WaveOut *device) {
    if (!device) return WaveInvalidParam;
    // Holds off the mixing thread while the owner retires the list itself, oldest first. A paused
    // device stays paused.
    MixingPause pause;
    TakeIncoming(device);
    while (device->Head) Retire(device);
    return WaveOk;
}

int32_t WaveOutSetVolume(WaveOut *device, uint32_t volume) {
    if (!device) return WaveInvalidParam;
    // Adding 32767 rounds to the nearest step: 65535 gives kUnityGain and 0 gives 0.
    const uint32_t left = volume & 0xFFFF, right = volume >> 16;
    SetVoiceGains(device->Voice, (left * kUnityGain + 32767) / 65535,
                  (right * kUnityGain + 32767) / 65535);
    return WaveOk;
}

uint32_t WaveOutVoiceId(const WaveOut *device) {
    return device && device->Voice ? device->Voice->Id : 0;
}

} // namespace velk::platform
