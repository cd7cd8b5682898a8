/*
 * Turns one block of interleaved samples into coded bits. All transforms of a block run first,
 * because the noise floor they share depends on the block's total energy; then each transform
 * channel is quantised, planned and written in turn. The stages hand data on through the work
 * arrays in BlockEncoder, which InitBlockEncoder sizes, so it must succeed before EncodeBlock is
 * called, and one encoder can code just one block at a time. WriteRuns depends on the group widths
 * and run lengths that PlanRuns has just left for the same channel.
 */
#include "encoder/audio/block_encoder.h"

#include "audio/audio_tables.h"
#include "encoder/audio/bit_writer.h"
#include "encoder/audio/packed_float.h"

#include <algorithm>
#include <cmath>

namespace velk {

namespace {

// A run states its width in 4 bits, so 15 bits is the widest magnitude it can announce.
const uint32_t kMaxMagnitude = 32767; // 15-bit width

uint32_t BitWidth(uint32_t v) {
    uint32_t w = 0;
    while (v) {
        ++w;
        v >>= 1;
    }
    return w;
}

// Finds the largest index whose scale does not exceed step, then raises it until maxAbs rounds to
// at most kMaxMagnitude, so range wins over precision. The logarithm is a first guess that the two
// loops after it correct against the table: a step of 10 starts at floor(1 / 0.0664) = 15. The
// search relies on scales that grow with the index.
uint32_t ChooseQuantiser(double step, double maxAbs) {
    uint32_t idx =
        step > 1.0 ? uint32_t(std::min(255.0, std::floor(std::log10(step) / double(0.0664f)))) : 0;
    while (idx > 0 && double(QuantiserScale(idx)) > step) --idx;
    while (idx < 255 && double(QuantiserScale(idx + 1)) <= step) ++idx;
    while (idx < 255 && maxAbs / double(QuantiserScale(idx)) >= kMaxMagnitude + 0.5) ++idx;
    return idx;
}

// Chooses quantisers and magnitudes for one transform channel's coefficients.
void Quantise(BlockEncoder &e, const double *c, uint32_t *mag, uint8_t *neg, uint8_t *bandIndex,
              double floorStep) {
    const BlockLayout &L = e.Layout;
    const uint32_t n = L.TransformLength;
    mag[0] = mag[1] = 0;
    for (uint32_t b = 0; b < L.BandCount; ++b) {
        // Band edges count pairs of coefficients, hence the doubling.
        const uint32_t lo = 2 * L.BandStarts[b], hi = 2 * L.BandStarts[b + 1];
        double energy = 0, maxAbs = 0;
        for (uint32_t j = lo; j < hi; ++j) {
            energy += c[j] * c[j];
            maxAbs = std::max(maxAbs, std::fabs(c[j]));
        }
        // An empty band gets step 0 instead of a division by zero, which leaves the choice to
        // floorStep.
        const double bandStep = hi > lo ? std::sqrt(energy / double(hi - lo)) * e.BandGain : 0.0;
        const uint32_t idx = ChooseQuantiser(std::max(bandStep, floorStep), maxAbs);
        bandIndex[b] = uint8_t(idx);
        const double q = QuantiserScale(idx);
        for (uint32_t j = lo; j < hi && j < n; ++j) {
            double v = std::nearbyint(std::fabs(c[j]) / q);
            // ChooseQuantiser stops at index 255 even if the peak is still too large, so the clamp
            // is what guarantees the 15-bit limit.
            mag[j] = uint32_t(std::min(v, double(kMaxMagnitude)));
            neg[j] = c[j] < 0;
        }
    }
}

// Cheapest split of coefficients 2..N-1 into runs; returns run starts in
// groups through e.Choice (Choice[g] = groups in the run starting at g).
void PlanRuns(BlockEncoder &e, const uint32_t *mag) {
    const uint32_t n = e.Layout.TransformLength;
    // Rounds up, so the last group may be short: n = 256 leaves 254 coefficients, which make 32
    // groups with 6 in the last.
    const uint32_t groups = (n - 2 + 7) / 8;
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t m = 0;
        for (uint32_t j = 2 + 8 * g; j < std::min(n, 2 + 8 * (g + 1)); ++j) m = std::max(m, mag[j]);
        e.GroupBits[g] = BitWidth(m);
    }
    // Cost[g] is the fewest bits for groups g to the end. Working backwards from this zero makes
    // Cost[stop] final before it is read.
    e.Cost[groups] = 0;
    for (uint32_t g = groups; g-- > 0;) {
        // width and end carry over from one candidate to the next, so a longer run scans just the
        // groups it adds. This needs run lengths in increasing order.
        uint32_t best = UINT32_MAX, bestLen = 1, width = 0, end = g;
        // Candidate lengths in increasing order: a lone group (1-bit code),
        // then the run table (4-bit code).
        for (int r = -1; r < 16; ++r) {
            const uint32_t len = r < 0 ? 1 : RunLengthTable[r];
            const uint32_t stop = std::min(groups, g + len);
            while (end < stop) width = std::max(width, e.GroupBits[end++]);
            const uint32_t coeffs = std::min(n, 2 + 8 * stop) - (2 + 8 * g);
            // Length code, 4-bit width, magnitudes, then the best cost of the rest. Sign bits are
            // left out because their number is the same for any split. Two full groups of width 3
            // cost 5 + 4 + 48 = 57 bits as one run, against 2 * (1 + 4 + 24) = 58 apart.
            const uint32_t cost = (r < 0 ? 1 : 5) + 4 + width * coeffs + e.Cost[stop];
            if (cost < best) {
                best = cost;
                bestLen = len;
            }
            if (stop == groups) break; // longer runs are clipped to the same end
        }
        e.Cost[g] = best;
        e.Choice[g] = bestLen;
    }
}

void WriteRuns(BlockEncoder &e, const uint32_t *mag, const uint8_t *neg, AudioBitWriter &bw) {
    const uint32_t n = e.Layout.TransformLength;
    const uint32_t groups = (n - 2 + 7) / 8;
    for (uint32_t g = 0; g < groups;) {
        const uint32_t len = e.Choice[g];
        if (len == 1) {
            bw.Put(0, 1);
        } else {
            // A length other than 1 was taken from RunLengthTable by PlanRuns, so this search
            // ends.
            uint32_t r = 0;
            while (RunLengthTable[r] != len) ++r;
            // The low bit goes out first and marks a table code; the index follows in 4 bits, so r
            // = 3 is written as 7.
            bw.Put(1 | r << 1, 5);
        }
        const uint32_t stop = std::min(groups, g + len);
        uint32_t width = 0;
        // PlanRuns keeps the chosen length but not its width, so the width is worked out again
        // from the same groups.
        for (uint32_t k = g; k < stop; ++k) width = std::max(width, e.GroupBits[k]);
        bw.Put(width, 4);
        // A run of width 0 ends with its header, which alone stands for all its zeros.
        if (width > 0) {
            for (uint32_t j = 2 + 8 * g; j < std::min(n, 2 + 8 * stop); ++j) {
                bw.Put(mag[j], width);
                if (mag[j]) bw.Put(neg[j], 1);
            }
        }
        g = stop;
    }
}

} // namespace

bool InitBlockEncoder(BlockEncoder &e, uint32_t rate, uint32_t channels, uint32_t mode,
                      float qualityDb) {
    if (!ComputeBlockLayout(e.Layout, rate, channels, mode)) return false;
    const BlockLayout &L = e.Layout;
    if (!BuildForwardTransformPlan(e.Plan, L.TransformLength)) return false;
    // A uniform quantiser of step s leaves noise s^2/12 per coefficient.
    // Loud bands hide noise in proportion to their level; quiet bands share
    // the step that would meet the target with one step across the block,
    // so the leakage around a strong tone is not coded finer than the tone.
    e.BandGain = std::pow(10.0, -qualityDb / 20.0);
    // At 42 dB both gains are 10^-2.1, about 0.0079, so a band with an RMS of 1000 asks for a step
    // near 7.9.
    e.FloorGain = e.BandGain;
    const uint32_t n = L.TransformLength, t = L.TransformChannels;
    e.Samples.assign(n, 0.0);
    e.Coefficients.assign(size_t(n) * t, 0.0);
    e.Magnitudes.assign(size_t(n) * t, 0);
    e.Negative.assign(size_t(n) * t, 0);
    e.BandIndex.assign(size_t(L.BandCount) * t, 0);
    const uint32_t groups = (n - 2 + 7) / 8;
    e.GroupBits.assign(groups, 0);
    e.Cost.assign(groups + 1, 0);
    e.Choice.assign(groups + 1, 0);
    return true;
}

void EncodeBlock(BlockEncoder &e, const double *values, std::vector<uint8_t> &out) {
    const BlockLayout &L = e.Layout;
    const uint32_t n = L.TransformLength, tc = L.TransformChannels;
    // The decoder multiplies its transform output by OutputScale.
    const double inputScale = 1.0 / double(L.OutputScale);
    double energy = 0;
    for (uint32_t t = 0; t < tc; ++t) {
        // In mode 0 there is a single transform, so stereo values go into it still interleaved;
        // mode 1 separates the channels here.
        for (uint32_t k = 0; k < n; ++k) e.Samples[k] = values[size_t(k) * tc + t] * inputScale;
        double *c = &e.Coefficients[size_t(t) * n];
        if (L.Mode == 1)
            ForwardDct(e.Plan, e.Samples.data(), c);
        else
            ForwardRealDft(e.Plan, e.Samples.data(), c);
        // The sum starts at 2 because the first two coefficients are sent as floats and take no
        // quantiser.
        for (uint32_t j = 2; j < n; ++j) energy += c[j] * c[j];
    }
    const double floorStep = std::sqrt(energy / (double(tc) * (n - 2))) * e.FloorGain;

    AudioBitWriter bw(out);
    if (L.Mode == 1) bw.Put(0, 2);
    for (uint32_t t = 0; t < tc; ++t) {
        const double *c = &e.Coefficients[size_t(t) * n];
        uint32_t *mag = &e.Magnitudes[size_t(t) * n];
        uint8_t *neg = &e.Negative[size_t(t) * n];
        uint8_t *bands = &e.BandIndex[size_t(t) * L.BandCount];
        Quantise(e, c, mag, neg, bands, floorStep);
        bw.Put(PackFloat29(c[0]), 29);
        bw.Put(PackFloat29(c[1]), 29);
        for (uint32_t b = 0; b < L.BandCount; ++b) bw.Put(bands[b], 8);
        PlanRuns(e, mag);
        WriteRuns(e, mag, neg, bw);
    }
    // Padding to a whole word lets the next block appended to out start on a fresh one.
    bw.Flush();
}

} // namespace velk
