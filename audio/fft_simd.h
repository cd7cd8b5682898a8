/* Vector kernels of the complex FFT, chosen once at run time: each does four
 * generic butterflies (consecutive q) of a four-way stage, bit for bit as
 * the scalar butterflies do (float sums, products combined in double), with
 * per-lane twiddles t[l] laid out as the scalar butterfly takes them. */
#ifndef VELK_AUDIO_FFT_SIMD_H
#define VELK_AUDIO_FFT_SIMD_H

#include <cstdint>

namespace velk {

using FftFour = void (*)(float *a, uint32_t j, uint32_t m, const float (*t)[8]);

struct FftButterflies {
    FftFour Type1X4;     // first kind
    FftFour Type1ConjX4; // first kind on conjugated input
    FftFour Type2X4;     // second kind
};

/* The kernels in use: null runs the scalar reference. */
const FftButterflies *ActiveFftButterflies();

/* Test hook: false forces the scalar reference, true restores the choice
 * made at start-up. Not thread-safe; call between transforms. */
void UseFftSimd(bool enabled);

/* Null when the processor lacks AVX2. */
const FftButterflies *Avx2FftButterflies();

} // namespace velk

#endif
