/* The buffered mixing service: device objects and sound buffers on the
 * process-wide audio device.
 *
 * A device object holds a device reference. A secondary buffer is a voice
 * that plays a block of PCM bytes in its own format, looping or once; the
 * owner writes it between Lock and Unlock while it plays. The play cursor
 * is the byte the mixer takes next; the write cursor is VoiceReadAhead
 * bytes beyond it (what the mixer may already have taken), so writing at or
 * after the write cursor and before the play cursor never touches bytes
 * being mixed. A primary buffer carries the device's output format only.
 *
 * Results: MixOk (0) or a negative code; MixBufferLost from Lock and Play
 * while a buffer is lost, until Restore succeeds. A test provokes loss with
 * MixLoseBuffer. A device object and its buffers are used from the threads
 * of their owner; the cursors are atomics shared with the mixing thread. */
#ifndef VELK_PLATFORM_MIXING_SERVICE_H
#define VELK_PLATFORM_MIXING_SERVICE_H

#include <cstdint>

#include "platform/pcm_format.h"

namespace velk::platform {

enum : int32_t {
    MixOk = 0,
    MixFailed = -1,
    MixInvalidParam = -2,
    MixBufferLost = -3,
    MixNoDevice = -4,
    MixOutOfMemory = -5,
    MixUnsupported = -6,
};

/* Buffer description flags. */
enum : uint32_t {
    MixPrimaryBuffer = 0x1,
    MixCanSetFrequency = 0x20,
    MixCanSetPan = 0x40,
    MixCanSetVolume = 0x80,
    MixGlobalFocus = 0x8000,
    MixPreciseCursor = 0x10000,
};

enum : uint32_t { MixPlayLooping = 0x1 };
enum : uint32_t { MixStatusPlaying = 0x1, MixStatusLost = 0x2, MixStatusLooping = 0x4 };
enum : uint32_t { MixPriorityLevel = 2 };

constexpr int32_t kMixSilentVolume = -10000; /* hundredths of a decibel */
constexpr int32_t kMixPanLeft = -10000, kMixPanRight = 10000;

using MixFormat = PcmFormat;

struct MixBufferDesc {
    uint32_t Size; /* sizeof(MixBufferDesc) */
    uint32_t Flags;
    uint32_t BufferBytes;
    uint32_t Reserved;
    const MixFormat *Format;
};

struct MixDevice;
struct MixBuffer;

/* A device object on the default device; MixNoDevice when none opens. */
int32_t MixCreateDevice(MixDevice **device);
void MixReleaseDevice(MixDevice *device);
/* There are no other applications to share with: accepted and recorded. */
int32_t MixSetCooperativeLevel(MixDevice *device, void *window, uint32_t level);
int32_t MixCreateBuffer(MixDevice *device, const MixBufferDesc *desc, MixBuffer **buffer);
void MixReleaseBuffer(MixBuffer *buffer);

/* Primary buffer: the device's output rate (applied while no voice plays). */
int32_t MixSetFormat(MixBuffer *buffer, const MixFormat *format);
int32_t MixPlay(MixBuffer *buffer, uint32_t flags);
int32_t MixStop(MixBuffer *buffer);
int32_t MixGetCurrentPosition(MixBuffer *buffer, uint32_t *play, uint32_t *write);
int32_t MixGetStatus(MixBuffer *buffer, uint32_t *status);
int32_t MixSetCurrentPosition(MixBuffer *buffer, uint32_t position);
/* Up to two areas (the second when the region wraps past the end). */
int32_t MixLock(MixBuffer *buffer, uint32_t offset, uint32_t bytes, void **area1, uint32_t *size1,
                void **area2, uint32_t *size2, uint32_t flags);
int32_t MixUnlock(MixBuffer *buffer, void *area1, uint32_t size1, void *area2, uint32_t size2);
int32_t MixRestore(MixBuffer *buffer);
/* 100 … 200000 Hz, 0 = the buffer's own rate. */
int32_t MixSetFrequency(MixBuffer *buffer, uint32_t hz);
/* −10000 (left only) … 10000 (right only): attenuation of the other side. */
int32_t MixSetPan(MixBuffer *buffer, int32_t pan);
/* −10000 (silent) … 0 (full level), hundredths of a decibel. */
int32_t MixSetVolume(MixBuffer *buffer, int32_t volume);

/* Test hooks: lose the buffer (it stops; Lock and Play fail with
 * MixBufferLost) with Restore failing `failedRestores` times first. */
void MixLoseBuffer(MixBuffer *buffer, uint32_t failedRestores);
/* The id of the buffer's voice on the test device (TestVoicePlayed). */
uint32_t MixBufferVoiceId(const MixBuffer *buffer);
/* The linear Q15 gains a volume and pan give. */
void MixLevelGains(int32_t volume, int32_t pan, uint32_t *left, uint32_t *right);

} // namespace velk::platform

#endif
