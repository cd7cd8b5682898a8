/* Vector kernels of the transforms, chosen once at run time: each does four
 * butterflies (consecutive q) of a four-way stage, or four steps of the real
 * pre/post pass, bit for bit as the scalar code does (float sums, products
 * combined in double). Callers redo the edge butterflies (q = 0, M/8) in
 * scalar. */
#ifndef VELK_AUDIO_FFT_SIMD_H
#define VELK_AUDIO_FFT_SIMD_H

#include <cstdint>

namespace velk {

/* Table-fed variants for the middle stages. First kind: the lanes' twiddle
 * quads (cos, sin, cos 3x, sin 3x) start at quads, ascending, or for the
 * mirrored half descending from quads + 12 with cosine and sine swapped.
 * Second kind: T0/T1 from ascending quads at up, T2/T3 (swapped) from
 * descending quads ending at down. */
using FftFourTable1 = void (*)(float *a, uint32_t j, uint32_t m, const float *quads, bool mirrored);
using FftFourTable2 = void (*)(float *a, uint32_t j, uint32_t m, const float *up,
                               const float *down);
/* The first stage at q .. q+3 (quarters of m floats), interpolating its
 * twiddles from the every-other-angle table w; conj conjugates the input. */
using FftFirstStage = void (*)(float *a, uint32_t q, uint32_t m, const float *w, bool conj);
/* The real pre/post pass from j = 2 in steps of four values; returns the
 * first j it left to the scalar loop. */
using FftRealPass = uint32_t (*)(uint32_t n, float *a, uint32_t nc, const float *ct, bool post);

/* Prepared twiddles of a middle stage (block of 4m floats): Prepare fills
 * cache (Stage1CacheDoubles / Stage2CacheDoubles of m) from the stage's
 * table; Run does every butterfly of one block from it (edges included as
 * vector lanes, to be redone by the caller). */
using FftPrepare = void (*)(double *cache, const float *w, uint32_t m);
using FftRunCached = void (*)(float *a, uint32_t m, const double *cache);
constexpr uint32_t Stage1CacheDoubles(uint32_t m) {
    return 8 * m;
}
constexpr uint32_t Stage2CacheDoubles(uint32_t m) {
    return 16 * m;
}

struct FftButterflies {
    FftFourTable1 Type1TableX4;
    FftFourTable2 Type2TableX4;
    FftRealPass RealPass;
    FftFirstStage FirstStageX4;
    FftPrepare PrepareStage1, PrepareStage2;
    FftRunCached RunStage1, RunStage2;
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
