/*
 * Computes sums of absolute differences and halved rows for the motion searches, in plain C++ and
 * with SSE2. Each set of three functions sits in a constant table, and callers get a reference to
 * one table and call through its pointers. The SSE2 versions of the run and the halving do whole
 * steps of 16 or 8 and hand the remainder to the scalar function, so any length works.
 */
#include "encoder/video/motion_kernels.h"

#include "base/cpu.h"

#include <cstdlib>

#if VELK_X86
#include <emmintrin.h>
#endif

namespace velk {

namespace {

// The largest result is 64 * 255 = 16320.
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

// Reads 2 * width bytes of each row. Adding 2 rounds to nearest: 10, 11, 12 and 12 give 47 / 4 =
// 11, and four times 255 gives 1022 / 4 = 255, so the result fits a byte.
void HalveRowScalar(const uint8_t *top, const uint8_t *bottom, size_t width, uint8_t *out) {
    for (size_t x = 0; x < width; ++x)
        out[x] = uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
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
        // The instruction leaves two sums, one for each 8-byte half, in separate 64-bit lanes;
        // they are joined after the loop.
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

uint32_t RunSse2(const uint8_t *a, const uint8_t *b, size_t n) {
    __m128i sum = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        sum = _mm_add_epi64(
            sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i))));
    // The low 32 bits of each lane are enough for picture rows: 1920 bytes add at most 960 * 255 =
    // 244800 to a lane.
    uint32_t s = uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    return s + RunScalar(a + i, b + i, n - i);
}
#endif

// Eight outputs a step: the two rows' bytes widened and added, then each
// pair of neighbouring sums added within 32-bit lanes.
void HalveRowSse2(const uint8_t *top, const uint8_t *bottom, size_t width, uint8_t *out) {
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi32(0xffff), two = _mm_set1_epi32(2);
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * x));
        // Each 16-bit lane holds one column's top plus bottom, at most 510.
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        auto pairs = [&](__m128i v) {
            // The low and high halves of a 32-bit lane are columns 2x and 2x + 1, so this adds all
            // four pixels of one output.
            const __m128i sum = _mm_add_epi32(_mm_and_si128(v, low), _mm_srli_epi32(v, 16));
            return _mm_srli_epi32(_mm_add_epi32(sum, two), 2);
        };
        // The values are at most 255 by now, so neither saturating pack changes them.
        const __m128i words = _mm_packs_epi32(pairs(lo), pairs(hi));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(words, zero));
    }
    HalveRowScalar(top + 2 * x, bottom + 2 * x, width - x, out + x);
}

constexpr MotionKernels Reference = {Block8x8Scalar, RunScalar, HalveRowScalar};
#if VELK_X86
constexpr MotionKernels Sse2 = {Block8x8Sse2, RunSse2, HalveRowSse2};
#endif

} // namespace

// The tables are constants with static lifetime, so the reference stays valid for the whole run.
const MotionKernels &MotionKernelsFor(uint32_t cpuMask) {
#if VELK_X86
    if (cpuMask & CpuSse2) return Sse2;
#endif
    (void)cpuMask;
    return Reference;
}

const MotionKernels &CurrentMotionKernels() {
    // Initialised on the first call, which the language makes thread-safe; later calls do not look
    // at the mask again.
    static const MotionKernels &kernels = MotionKernelsFor(CpuMask());
    return kernels;
}

} // namespace velk
