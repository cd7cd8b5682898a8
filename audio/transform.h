/* The audio decoder's inverse transforms, in place on single-precision
 * arrays, with their tables kept in two caller-owned work areas:
 *   InverseRealDft: a[0] = R0, a[1] = R(n/2), a[2k] = Rk, a[2k+1] = Ik ->
 *     a[j] = R0/2 + R(n/2)(-1)^j/2 + sum_k Rk cos(2pi jk/n) + Ik sin(2pi jk/n)
 *   InverseDct (DCT-III): a[k] = sum_j x[j] cos(pi j (k + 1/2) / n)
 * No normalisation. n is a power of two >= 4; work holds 2 + sqrt(n/2)
 * ints (work[0] = 0 before the first call), table n/2 floats for the DFT and
 * 5n/4 floats for the DCT. Nothing is allocated and no trigonometry runs
 * once the tables for n are built. Every stored value is a float; compound
 * expressions are evaluated in double, as the reference evaluation does.
 * kernels picks the vector kernels (fft_simd.h; null: the scalar
 * reference); every choice gives the same bits. */
#ifndef VELK_AUDIO_TRANSFORM_H
#define VELK_AUDIO_TRANSFORM_H

#include <cstdint>

namespace velk {

struct FftButterflies;
/* The kernels of CpuMask(). */
const FftButterflies *DefaultFftKernels();

void InverseRealDft(uint32_t n, float *a, int32_t *work, float *table,
                    const FftButterflies *kernels = DefaultFftKernels());
void InverseDct(uint32_t n, float *a, int32_t *work, float *table,
                const FftButterflies *kernels = DefaultFftKernels());

/* Table maintenance (work[0] = twiddle count nw, work[1] = cosine count nc).
 * BuildTwiddles also resets work[1] to 1 so the cosines follow. */
void BuildTwiddles(uint32_t nw, int32_t *work, float *w);
void BuildCosines(uint32_t nc, int32_t *work, float *ct);

/* The pieces, exposed for the writer and for tests. n counts floats (n/2
 * complex values, real part first); w is the twiddle part, nw its size.
 *   ComplexFftForward:  X[k] = sum_j x[j] e^(+2pi i jk/(n/2))
 *   ComplexFftBackward: X[k] = sum_j x[j] e^(-2pi i jk/(n/2)) */
void ComplexFftForward(uint32_t n, float *a, uint32_t nw, const float *w,
                       const FftButterflies *kernels = DefaultFftKernels());
void ComplexFftBackward(uint32_t n, float *a, uint32_t nw, const float *w,
                        const FftButterflies *kernels = DefaultFftKernels());
void RealPreBackward(uint32_t n, float *a, uint32_t nc, const float *ct,
                     const FftButterflies *kernels = DefaultFftKernels());
void RealPostForward(uint32_t n, float *a, uint32_t nc, const float *ct,
                     const FftButterflies *kernels = DefaultFftKernels());
void DctRotate(uint32_t n, float *a, uint32_t nc, const float *ct,
               const FftButterflies *kernels = DefaultFftKernels());

/* Work-area sizes for transform length n. */
uint32_t TransformWorkEntries(uint32_t n);
uint32_t RealDftTableFloats(uint32_t n);
uint32_t DctTableFloats(uint32_t n);

} // namespace velk

#endif
