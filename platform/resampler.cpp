/*
 * Tabulates a windowed sinc kernel for 257 fractional positions in Init, then has Process slide it
 * over a window of input frames, one dot product per channel and output frame. center_ and frac_
 * together give the output instant within the input; both carry over between calls, so a stream
 * continues without a seam. Each round compacts the window, pulls missing input at most once and
 * emits a block. Init must succeed before Process runs.
 */
#include "platform/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::platform {
namespace {

constexpr uint32_t kPhases = 256;
constexpr uint32_t kZeroCrossings = 32;
constexpr uint32_t kMaxHalf = 256;
constexpr double kBeta = 8.6;
constexpr double kPassband = 0.94;

// Sums the power series of I0, each term being the previous one times (x / 2k) squared; 39 terms
// are ample up to kBeta, the largest argument passed here.
double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

} // namespace

bool Resampler::Init(uint32_t inRate, uint32_t outRate, uint32_t channels) {
    if (!inRate || !outRate || channels < 1 || channels > 2) return false;
    /* Beyond this the kernel would no longer cover one output step. */
    if (uint64_t(inRate) > uint64_t(outRate) * 64 || uint64_t(outRate) > uint64_t(inRate) * 64)
        return false;
    channels_ = channels;
    outRate_ = outRate;
    const double ratio = double(inRate) / outRate;
    const double scale = ratio > 1 ? 1 / ratio : 1;
    // For 48000 to 24000 Hz scale is 0.5, so half_ is 64 and a row has 128 taps. From a ratio of 8
    // upwards the cap of 256 holds.
    half_ = std::min<uint32_t>(kMaxHalf, uint32_t(std::ceil(kZeroCrossings / scale)));
    const uint32_t taps = 2 * half_;
    const double cutoff = 0.5 * scale * kPassband; /* cycles per input frame */
    const double i0beta = BesselI0(kBeta);
    table_.assign(size_t(kPhases + 1) * taps, 0.0f);
    // Runs to kPhases inclusive: the extra row, for a fraction of 1, gives phase 255 a next row to
    // interpolate towards.
    for (uint32_t p = 0; p <= kPhases; ++p) {
        const double f = double(p) / kPhases;
        double sum = 0;
        float *row = &table_[size_t(p) * taps];
        std::vector<double> h(taps);
        for (uint32_t k = 0; k < taps; ++k) {
            const double x = double(k) - (half_ - 1) - f; /* distance from the output instant */
            const double u = x / half_;
            const double window =
                std::fabs(u) >= 1 ? 0 : BesselI0(kBeta * std::sqrt(1 - u * u)) / i0beta;
            const double arg = 2 * cutoff * x;
            const double sinc = arg == 0 ? 1 : std::sin(M_PI * arg) / (M_PI * arg);
            h[k] = 2 * cutoff * sinc * window;
            sum += h[k];
        }
        // Dividing by the sum makes the row add up to 1, so a constant input keeps its level at
        // every phase.
        for (uint32_t k = 0; k < taps; ++k) row[k] = float(h[k] / sum);
    }
    taps_.assign(taps, 0.0f);
    /* Room for the kernel plus a few thousand frames per pull. */
    capacity_ = taps + 4096;
    input_.assign(size_t(capacity_) * channels_, 0.0f);
    /* Silence before the first frame, so frame 0 sits at the kernel centre. */
    center_ = half_ - 1;
    filled_ = half_ - 1;
    frac_ = 0;
    SetInputRate(inRate);
    return true;
}

// A zero rate, or a call before Init, changes nothing. Position and buffered input stay, so
// playback carries on from the same instant at the new step.
void Resampler::SetInputRate(uint32_t inRate) {
    if (inRate && outRate_) step_ = (uint64_t(inRate) << 32) / outRate_;
}

void Resampler::Compact() {
    // Index of the oldest frame the kernel still needs; moving it to 0 brings center_ back to
    // half_ - 1.
    const uint32_t first = center_ - (half_ - 1);
    if (first == 0) return;
    std::memmove(input_.data(), input_.data() + size_t(first) * channels_,
                 size_t(filled_ - first) * channels_ * sizeof(float));
    filled_ -= first;
    center_ -= first;
}

void Resampler::Process(float *out, uint32_t frames, PullFn pull, void *context) {
    const uint32_t taps = 2 * half_;
    while (frames) {
        Compact();
        /* Output frames whose input fits in the window now. */
        const uint64_t room = capacity_ - 1 - (center_ + half_);
        // After Compact room is 4096. With a step of 2.0 and frac_ 0 the block is at most 2049
        // frames: the last centre lies 4096 further on and need equals capacity_, so the pull
        // stays inside input_.
        uint64_t block = ((room << 32) - frac_) / (step_ ? step_ : 1) + 1;
        if (block > frames) block = frames;
        const uint64_t lastCenter = center_ + ((frac_ + step_ * (block - 1)) >> 32);
        const uint64_t need = lastCenter + half_ + 1;
        if (need > filled_) {
            pull(context, &input_[size_t(filled_) * channels_], uint32_t(need - filled_));
            filled_ = uint32_t(need);
        }
        for (uint64_t j = 0; j < block; ++j) {
            // A frac_ of 0x80400000 gives phase 128 and t 0.25, a quarter of the way from row 128
            // to row 129.
            const uint32_t phase = uint32_t(frac_ >> 24); /* top 8 of 32 bits */
            const float t = float(frac_ & 0xFFFFFF) * (1.0f / 16777216.0f);
            const float *a = &table_[size_t(phase) * taps];
            const float *b = a + taps;
            const float *in = &input_[size_t(center_ - (half_ - 1)) * channels_];
            if (channels_ == 2) {
                float l = 0, r = 0;
                for (uint32_t k = 0; k < taps; ++k) {
                    const float c = a[k] + t * (b[k] - a[k]);
                    l += c * in[2 * k];
                    r += c * in[2 * k + 1];
                }
                out[0] = l;
                out[1] = r;
                out += 2;
            } else {
                float m = 0;
                for (uint32_t k = 0; k < taps; ++k) m += (a[k] + t * (b[k] - a[k])) * in[k];
                *out++ = m;
            }
            frac_ += step_;
            center_ += uint32_t(frac_ >> 32);
            frac_ &= 0xFFFFFFFFu;
        }
        frames -= uint32_t(block);
    }
}

} // namespace velk::platform
