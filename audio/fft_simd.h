/* Vector kernels of the transforms: whole four-way stages, the real
 * pre/post pass and the leaf pass, bit for bit as the scalar code does
 * (float sums, products combined in double). Callers redo the edge
 * butterflies (q = 0, M/8) of the stages in scalar. One table per processor
 * level is filled on first use (thread-safe) and never changed; a decoder
 * takes that of its mask (base/cpu.h), tests pass the one they check. */
#ifndef VELK_AUDIO_FFT_SIMD_H
#define VELK_AUDIO_FFT_SIMD_H

#include <cstdint>

#include "base/cpu.h"

namespace velk {

/* Whole four-way stages over one block whose quarters are m floats (at
 * least 16), edges included as vector lanes. Middle stages from their
 * tables: first kind from w + nw - block/2, second kind from
 * w + nw - block. The first stage reads src and writes a (the same array or
 * a disjoint one), interpolating its twiddles from the every-other-angle
 * table w; conj conjugates the input. */
using FftStage = void (*)(float *a, uint32_t m, const float *w);
using FftFirstStage = void (*)(const float *src, float *a, uint32_t m, const float *w, bool conj);
/* The real pre/post pass from j = 2 in steps of four values; returns the
 * first j it left to the scalar loop. */
using FftRealPass = uint32_t (*)(uint32_t n, float *a, uint32_t nc, const float *ct, bool post);

/* The DCT's rotation from j = 1 and its final butterflies from j = 2, a
 * few j at a time; each returns the first j it left to the scalar loop. */
using FftDctRotate = uint32_t (*)(uint32_t n, float *a, uint32_t nc, const float *ct);
using FftDctFinish = uint32_t (*)(uint32_t n, float *a);

/* Prepared twiddles of a middle stage (block of 4m floats): Prepare fills
 * cache (Stage1CacheDoubles / Stage2CacheDoubles of m) from the stage's
 * table; Run does every butterfly of one block from it (edges included as
 * vector lanes, to be redone by the caller). */
using FftPrepare = void (*)(double *cache, const float *w, uint32_t m);
using FftRunCached = void (*)(float *a, uint32_t m, const double *cache);
constexpr uint32_t Stage1CacheDoubles(uint32_t m) {
    return 4 * m; // 32 per four butterflies, m/2 butterflies
}
constexpr uint32_t Stage2CacheDoubles(uint32_t m) {
    return 8 * m;
}

/* Every leaf kernel of a complex FFT of n floats (n >= 256, all four-way
 * stages done) from src, written to dst in natural order, conjugated when
 * conj: the kernels and the bit-reversal permutation in one pass. From
 * FusedBlocksFrom floats on, the pass also does the four-way stage of the
 * leaf blocks (64 or 128 floats), which the caller then leaves undone. src
 * and dst must not overlap. */
constexpr uint32_t FusedBlocksFrom = 1024;
using FftLeafPass = void (*)(uint32_t n, const float *src, float *dst, uint32_t nw, const float *w,
                             bool conj);

struct FftButterflies {
    FftStage Stage1, Stage2;
    FftRealPass RealPass;
    FftFirstStage FirstStage;
    FftPrepare PrepareStage1, PrepareStage2;
    FftRunCached RunStage1, RunStage2;
    FftLeafPass LeafPass;
    FftDctRotate DctRotate;
    FftDctFinish DctFinish;
};

/* The kernels for a mask, limited to what the processor has; null runs
 * the scalar reference. */
const FftButterflies *FftKernelsFor(uint32_t cpuMask);

#if VELK_X86
/* Needs a processor with AVX2. */
extern const FftButterflies Avx2FftButterflies;
#endif

} // namespace velk

#endif
