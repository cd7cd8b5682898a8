/* AudioMixer: mixes voices into interleaved signed 16-bit stereo at the
 * device rate. Each voice has its own rate, 8-bit unsigned or 16-bit signed
 * samples and one or two channels; it is pulled through its fill function,
 * converted (a voice at the device rate bit-exactly, any other rate through
 * the band-limited Resampler), scaled by its left and right gains and added
 * with saturation.
 *
 * The mixer's lock is held for a whole Render; Add, Remove and Pass (below)
 * take it too, so a voice is never removed or reset under a running mix.
 * Render itself never allocates; fill functions run inside it, under the
 * lock, and must neither block nor allocate. Gains, rate and the running
 * flag are atomics that any thread may set. */
#ifndef VELK_PLATFORM_AUDIO_MIXER_H
#define VELK_PLATFORM_AUDIO_MIXER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/resampler.h"

namespace velk::platform {

struct VoiceFormat {
    uint32_t Rate;
    uint32_t Bits;     /* 8 (unsigned) or 16 (signed, native order) */
    uint32_t Channels; /* 1 or 2 */
};

/* Writes up to `frames` frames in the voice's format; returns the frames
 * written. The mixer plays the rest of the request as silence. */
using VoiceFillFn = uint32_t (*)(void *owner, uint8_t *out, uint32_t frames);

/* Called during Render with each voice's contribution (after its gains,
 * before the mix; silence while it is stopped), for test devices that
 * record voices one by one. */
using VoiceTapFn = void (*)(void *context, uint32_t voiceId, const int16_t *stereo,
                            uint32_t frames);

constexpr uint32_t kUnityGain = 32768; /* Q15 */
/* Voice rates the mixer converts. */
constexpr uint32_t kMinVoiceRate = 100, kMaxVoiceRate = 200000;

struct MixVoice;

class AudioMixer {
  public:
    /* Frames rendered per inner block; Render splits larger requests. */
    static constexpr uint32_t kBlock = 1024;

    ~AudioMixer();
    void SetDeviceRate(uint32_t rate) { deviceRate_ = rate; }
    uint32_t DeviceRate() const { return deviceRate_; }
    /* Null when the format cannot be converted to the device rate. */
    MixVoice *Add(const VoiceFormat &format, VoiceFillFn fill, void *owner);
    void Remove(MixVoice *voice);
    size_t VoiceCount();
    void Render(int16_t *out, uint32_t frames, VoiceTapFn tap = nullptr,
                void *tapContext = nullptr);
    /* Render with Lock() already held by the caller. */
    void RenderLocked(int16_t *out, uint32_t frames, VoiceTapFn tap, void *tapContext);
    /* The lock Render holds: taking it waits out a mix in progress. */
    std::mutex &Lock() { return lock_; }

  private:
    void MixVoiceBlock(MixVoice *v, uint32_t frames, VoiceTapFn tap, void *tapContext);

    std::mutex lock_;
    uint32_t deviceRate_ = 44100;
    uint32_t nextId_ = 1;
    std::vector<MixVoice *> voices_;
    int32_t acc_[2 * kBlock];
    int16_t tapped_[2 * kBlock];
};

struct MixVoice {
    VoiceFormat Format{};
    VoiceFillFn Fill = nullptr;
    void *Owner = nullptr;
    uint32_t Id = 0;
    std::atomic<bool> Running{false};
    std::atomic<uint32_t> GainLeft{kUnityGain}, GainRight{kUnityGain};
    std::atomic<uint32_t> Rate{0};
    uint32_t AppliedRate = 0; /* mixer thread */
    Resampler Resample;
    std::vector<uint8_t> Stage;
    std::vector<float> Floats;
};

} // namespace velk::platform

#endif
