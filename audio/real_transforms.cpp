/*
 * Computes the inverse real DFT and the DCT-III by treating n real values as n/2 complex ones, so
 * a complex FFT of half the length does the main work. Each entry point first brings the tables up
 * to length n, then prepares the input and runs the FFT; the DCT also unfolds the result and
 * combines neighbours. Vector kernels, when given, take the first part of a loop and the scalar
 * code goes on from the j they return.
 */
#include "audio/fft_arith.h"
#include "audio/fft_simd.h"
#include "audio/transform.h"

namespace velk {

using fft::Mma;
using fft::Mms;

namespace {

// The two real passes differ only in which product pair is added and
// which subtracted.
template <bool Forward>
void RealPass(uint32_t n, float *a, uint32_t nc, const float *ct, const FftButterflies *simd) {
    uint32_t m = n >> 1;
    uint32_t s = 2 * nc / m;
    uint32_t j = simd ? simd->RealPass(n, a, nc, ct, Forward) : 2;
    // One stride short, because the loop adds s before use: pair j reads angle s * j / 2. With n =
    // 16 and nc = 4, s is 1 and the pairs (2,14), (4,12), (6,10) use p = 1, 2, 3.
    uint32_t p = s * (j / 2 - 1);
    for (; j < m; j += 2) {
        uint32_t k = n - j;
        p += s;
        float wr = 0.5f - ct[nc - p];
        float wi = ct[p];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = Forward ? Mms(wr, xr, wi, xi) : Mma(wr, xr, wi, xi);
        float yi = Forward ? Mma(wr, xi, wi, xr) : Mms(wr, xi, wi, xr);
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

} // namespace

void RealPreBackward(uint32_t n, float *a, uint32_t nc, const float *ct,
                     const FftButterflies *kernels) {
    RealPass<false>(n, a, nc, ct, kernels);
}

void RealPostForward(uint32_t n, float *a, uint32_t nc, const float *ct,
                     const FftButterflies *kernels) {
    RealPass<true>(n, a, nc, ct, kernels);
}

void DctRotate(uint32_t n, float *a, uint32_t nc, const float *ct, const FftButterflies *simd) {
    uint32_t m = n >> 1;
    // Needs nc >= n, or the stride is 0; InverseDct sees to that.
    uint32_t s = nc / n;
    uint32_t j = simd ? simd->DctRotate(n, a, nc, ct) : 1;
    uint32_t p = s * (j - 1);
    for (; j < m; ++j) {
        uint32_t k = n - j;
        p += s;
        float wr = ct[p] - ct[nc - p];
        float wi = ct[p] + ct[nc - p];
        float t = Mms(wi, a[j], wr, a[k]);
        a[j] = Mma(wr, a[j], wi, a[k]);
        a[k] = t;
    }
    a[m] *= ct[0];
}

namespace {
// Rebuilds the table parts this call needs; a second call with the same n
// leaves them alone.
uint32_t EnsureTwiddles(uint32_t n, int32_t *work, float *table) {
    uint32_t nw = static_cast<uint32_t>(work[0]);
    if (n > 4 * nw) {
        nw = n >> 2;
        BuildTwiddles(nw, work, table);
    }
    return nw;
}
} // namespace

void InverseRealDft(uint32_t n, float *a, int32_t *work, float *table,
                    const FftButterflies *kernels) {
    uint32_t nw = EnsureTwiddles(n, work, table);
    // Read after EnsureTwiddles, which resets work[1] to 1 when nw grows: the cosines start at
    // table + nw, so they must then be rebuilt.
    uint32_t nc = static_cast<uint32_t>(work[1]);
    if (n > 4 * nc) {
        nc = n >> 2;
        BuildCosines(nc, work, table + nw);
    }
    // Half the difference comes first; taking it from a[0] leaves half the sum, so 6 and 2 become
    // 4 and 2.
    a[1] = static_cast<float>(0.5 * (static_cast<double>(a[0]) - a[1]));
    a[0] -= a[1];
    if (n > 4) {
        RealPreBackward(n, a, nc, table + nw, kernels);
        ComplexFftBackward(n, a, nw, table, kernels);
    } else if (n == 4) {
        ComplexFftBackward(n, a, nw, table, kernels);
    }
}

void InverseDct(uint32_t n, float *a, int32_t *work, float *table, const FftButterflies *kernels) {
    uint32_t nw = EnsureTwiddles(n, work, table);
    uint32_t nc = static_cast<uint32_t>(work[1]);
    if (n > nc) {
        nc = n;
        BuildCosines(nc, work, table + nw);
    }
    DctRotate(n, a, nc, table + nw, kernels);
    if (n > 4) {
        ComplexFftForward(n, a, nw, table, kernels);
        RealPostForward(n, a, nc, table + nw, kernels);
    } else if (n == 4) {
        ComplexFftForward(n, a, nw, table, kernels);
    }
    // Saved because a[1] is overwritten below. Each step writes slot j - 1, whose old value is
    // already used: for n = 4, a, b, c, d become a+b, c-d, c+d, a-b.
    float t = a[0] - a[1];
    a[0] += a[1];
    for (uint32_t j = kernels ? kernels->DctFinish(n, a) : 2; j < n; j += 2) {
        a[j - 1] = a[j] - a[j + 1];
        a[j] += a[j + 1];
    }
    a[n - 1] = t;
}

} // namespace velk
