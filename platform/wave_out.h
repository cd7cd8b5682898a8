/* The wave-out queue: one voice per open device that plays the buffers
 * written to it in order. A buffer is described by a WaveHeader that the
 * owner prepares once, writes (queues) and gets back when the device has
 * played its last byte: the device then sets WaveHeaderDone. Pause holds the
 * queue where it is, Restart resumes it, Reset returns every queued buffer
 * at once (marked done) and rewinds.
 *
 * Threads: the owner calls these functions from one thread at a time; the
 * mixing thread takes queued buffers and sets their done flags. Read the
 * flags with WaveHeaderFlags (an acquire load): once it shows done, the
 * buffer's bytes are the owner's again. Results: WaveOk (0) or a negative
 * code; WaveStillPlaying for unpreparing or closing with buffers queued. */
#ifndef VELK_PLATFORM_WAVE_OUT_H
#define VELK_PLATFORM_WAVE_OUT_H

#include <cstdint>

#include "platform/pcm_format.h"

namespace velk::platform {

enum : int32_t {
    WaveOk = 0,
    WaveFailed = -1,
    WaveInvalidParam = -2,
    WaveBadFormat = -3,
    WaveNoDevice = -4,
    WaveStillPlaying = -5,
    WaveUnprepared = -6,
};

enum : uint32_t { WaveHeaderDone = 0x1, WaveHeaderPrepared = 0x2, WaveHeaderInQueue = 0x10 };

using WaveFormat = PcmFormat;

struct WaveHeader {
    uint8_t *Data;
    uint32_t BufferLength;
    uint32_t BytesRecorded;
    uintptr_t User;
    uint32_t Flags; /* shared with the mixing thread: see WaveHeaderFlags */
    uint32_t Loops;
    WaveHeader *Next;   /* the device's */
    uintptr_t Reserved; /* the device's: bytes played */
};

struct WaveOut;

uint32_t WaveHeaderFlags(const WaveHeader *header);
/* Sets or clears flag bits of a header the device does not hold. */
void WaveHeaderSetFlags(WaveHeader *header, uint32_t set, uint32_t clear);

/* Opens a device playing the format; WaveBadFormat when not supported,
 * WaveNoDevice when no device opens. query only checks the format. */
int32_t WaveOutOpen(WaveOut **device, const WaveFormat *format, bool query = false);
int32_t WaveOutClose(WaveOut *device);
int32_t WaveOutPrepareHeader(WaveOut *device, WaveHeader *header, uint32_t headerSize);
int32_t WaveOutUnprepareHeader(WaveOut *device, WaveHeader *header, uint32_t headerSize);
int32_t WaveOutWrite(WaveOut *device, WaveHeader *header, uint32_t headerSize);
int32_t WaveOutPause(WaveOut *device);
int32_t WaveOutRestart(WaveOut *device);
int32_t WaveOutReset(WaveOut *device);
/* Left level in the low 16 bits, right in the high 16 bits, 0 … 65535 each. */
int32_t WaveOutSetVolume(WaveOut *device, uint32_t volume);

/* The id of the device's voice on the test device (TestVoicePlayed). */
uint32_t WaveOutVoiceId(const WaveOut *device);

} // namespace velk::platform

#endif
