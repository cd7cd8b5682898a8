#include "encoder/video/coefficient_search.h"

#include "base/cpu.h"
#include "encoder/bitstream/coefficient_writer.h"
#include "video/tables.h"

#if VELK_X86
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>

namespace velk {

namespace {

constexpr int MaxWidth = 15; // magnitudes up to 32767

/* Bits of the embedded coding, with P the planes, groups of four scan
 * positions (group g = positions 4g to 4g + 3) and W a group's largest bit
 * length (see CoefficientBits): 4 for P; P, plus 1 if nonzero, for each of
 * positions 1 to 3; per subtree (groups f to f + 4, positions 4, 24, 44),
 * with W0 the widest of its five groups and W1 of the last four:
 *   W0 = 0:  P
 *   else:    P + 1 + 3 W0 + nonzero(f)   (group f coded at width W0)
 *            + (W1 = 0 ? W0 : W0 + 1 - W1 + sum over the four groups g of
 *                         (Wg = 0 ? W1 : W1 + 1 + 3 Wg + nonzero(g))).
 * Every term grows with each width, so choosing widths as caps (values
 * clamped below 2^cap) and minimising over the caps finds the optimum. */
struct Search {
    float Lambda;
    // By natural index.
    float Zero[64], Scaled[64], Weight[64];
    uint32_t Rounded[64];
    // Cost[g][c]: group g's error plus lambda per nonzero value, capped at width c.
    float Cost[16][MaxWidth + 1];

    // Cost of scan position s under a cap.
    float Position(int s, int cap) const {
        const int i = CoefficientScan[s];
        // As Value: q 0 costs exactly Zero.
        const uint32_t q = std::min(Rounded[i], (1u << cap) - 1);
        const float e = Scaled[i] - float(q);
        return std::min(Zero[i], Weight[i] * e * e + Lambda);
    }
    // Without branches, which the values would mispredict; a cap of 0
    // makes q 0, whose cost is Zero plus Lambda.
    int16_t Value(int s, int cap, bool negative) const {
        const int i = CoefficientScan[s];
        const uint32_t q = std::min(Rounded[i], (1u << cap) - 1);
        const float e = Scaled[i] - float(q);
        const int32_t kept = Weight[i] * e * e + Lambda < Zero[i] ? int32_t(q) : 0;
        return int16_t(negative ? -kept : kept);
    }
};

struct Subtree {
    // K[w]: everything from group f on when W0 = w (w >= 1), without P;
    // prefix minima and where they are.
    float Best[MaxWidth + 1];
    int BestAt[MaxWidth + 1];
    float None; // sum of the five groups at cap 0
};

} // namespace

void PrepareCoefficientLevel(const uint32_t factors[64], const float weights[64],
                             CoefficientLevel *level) {
    for (int i = 0; i < 64; ++i) {
        const float step = float(factors[i]) / 2048.0f;
        level->InverseStep[i] = 1.0f / step;
        level->Weight[i] = weights[i] * step * step;
    }
    level->InverseStep[0] = 0; // the DC is not searched
}

namespace {

void RoundScalar(const float transformed[64], const CoefficientLevel &level, float rounding,
                 int16_t coefficients[64]) {
    for (int i = 1; i < 64; ++i) {
        const float v = transformed[i] * level.InverseStep[i];
        const int32_t m = int32_t(std::min(std::fabs(v), 32767.0f) + rounding);
        coefficients[i] = int16_t(v < 0 ? -m : m);
    }
}

#if VELK_X86
// The same operations four lanes at a time; the DC's lane is put back.
void RoundSse2(const float transformed[64], const CoefficientLevel &level, float rounding,
               int16_t coefficients[64]) {
    const int16_t dc = coefficients[0];
    const __m128 sign = _mm_set1_ps(-0.0f), limit = _mm_set1_ps(32767.0f),
                 add = _mm_set1_ps(rounding), zero = _mm_setzero_ps();
    for (int i = 0; i < 64; i += 8) {
        __m128i m[2];
        for (int h = 0; h < 2; ++h) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(transformed + i + 4 * h),
                                        _mm_loadu_ps(level.InverseStep + i + 4 * h));
            const __m128 a = _mm_add_ps(_mm_min_ps(_mm_andnot_ps(sign, v), limit), add);
            const __m128i q = _mm_cvttps_epi32(a);
            const __m128i negative = _mm_castps_si128(_mm_cmplt_ps(v, zero));
            m[h] = _mm_sub_epi32(_mm_xor_si128(q, negative), negative);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coefficients + i),
                         _mm_packs_epi32(m[0], m[1]));
    }
    coefficients[0] = dc;
}
#endif

} // namespace

RoundCoefficientsFn RoundCoefficientsFor(uint32_t cpuMask) {
#if VELK_X86
    if (cpuMask & CpuSse2) return RoundSse2;
#endif
    (void)cpuMask;
    return RoundScalar;
}

void RoundCoefficients(const float transformed[64], const CoefficientLevel &level, float rounding,
                       int16_t coefficients[64]) {
    static const RoundCoefficientsFn round = RoundCoefficientsFor(CpuMask());
    round(transformed, level, rounding, coefficients);
}

uint32_t ChooseCoefficients(const float transformed[64], const CoefficientLevel &level,
                            float lambda, int16_t coefficients[64]) {
    Search s;
    s.Lambda = lambda;
    uint32_t any = 0;
    for (int i = 0; i < 64; ++i) {
        const float u = std::fabs(transformed[i]) * level.InverseStep[i];
        s.Scaled[i] = u;
        s.Weight[i] = level.Weight[i];
        s.Zero[i] = level.Weight[i] * u * u;
        s.Rounded[i] = uint32_t(std::min(u, 32767.0f) + 0.5f);
        any |= s.Rounded[i];
    }
    const int widest = int(std::bit_width(any));
    for (int i = 1; i < 64; ++i) coefficients[i] = 0;
    if (widest == 0) return 4;
    // The cost of no coefficient at all: a chain of additions, started
    // early so that the work below overlaps it.
    float none = 4 * lambda;
    for (int i = 1; i < 64; ++i) none += s.Zero[i];
#if VELK_X86
    // The loop below four caps a step: a value capped at c bits is the
    // smaller of its rounding and 2^c - 1 at every cap, cap 0 included
    // (which adds exactly 0), so the sums are the same to the bit.
    alignas(16) static constexpr float CapValues[MaxWidth + 1] = {
        0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
    const int steps = widest / 4 + 1;
    const __m128 lam = _mm_set1_ps(lambda);
    for (int g = 1; g < 16; ++g) {
        float zero = 0;
        for (int p = 4 * g; p < 4 * g + 4; ++p) zero += s.Zero[CoefficientScan[p]];
        __m128 row[4];
        for (int k = 0; k < steps; ++k) row[k] = _mm_set1_ps(zero);
        for (int p = 4 * g; p < 4 * g + 4; ++p) {
            // A value that rounds to zero adds exactly 0 at every cap.
            const int i = CoefficientScan[p];
            const __m128 z = _mm_set1_ps(s.Zero[i]), scaled = _mm_set1_ps(s.Scaled[i]),
                         weight = _mm_set1_ps(s.Weight[i]),
                         rounded = _mm_set1_ps(float(s.Rounded[i]));
            for (int k = 0; k < steps; ++k) {
                const __m128 e =
                    _mm_sub_ps(scaled, _mm_min_ps(rounded, _mm_load_ps(CapValues + 4 * k)));
                const __m128 coded = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(weight, e), e), lam);
                row[k] = _mm_add_ps(row[k], _mm_sub_ps(_mm_min_ps(z, coded), z));
            }
        }
        for (int k = 0; k < steps; ++k) _mm_storeu_ps(s.Cost[g] + 4 * k, row[k]);
    }
#else
    // Most positions round to zero and cost their error at every cap.
    for (int g = 1; g < 16; ++g) {
        float zero = 0;
        for (int p = 4 * g; p < 4 * g + 4; ++p) zero += s.Zero[CoefficientScan[p]];
        for (int c = 0; c <= widest; ++c) s.Cost[g][c] = zero;
        for (int p = 4 * g; p < 4 * g + 4; ++p) {
            const int i = CoefficientScan[p];
            const uint32_t rounded = s.Rounded[i];
            if (!rounded) continue;
            // Position(p, c) spelt out: below its own width a value capped
            // at c bits is 2^c - 1.
            const int own = int(std::bit_width(rounded));
            const float zero = s.Zero[i], scaled = s.Scaled[i], weight = s.Weight[i];
            for (int c = 1; c < own; ++c) {
                const float e = scaled - float((1u << c) - 1);
                s.Cost[g][c] += std::min(zero, weight * e * e + lambda) - zero;
            }
            const float e = scaled - float(rounded);
            const float full = std::min(zero, weight * e * e + lambda) - zero;
            for (int c = own; c <= widest; ++c) s.Cost[g][c] += full;
        }
    }
#endif

    // Per subtree, the inner groups' best caps for each W1, then K(W0).
    static constexpr int Firsts[3] = {1, 6, 11};
    Subtree trees[3];
    int innerCap[3][4][MaxWidth + 1]; // group cap for a given W1
    int innerWidth[3][MaxWidth + 1];  // W1 for a given W0 (0: inner groups empty)
    for (int k = 0; k < 3; ++k) {
        const int f = Firsts[k];
        Subtree &t = trees[k];
        t.None = 0;
        for (int g = f; g < f + 5; ++g) t.None += s.Cost[g][0];
        float innerZero = 0;
        for (int g = f + 1; g < f + 5; ++g) innerZero += s.Cost[g][0];
        // F(W1) = sum over the four of min(cap 0, lambda + min over G <= W1
        // of Cost[G] + 3 lambda G); H(W1) = 3 lambda W1 + F(W1), prefix-minimised.
        float groupBest[4], hBest = 0;
        int groupBestAt[4] = {}, hBestAt = 0;
        for (int j = 0; j < 4; ++j) groupBest[j] = INFINITY;
        float kBest = INFINITY;
        int kBestAt = 0;
        t.Best[0] = INFINITY;
        t.BestAt[0] = 0;
        for (int w = 1; w <= widest; ++w) {
            float fw = 0;
            for (int j = 0; j < 4; ++j) {
                const float c = s.Cost[f + 1 + j][w] + 3 * lambda * float(w);
                if (c < groupBest[j]) {
                    groupBest[j] = c;
                    groupBestAt[j] = w;
                }
                const bool open = lambda + groupBest[j] < s.Cost[f + 1 + j][0];
                innerCap[k][j][w] = open ? groupBestAt[j] : 0;
                fw += open ? lambda + groupBest[j] : s.Cost[f + 1 + j][0];
            }
            const float h = 3 * lambda * float(w) + fw;
            if (w == 1 || h < hBest) {
                hBest = h;
                hBestAt = w;
            }
            // The four inner groups under W0 = w: empty, or opened at the best W1 <= w.
            const float closed = lambda * float(w) + innerZero,
                        opened = lambda * float(w + 1) + hBest;
            innerWidth[k][w] = opened < closed ? hBestAt : 0;
            const float kw = s.Cost[f][w] + lambda * float(1 + 3 * w) + std::min(closed, opened);
            if (kw < kBest) {
                kBest = kw;
                kBestAt = w;
            }
            t.Best[w] = kBest;
            t.BestAt[w] = kBestAt;
        }
    }

    // The number of planes, P = 0 meaning no coefficient at all.
    float best = none;
    int planes = 0;
    for (int P = 1; P <= widest; ++P) {
        float total = lambda * float(4 + 3 * P);
        for (int p = 1; p < 4; ++p) total += s.Position(p, P);
        for (const Subtree &t : trees) total += lambda * float(P) + std::min(t.None, t.Best[P]);
        if (total < best) {
            best = total;
            planes = P;
        }
    }
    if (planes == 0) return 4;

    auto put = [&](int g, int cap) {
        for (int p = 4 * g; p < 4 * g + 4; ++p)
            coefficients[CoefficientScan[p]] = s.Value(p, cap, transformed[CoefficientScan[p]] < 0);
    };
    for (int p = 1; p < 4; ++p)
        coefficients[CoefficientScan[p]] = s.Value(p, planes, transformed[CoefficientScan[p]] < 0);
    for (int k = 0; k < 3; ++k) {
        const Subtree &t = trees[k];
        if (!(t.Best[planes] < t.None)) continue;
        const int w0 = t.BestAt[planes], f = Firsts[k];
        put(f, w0);
        const int w1 = innerWidth[k][w0];
        if (w1 == 0) continue;
        for (int j = 0; j < 4; ++j) put(f + 1 + j, innerCap[k][j][w1]);
    }
    return bitstream::CoefficientBits(coefficients);
}

} // namespace velk
