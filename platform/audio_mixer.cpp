/*
 * Turns a set of voices into one stereo stream. RenderLocked cuts the request into blocks; for
 * each block MixVoiceBlock pulls every running voice through its fill function, applies its gains
 * and adds it to the 32-bit sums in acc_, which are saturated once at the end. A voice at the
 * device rate is read straight from Stage, any other goes through its resampler, which calls
 * PullFloats for input. acc_ and tapped_ are shared by the voices, so a pass needs the lock. The
 * device rate must be set before Add, which prepares the resampler for it.
 */
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::platform {
namespace {

inline int32_t SampleAt(const uint8_t *p, uint32_t bits) {
    // Moves unsigned bytes to the 16-bit scale: 128 becomes 0, 0 becomes -32768 and 255 becomes
    // 32512.
    if (bits == 8) return (int32_t(p[0]) - 128) * 256;
    int16_t s;
    // Copied rather than read through a cast pointer, since p is a byte address with no promise of
    // alignment.
    std::memcpy(&s, p, 2);
    return s;
}

inline int16_t Saturate(int32_t v) {
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

void FillSilence(const VoiceFormat &f, uint8_t *out, uint32_t frames) {
    // Unsigned 8-bit samples rest at 128; zero bytes would be full negative level.
    std::memset(out, f.Bits == 8 ? 128 : 0, size_t(frames) * (f.Bits / 8) * f.Channels);
}

/* Resampler input: the voice's frames as floats in its own channel count. */
void PullFloats(void *context, float *dst, uint32_t frames) {
    MixVoice *v = static_cast<MixVoice *>(context);
    const uint32_t frameBytes = v->Format.Bits / 8 * v->Format.Channels;
    // The min keeps a fill function that reports too many frames from making frames - got wrap
    // round.
    const uint32_t got = std::min(v->Fill(v->Owner, v->Stage.data(), frames), frames);
    FillSilence(v->Format, v->Stage.data() + size_t(got) * frameBytes, frames - got);
    const uint32_t step = v->Format.Bits / 8;
    const uint32_t samples = frames * v->Format.Channels;
    // The floats keep the 16-bit scale rather than -1 to 1, so MixVoiceBlock can round them
    // straight back to samples.
    for (uint32_t i = 0; i < samples; ++i)
        dst[i] = float(SampleAt(v->Stage.data() + size_t(i) * step, v->Format.Bits));
}

} // namespace

AudioMixer::~AudioMixer() {
    // The mixer owns its voices; those not yet removed are freed here.
    for (MixVoice *v : voices_) delete v;
}

MixVoice *AudioMixer::Add(const VoiceFormat &format, VoiceFillFn fill, void *owner) {
    if (!fill || (format.Bits != 8 && format.Bits != 16) || format.Channels < 1 ||
        format.Channels > 2 || format.Rate < kMinVoiceRate || format.Rate > kMaxVoiceRate)
        return nullptr;
    auto *v = new MixVoice;
    v->Format = format;
    v->Fill = fill;
    v->Owner = owner;
    v->Rate = format.Rate;
    std::lock_guard<std::mutex> g(lock_);
    /* The resampler is prepared even at the device rate so that a later
     * frequency change needs no allocation on the mixing thread. */
    if (!v->Resample.Init(format.Rate, deviceRate_, format.Channels)) {
        delete v;
        return nullptr;
    }
    v->AppliedRate = format.Rate;
    // Sized for whichever path asks for more, a direct block or the resampler's largest pull, so
    // mixing need not allocate.
    const size_t stageFrames = std::max<size_t>(kBlock, v->Resample.MaxPull());
    v->Stage.assign(stageFrames * (format.Bits / 8) * format.Channels, 0);
    v->Floats.assign(size_t(kBlock) * format.Channels, 0.0f);
    // Ids start at 1, which leaves 0 free to mean no voice in MixBufferVoiceId.
    v->Id = nextId_++;
    voices_.push_back(v);
    return v;
}

void AudioMixer::Remove(MixVoice *voice) {
    if (!voice) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
    }
    // Off the list, the voice can no longer be reached by a pass, so it is deleted after the lock
    // is released.
    delete voice;
}

size_t AudioMixer::VoiceCount() {
    std::lock_guard<std::mutex> g(lock_);
    return voices_.size();
}

void AudioMixer::MixVoiceBlock(MixVoice *v, uint32_t frames, VoiceTapFn tap, void *tapContext) {
    const uint32_t rate = v->Rate.load(std::memory_order_relaxed);
    // Rate changes are applied here, under the mixer's lock, so a thread that sets Rate never
    // touches the resampler itself.
    if (rate != v->AppliedRate) {
        v->Resample.SetInputRate(rate);
        v->AppliedRate = rate;
    }
    const int32_t gl = int32_t(v->GainLeft.load(std::memory_order_relaxed));
    const int32_t gr = int32_t(v->GainRight.load(std::memory_order_relaxed));
    const bool stereo = v->Format.Channels == 2;
    int16_t *tapOut = tap ? tapped_ : nullptr;
    if (rate == deviceRate_) {
        const uint32_t bytes = v->Format.Bits / 8;
        const uint32_t frameBytes = bytes * v->Format.Channels;
        const uint32_t got = std::min(v->Fill(v->Owner, v->Stage.data(), frames), frames);
        FillSilence(v->Format, v->Stage.data() + size_t(got) * frameBytes, frames - got);
        const uint8_t *p = v->Stage.data();
        for (uint32_t i = 0; i < frames; ++i, p += frameBytes) {
            const int32_t l = SampleAt(p, v->Format.Bits);
            const int32_t r = stereo ? SampleAt(p + bytes, v->Format.Bits) : l;
            // Q15 scaling: 10000 at gain 16384 gives 5000. At unity gain the shift undoes the
            // multiplication exactly, which keeps this path bit-exact.
            const int32_t ol = (l * gl) >> 15, orr = (r * gr) >> 15;
            acc_[2 * i] += ol;
            acc_[2 * i + 1] += orr;
            if (tapOut) {
                tapOut[2 * i] = Saturate(ol);
                tapOut[2 * i + 1] = Saturate(orr);
            }
        }
    } else {
        v->Resample.Process(v->Floats.data(), frames, PullFloats, v);
        const float fl = float(gl) / kUnityGain, fr = float(gr) / kUnityGain;
        const float *f = v->Floats.data();
        for (uint32_t i = 0; i < frames; ++i) {
            const float l = stereo ? f[2 * i] : f[i];
            const float r = stereo ? f[2 * i + 1] : f[i];
            // A band-limited filter can overshoot the 16-bit range, so each result is clipped
            // before it is added.
            const int32_t ol = Saturate(int32_t(std::lrint(l * fl)));
            const int32_t orr = Saturate(int32_t(std::lrint(r * fr)));
            acc_[2 * i] += ol;
            acc_[2 * i + 1] += orr;
            if (tapOut) {
                tapOut[2 * i] = int16_t(ol);
                tapOut[2 * i + 1] = int16_t(orr);
            }
        }
    }
    if (tap) tap(tapContext, v->Id, tapped_, frames);
}

void AudioMixer::Render(int16_t *out, uint32_t frames, VoiceTapFn tap, void *tapContext) {
    std::lock_guard<std::mutex> g(lock_);
    RenderLocked(out, frames, tap, tapContext);
}

void AudioMixer::RenderLocked(int16_t *out, uint32_t frames, VoiceTapFn tap, void *tapContext) {
    while (frames) {
        // A request for 2500 frames runs as blocks of 1024, 1024 and 452, since the scratch arrays
        // hold kBlock frames.
        const uint32_t block = std::min(frames, kBlock);
        std::memset(acc_, 0, sizeof(int32_t) * 2 * block);
        for (MixVoice *v : voices_) {
            // A stopped voice's fill function is not called, so its source stays where it was.
            if (v->Running.load(std::memory_order_acquire)) {
                MixVoiceBlock(v, block, tap, tapContext);
            } else if (tap) {
                /* A recorded voice keeps its place in time while stopped. */
                std::memset(tapped_, 0, sizeof(int16_t) * 2 * block);
                tap(tapContext, v->Id, tapped_, block);
            }
        }
        // Clipping waits until all voices are summed: 30000 + 10000 - 20000 comes out as 20000,
        // while 30000 + 10000 alone becomes 32767.
        for (uint32_t i = 0; i < 2 * block; ++i) out[i] = Saturate(acc_[i]);
        out += 2 * block;
        frames -= block;
    }
}

} // namespace velk::platform
