/* Resampler: band-limited sample-rate conversion of interleaved float
 * frames (1 or 2 channels) by a Kaiser-windowed sinc filter of 64 taps at
 * the lower of the two rates (passband 94% of its Nyquist frequency), with
 * 256 phases linearly interpolated; downsampling widens the kernel so the
 * cutoff follows the output rate. Init allocates the filter table and the
 * input window; Process never allocates and pulls exactly the input frames
 * it needs through the caller's function (which pads with silence). One
 * owner; not thread-safe. Init fails (false) for a zero rate, a channel
 * count outside 1..2 or rates more than 64 times apart. */
#ifndef VELK_PLATFORM_RESAMPLER_H
#define VELK_PLATFORM_RESAMPLER_H

#include <cstdint>
#include <vector>

namespace velk::platform {

class Resampler {
  public:
    /* Fills dst with exactly `frames` input frames. */
    using PullFn = void (*)(void *context, float *dst, uint32_t frames);

    bool Init(uint32_t inRate, uint32_t outRate, uint32_t channels);
    /* Changes the input rate; the filter keeps the cutoff chosen at Init. */
    void SetInputRate(uint32_t inRate);
    /* Writes `frames` output frames to out. */
    void Process(float *out, uint32_t frames, PullFn pull, void *context);
    /* Input frames taken beyond the one being played: the filter's reach. */
    uint32_t Lookahead() const { return half_; }
    /* Most input frames one pull asks for. */
    uint32_t MaxPull() const { return capacity_; }

  private:
    void Compact();

    uint32_t channels_ = 0, half_ = 0, outRate_ = 0;
    uint64_t step_ = 0; /* input frames per output frame, 32.32 fixed point */
    uint64_t frac_ = 0; /* position between input frames, 0.32 */
    uint32_t center_ = 0, filled_ = 0, capacity_ = 0;
    std::vector<float> table_; /* (phases + 1) rows of 2 * half_ taps */
    std::vector<float> input_; /* capacity_ frames */
    std::vector<float> taps_;
};

} // namespace velk::platform

#endif
