/*
 * Supplies the numeric rules that turn a stream's rate and coded fields into band edges, scales
 * and coefficient values. The band layout relies on the frequency table being ascending, while
 * quantiser values are precomputed so that decoding only indexes them.
 */
#include "audio/audio_tables.h"

#include <array>
#include <cmath>

namespace velk {

const uint32_t CriticalFrequencies[CriticalFrequencyCount] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

const uint8_t RunLengthTable[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

uint32_t AudioFrameLength(uint32_t rate) {
    if (rate >= 44100) return 2048;
    if (rate < 22050) return 512;
    return 1024;
}

uint32_t AudioTransformLength(uint32_t rate, uint32_t channels, uint32_t mode) {
    uint32_t frame = AudioFrameLength(rate);
    return mode ? frame : frame * channels;
}

uint32_t ComputeBandStarts(uint32_t bandRate, uint32_t n, uint32_t *starts) {
    uint32_t half = n / 2;
    // A band rate of 0 gives no bands, so the division by nyquist is then never reached.
    uint32_t nyquist = (bandRate + 1) / 2;
    uint32_t count = 0;
    while (count < CriticalFrequencyCount && CriticalFrequencies[count] < nyquist) ++count;
    for (uint32_t b = 0; b < count; ++b) {
        // Unsigned 32-bit on purpose: stored layouts were made this way.
        uint32_t start = CriticalFrequencies[b] * half / nyquist;
        // Band 0 is moved up to coefficient 2, after the two stored as packed floats. At 44100 Hz
        // with n = 2048, band 1 starts at 100 * 1024 / 22050 = 4, that is coefficient 8.
        starts[b] = start ? start : 1;
    }
    starts[count] = half;
    return count;
}

float BandQuantiser(uint32_t index) {
    return static_cast<float>(
        std::pow(10.0, static_cast<double>(index) * static_cast<double>(0.0664f)));
}

namespace {
const std::array<float, 256> QuantiserValues = [] {
    std::array<float, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = BandQuantiser(i);
    return t;
}();
} // namespace

const float *const BandQuantiserTable = QuantiserValues.data();

float DecodePackedFloat29(uint32_t v) {
    // Field 184 holds exponent bits 24 and mantissa 5, giving 5 * 2^1 = 10.
    int exponent = static_cast<int>(v & 31u) - 23;
    uint32_t mantissa = (v >> 5) & 0x7FFFFFu;
    // Exact: a 23-bit integer times a power of two within float range.
    float value = std::ldexp(static_cast<float>(mantissa), exponent);
    return (v >> 28) & 1u ? -value : value;
}

} // namespace velk
