// Test signals and the signal-to-noise measure for the audio writer tests.
#ifndef VELK_TESTS_ENCODER_AUDIO_SIGNAL_H
#define VELK_TESTS_ENCODER_AUDIO_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace velk::test {

// Interleaved sine; the right channel is phase-shifted so that a channel
// mix-up shows as noise.
inline std::vector<int16_t> MakeSine(uint32_t rate, uint32_t channels, size_t frames, double hz,
                                     double dbfs) {
    const double amp = 32767.0 * std::pow(10.0, dbfs / 20.0);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out[i * channels + c] = int16_t(std::lround(
                amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate + 0.7 * c)));
    return out;
}

inline std::vector<int16_t> MakeNoise(size_t values, double amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, amplitude);
    std::vector<int16_t> out(values);
    for (auto &v : out) v = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, d(rng)))));
    return out;
}

// SNR in dB of `decoded` against `reference` over values [from, to).
inline double SnrDb(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded,
                    size_t from, size_t to) {
    double sig = 0, noise = 0;
    for (size_t i = from; i < to && i < reference.size() && i < decoded.size(); ++i) {
        const double r = reference[i], d = double(decoded[i]) - r;
        sig += r * r;
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(sig / noise);
}

} // namespace velk::test

#endif
