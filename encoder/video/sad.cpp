/*
 * Adds up absolute byte differences over an 8x8 block, with a separate row pitch for each side, or
 * over a plain run of bytes. The vector kernels gather two partial sums in the halves of one
 * register and fold them together at the end. Callers reach a kernel through the table that Sad
 * returns, which is picked on the first call and kept afterwards.
 */
#include "encoder/video/sad.h"

#include "base/cpu.h"

#include <cstdlib>

#if VELK_X86
#include <emmintrin.h>
#endif

namespace velk {

namespace {

uint32_t Block8x8Scalar(const uint8_t *a, size_t aPitch, const uint8_t *b, size_t bPitch) {
    uint32_t s = 0;
    for (int r = 0; r < 8; ++r)
        for (int q = 0; q < 8; ++q)
            s += uint32_t(std::abs(int(a[r * aPitch + q]) - int(b[r * bPitch + q])));
    return s;
}

uint32_t RunScalar(const uint8_t *a, const uint8_t *b, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s += uint32_t(std::abs(int(a[i]) - int(b[i])));
    return s;
}

#if VELK_X86
// Rows of 8 bytes, two to a register; loads of exactly the block's bytes.
uint32_t Block8x8Sse2(const uint8_t *a, size_t aPitch, const uint8_t *b, size_t bPitch) {
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2) {
        const __m128i x = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + r * aPitch)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + (r + 1) * aPitch)));
        const __m128i y = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + r * bPitch)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + (r + 1) * bPitch)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    // Each 64-bit half holds its own sum; the low 32 bits suffice, as a block totals at most 64 *
    // 255 = 16320.
    return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

uint32_t RunSse2(const uint8_t *a, const uint8_t *b, size_t n) {
    __m128i sum = _mm_setzero_si128();
    size_t i = 0;
    // Whole 16-byte steps only, so no load passes the end. With n = 37 this stops at i = 32 and
    // RunScalar adds the last 5 bytes.
    for (; i + 16 <= n; i += 16)
        sum = _mm_add_epi64(
            sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i))));
    uint32_t s = uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    return s + RunScalar(a + i, b + i, n - i);
}
#endif

constexpr SadKernels Reference = {Block8x8Scalar, RunScalar};
#if VELK_X86
constexpr SadKernels Sse2 = {Block8x8Sse2, RunSse2};
#endif

} // namespace

const SadKernels &SadKernelsFor(uint32_t cpuMask) {
#if VELK_X86
    if (cpuMask & CpuSse2) return Sse2;
#endif
    (void)cpuMask;
    return Reference;
}

const SadKernels &Sad() {
    static const SadKernels &kernels = SadKernelsFor(CpuMask());
    return kernels;
}

} // namespace velk
