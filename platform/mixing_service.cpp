/*
 * Offers one-shot and looping PCM buffers on top of the audio device's voices. MixCreateBuffer
 * gives a sound buffer its own memory and voice; FillFromBuffer copies from Position onward on the
 * mixing thread, while the owner writes the same memory between MixLock and MixUnlock. The two
 * sides meet in the buffer's atomics, and in MixingPause where a pass has to be held off. A
 * primary buffer has no memory or voice; its use is to set the device rate through MixSetFormat.
 */
#include "platform/mixing_service.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/audio_device.h"

namespace velk::platform {

struct MixDevice {
    uint32_t Level = 0;
    // The link runs both ways: whichever of the device and its primary is released first clears
    // the other's pointer.
    MixBuffer *Primary = nullptr;
};

struct MixBuffer {
    MixDevice *Device = nullptr;
    bool IsPrimary = false;
    VoiceFormat Format{};
    uint32_t BlockAlign = 0;
    uint32_t Size = 0;
    std::unique_ptr<uint8_t[]> Data;
    AudioVoice *Voice = nullptr;
    std::atomic<uint32_t> Position{0}; /* play cursor: next byte the mixer takes */
    std::atomic<bool> Playing{false};
    std::atomic<bool> Looping{false};
    std::atomic<bool> Lost{false};
    std::atomic<uint32_t> Published{0}; /* Unlock count: orders writes before the next pass */
    // How many more MixRestore calls report the buffer as still lost.
    uint32_t FailedRestores = 0;
    int32_t Volume = 0, Pan = 0;
};

namespace {

/* Mixing thread: the next frames of a playing buffer. */
uint32_t FillFromBuffer(void *owner, uint8_t *out, uint32_t frames) {
    auto *b = static_cast<MixBuffer *>(owner);
    if (!b->Playing.load(std::memory_order_acquire)) return 0;
    (void)b->Published.load(std::memory_order_acquire);
    uint32_t pos = b->Position.load(std::memory_order_relaxed);
    uint32_t want = frames * b->BlockAlign, done = 0;
    const bool looping = b->Looping.load(std::memory_order_relaxed);
    while (done < want) {
        // One run goes at most to the buffer's end. With Size 1000, pos 900 and 400 bytes wanted,
        // a looping buffer copies 100 bytes, then 300 from the start, and ends at position 300.
        const uint32_t run = std::min(want - done, b->Size - pos);
        std::memcpy(out + done, b->Data.get() + pos, run);
        done += run;
        pos += run;
        if (pos == b->Size) {
            pos = 0;
            if (!looping) {
                // A one-shot buffer stops itself with its position back at 0, so the next MixPlay
                // starts from the beginning. MixStop leaves the position alone, so playing resumes
                // there.
                b->Playing.store(false, std::memory_order_relaxed);
                // Only stores an atomic, so it can be called from here, where the mixer's lock is
                // already held.
                SetVoiceRunning(b->Voice, false);
                break;
            }
        }
    }
    b->Position.store(pos, std::memory_order_release);
    return done / b->BlockAlign;
}

uint32_t DbGain(int32_t hundredths) {
    if (hundredths <= kMixSilentVolume) return 0;
    if (hundredths >= 0) return kUnityGain;
    // Levels are hundredths of a decibel: -600 gives 10^-0.3, about 0.501, and so a gain of 16423.
    return uint32_t(std::lround(kUnityGain * std::pow(10.0, hundredths / 2000.0)));
}

void ApplyGains(MixBuffer *b) {
    uint32_t l, r;
    MixLevelGains(b->Volume, b->Pan, &l, &r);
    SetVoiceGains(b->Voice, l, r);
}

} // namespace

void MixLevelGains(int32_t volume, int32_t pan, uint32_t *left, uint32_t *right) {
    // Pan weakens the opposite side and leaves its own at the volume's gain. Volume -600 with pan
    // 600 gives right 16423 and left 16423 * 16423 / 32768 = 8231.
    const uint32_t v = DbGain(volume);
    *left = uint32_t(uint64_t(v) * DbGain(pan > 0 ? -pan : 0) / kUnityGain);
    *right = uint32_t(uint64_t(v) * DbGain(pan < 0 ? pan : 0) / kUnityGain);
}

int32_t MixCreateDevice(MixDevice **device) {
    if (!device) return MixInvalidParam;
    *device = nullptr;
    if (!AcquireAudioDevice(0)) return MixNoDevice;
    *device = new MixDevice;
    return MixOk;
}

void MixReleaseDevice(MixDevice *device) {
    if (!device) return;
    // The primary is not freed here; clearing its pointer keeps a later MixReleaseBuffer from
    // writing to the deleted device.
    if (device->Primary) device->Primary->Device = nullptr;
    delete device;
    // Sound buffers may outlive this call, since each one's voice holds its own device reference.
    ReleaseAudioDevice();
}

int32_t MixSetCooperativeLevel(MixDevice *device, void *, uint32_t level) {
    if (!device) return MixInvalidParam;
    device->Level = level;
    return MixOk;
}

int32_t MixCreateBuffer(MixDevice *device, const MixBufferDesc *desc, MixBuffer **buffer) {
    if (!device || !desc || !buffer || desc->Size != sizeof(MixBufferDesc)) return MixInvalidParam;
    *buffer = nullptr;
    if (desc->Flags & MixPrimaryBuffer) {
        // A primary has no memory of its own and gets its format through MixSetFormat, so a
        // description giving either is refused.
        if (desc->BufferBytes || desc->Format) return MixInvalidParam;
        if (!device->Primary) {
            device->Primary = new MixBuffer;
            device->Primary->Device = device;
            device->Primary->IsPrimary = true;
        }
        *buffer = device->Primary;
        return MixOk;
    }
    if (!desc->Format || !PcmFormatPlayable(*desc->Format)) return MixUnsupported;
    const MixFormat &f = *desc->Format;
    // A whole number of frames is required so that the wrap in FillFromBuffer falls between
    // frames, not inside one.
    if (desc->BufferBytes < 4 || desc->BufferBytes > 0x0FFFFFFF || desc->BufferBytes % f.BlockAlign)
        return MixInvalidParam;
    auto b = std::make_unique<MixBuffer>();
    b->Device = device;
    b->Format = {f.SamplesPerSec, f.BitsPerSample, f.Channels};
    b->BlockAlign = f.BlockAlign;
    b->Size = desc->BufferBytes;
    // The size may reach 0x0FFFFFFF bytes, so a failed allocation is returned as an error rather
    // than thrown.
    b->Data.reset(new (std::nothrow) uint8_t[b->Size]);
    if (!b->Data) return MixOutOfMemory;
    std::memset(b->Data.get(), f.BitsPerSample == 8 ? 128 : 0, b->Size);
    // The voice starts stopped, so FillFromBuffer cannot run before Voice is assigned. Until
    // release(), the unique_ptr frees the buffer if creation fails.
    b->Voice = CreateVoice(b->Format, FillFromBuffer, b.get());
    if (!b->Voice) return MixNoDevice;
    *buffer = b.release();
    return MixOk;
}

void MixReleaseBuffer(MixBuffer *buffer) {
    if (!buffer) return;
    if (buffer->IsPrimary) {
        if (buffer->Device) buffer->Device->Primary = nullptr;
        delete buffer;
        return;
    }
    // The voice goes first: destroying it waits out a pass that may still be copying from Data.
    DestroyVoice(buffer->Voice);
    delete buffer;
}

int32_t MixSetFormat(MixBuffer *buffer, const MixFormat *format) {
    if (!buffer || !format || !buffer->IsPrimary) return MixInvalidParam;
    if (!PcmFormatPlayable(*format)) return MixUnsupported;
    // Only the rate reaches the device, whose output stays 16-bit stereo. This fails while any
    // voice exists in the process, so the format has to be set before sound buffers are created.
    return SetAudioDeviceRate(format->SamplesPerSec) ? MixOk : MixFailed;
}

int32_t MixPlay(MixBuffer *buffer, uint32_t flags) {
    if (!buffer) return MixInvalidParam;
    if (buffer->IsPrimary) return MixOk;
    if (buffer->Lost.load()) return MixBufferLost;
    // Looping is stored before the release store of Playing, so a pass that sees the buffer
    // playing also sees the right loop mode.
    buffer->Looping.store((flags & MixPlayLooping) != 0, std::memory_order_relaxed);
    buffer->Playing.store(true, std::memory_order_release);
    SetVoiceRunning(buffer->Voice, true);
    return MixOk;
}

int32_t MixStop(MixBuffer *buffer) {
    if (!buffer) return MixInvalidParam;
    if (buffer->IsPrimary) return MixOk;
    /* Waits out a pass that may be reading the buffer, so that once Stop
     * returns the owner may rewrite any byte. */
    MixingPause pause;
    buffer->Playing.store(false, std::memory_order_relaxed);
    SetVoiceRunning(buffer->Voice, false);
    return MixOk;
}

int32_t MixGetCurrentPosition(MixBuffer *buffer, uint32_t *play, uint32_t *write) {
    if (!buffer || buffer->IsPrimary) return MixInvalidParam;
    const uint32_t p = buffer->Position.load(std::memory_order_acquire);
    uint32_t w = p;
    if (buffer->Playing.load(std::memory_order_relaxed)) {
        const uint64_t ahead = uint64_t(VoiceReadAhead(buffer->Voice)) * buffer->BlockAlign;
        // The write cursor is where the owner may start writing. With Size 1000, p 900 and 200
        // bytes ahead it wraps to 100. The cap one frame short of Size keeps it from lapping onto
        // the play cursor; while stopped, both are equal.
        w = uint32_t((p + std::min<uint64_t>(ahead, buffer->Size - buffer->BlockAlign)) %
                     buffer->Size);
    }
    if (play) *play = p;
    if (write) *write = w;
    return MixOk;
}

int32_t MixGetStatus(MixBuffer *buffer, uint32_t *status) {
    if (!buffer || !status) return MixInvalidParam;
    uint32_t s = 0;
    if (!buffer->IsPrimary) {
        if (buffer->Playing.load(std::memory_order_relaxed)) {
            s |= MixStatusPlaying;
            // Looping is reported only together with playing, so a stopped buffer shows neither
            // flag.
            if (buffer->Looping.load(std::memory_order_relaxed)) s |= MixStatusLooping;
        }
        if (buffer->Lost.load()) s |= MixStatusLost;
    }
    *status = s;
    return MixOk;
}

int32_t MixSetCurrentPosition(MixBuffer *buffer, uint32_t position) {
    if (!buffer || buffer->IsPrimary || position >= buffer->Size) return MixInvalidParam;
    // Without the pause, a pass in progress would store its own position at its end and undo the
    // move.
    MixingPause pause;
    // Rounds down to a whole frame: with 4-byte frames, 10 becomes 8.
    buffer->Position.store(position - position % buffer->BlockAlign, std::memory_order_release);
    return MixOk;
}

int32_t MixLock(MixBuffer *buffer, uint32_t offset, uint32_t bytes, void **area1, uint32_t *size1,
                void **area2, uint32_t *size2, uint32_t) {
    if (!buffer || buffer->IsPrimary || !area1 || !size1 || !bytes || bytes > buffer->Size ||
        offset >= buffer->Size)
        return MixInvalidParam;
    if (buffer->Lost.load()) return MixBufferLost;
    // A range past the end is split in two. With Size 1000, offset 900 and 300 bytes, the first
    // area has 100 bytes and the second 200 at the buffer's start. No pass is held off, so
    // playback goes on while the owner writes.
    const uint32_t first = std::min(bytes, buffer->Size - offset);
    *area1 = buffer->Data.get() + offset;
    *size1 = first;
    // A caller that passes null for the second area gets just the first part, whose length is in
    // size1.
    if (area2) *area2 = first < bytes ? buffer->Data.get() : nullptr;
    if (size2) *size2 = bytes - first;
    return MixOk;
}

int32_t MixUnlock(MixBuffer *buffer, void *, uint32_t, void *, uint32_t) {
    if (!buffer || buffer->IsPrimary) return MixInvalidParam;
    /* Publishes the written bytes to the next pass. */
    buffer->Published.fetch_add(1, std::memory_order_release);
    return MixOk;
}

int32_t MixRestore(MixBuffer *buffer) {
    if (!buffer) return MixInvalidParam;
    if (!buffer->Lost.load()) return MixOk;
    // With FailedRestores at 2, two calls report the buffer lost and the third restores it.
    // Restoring neither changes the data nor resumes playing.
    if (buffer->FailedRestores) {
        buffer->FailedRestores--;
        return MixBufferLost;
    }
    buffer->Lost.store(false);
    return MixOk;
}

int32_t MixSetFrequency(MixBuffer *buffer, uint32_t hz) {
    if (!buffer || buffer->IsPrimary) return MixInvalidParam;
    // 0 returns to the rate the buffer was created with.
    if (hz == 0) hz = buffer->Format.Rate;
    if (hz < kMinVoiceRate || hz > kMaxVoiceRate) return MixInvalidParam;
    SetVoiceRate(buffer->Voice, hz);
    return MixOk;
}

int32_t MixSetPan(MixBuffer *buffer, int32_t pan) {
    if (!buffer || buffer->IsPrimary || pan < kMixPanLeft || pan > kMixPanRight)
        return MixInvalidParam;
    buffer->Pan = pan;
    // Gains are worked out again from both stored levels, so pan and volume can be set in either
    // order.
    ApplyGains(buffer);
    return MixOk;
}

int32_t MixSetVolume(MixBuffer *buffer, int32_t volume) {
    if (!buffer || buffer->IsPrimary || volume < kMixSilentVolume || volume > 0)
        return MixInvalidParam;
    buffer->Volume = volume;
    ApplyGains(buffer);
    return MixOk;
}

uint32_t MixBufferVoiceId(const MixBuffer *buffer) {
    // 0 stands for null or a primary buffer, as voice ids start at 1.
    return buffer && buffer->Voice ? buffer->Voice->Id : 0;
}

void MixLoseBuffer(MixBuffer *buffer, uint32_t failedRestores) {
    if (!buffer || buffer->IsPrimary) return;
    // Stopping first waits out a running pass, so the buffer is silent before it is marked lost;
    // from then on MixPlay and MixLock refuse it until MixRestore succeeds.
    MixStop(buffer);
    buffer->FailedRestores = failedRestores;
    buffer->Lost.store(true);
}

} // namespace velk::platform
