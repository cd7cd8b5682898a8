// AVX2 form of the inverse transform: the eight columns (then rows) go
// through the 8-point transform side by side, one 32-bit lane each, with the
// same wrapping arithmetic as the scalar code, so the bytes are identical.
#include "video/idct_simd.h"

#include "base/transpose_avx2.h"

#if VELK_X86
#include <immintrin.h>

namespace velk {

namespace {

VELK_AVX2 inline __m256i Mul(int32_t k, __m256i x) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k), x), 11);
}

VELK_AVX2 inline void Transform8(__m256i &x0, __m256i &x1, __m256i &x2, __m256i &x3, __m256i &x4,
                                 __m256i &x5, __m256i &x6, __m256i &x7) {
    const __m256i a0 = _mm256_add_epi32(x0, x4), a1 = _mm256_sub_epi32(x0, x4);
    const __m256i a2 = _mm256_add_epi32(x2, x6), a3 = Mul(2896, _mm256_sub_epi32(x2, x6));
    const __m256i a4 = _mm256_add_epi32(x5, x3), a5 = _mm256_sub_epi32(x5, x3);
    const __m256i a6 = _mm256_add_epi32(x1, x7), a7 = _mm256_sub_epi32(x1, x7);
    const __m256i b0 = _mm256_add_epi32(a4, a6);
    const __m256i b1 = Mul(3784, _mm256_add_epi32(a5, a7));
    const __m256i b2 = _mm256_add_epi32(_mm256_sub_epi32(Mul(-5352, a5), b0), b1);
    const __m256i b3 = _mm256_sub_epi32(Mul(2896, _mm256_sub_epi32(a6, a4)), b2);
    const __m256i b4 = _mm256_sub_epi32(_mm256_add_epi32(Mul(2217, a7), b3), b1);
    const __m256i s02 = _mm256_add_epi32(a0, a2), d02 = _mm256_sub_epi32(a0, a2);
    const __m256i p = _mm256_sub_epi32(_mm256_add_epi32(a1, a3), a2); // a1 + a3 - a2
    const __m256i q = _mm256_add_epi32(_mm256_sub_epi32(a1, a3), a2); // a1 - a3 + a2
    x0 = _mm256_add_epi32(s02, b0);
    x1 = _mm256_add_epi32(p, b2);
    x2 = _mm256_add_epi32(q, b3);
    x3 = _mm256_sub_epi32(d02, b4);
    x4 = _mm256_add_epi32(d02, b4);
    x5 = _mm256_sub_epi32(q, b3);
    x6 = _mm256_sub_epi32(p, b2);
    x7 = _mm256_sub_epi32(s02, b0);
}

// The rows as floats for the lane moves, which keep the bits.
VELK_AVX2 inline void Transpose(__m256i &r0, __m256i &r1, __m256i &r2, __m256i &r3, __m256i &r4,
                                __m256i &r5, __m256i &r6, __m256i &r7) {
    __m256 f0 = _mm256_castsi256_ps(r0), f1 = _mm256_castsi256_ps(r1), f2 = _mm256_castsi256_ps(r2),
           f3 = _mm256_castsi256_ps(r3), f4 = _mm256_castsi256_ps(r4), f5 = _mm256_castsi256_ps(r5),
           f6 = _mm256_castsi256_ps(r6), f7 = _mm256_castsi256_ps(r7);
    Transpose8x8(f0, f1, f2, f3, f4, f5, f6, f7);
    r0 = _mm256_castps_si256(f0);
    r1 = _mm256_castps_si256(f1);
    r2 = _mm256_castps_si256(f2);
    r3 = _mm256_castps_si256(f3);
    r4 = _mm256_castps_si256(f4);
    r5 = _mm256_castps_si256(f5);
    r6 = _mm256_castps_si256(f6);
    r7 = _mm256_castps_si256(f7);
}

// Row r of coefficients, one column per lane, dequantised.
VELK_AVX2 inline __m256i Dequantised(const int16_t coefficients[64], const uint32_t factors[64],
                                     int r) {
    const __m256i c = _mm256_cvtepi16_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8 * r)));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(factors + 8 * r));
    return _mm256_srai_epi32(_mm256_mullo_epi32(c, f), 11);
}

VELK_AVX2 inline void Rescale(__m256i &v) {
    v = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(127)), 8),
                         _mm256_set1_epi32(255));
}

} // namespace

VELK_AVX2 void InverseTransformAvx2(const int16_t coefficients[64], const uint32_t factors[64],
                                    uint8_t out[64]) {
    // Eight locals rather than an array, so that they stay in registers.
    __m256i v0 = Dequantised(coefficients, factors, 0), v1 = Dequantised(coefficients, factors, 1),
            v2 = Dequantised(coefficients, factors, 2), v3 = Dequantised(coefficients, factors, 3),
            v4 = Dequantised(coefficients, factors, 4), v5 = Dequantised(coefficients, factors, 5),
            v6 = Dequantised(coefficients, factors, 6), v7 = Dequantised(coefficients, factors, 7);
    Transform8(v0, v1, v2, v3, v4, v5, v6, v7); // column pass: v[r] lane j = temporary (r, j)
    Transpose(v0, v1, v2, v3, v4, v5, v6, v7);  // v[j] lane r
    Transform8(v0, v1, v2, v3, v4, v5, v6, v7); // row pass: v[q] lane r = output (r, q)
    Rescale(v0);
    Rescale(v1);
    Rescale(v2);
    Rescale(v3);
    Rescale(v4);
    Rescale(v5);
    Rescale(v6);
    Rescale(v7);
    Transpose(v0, v1, v2, v3, v4, v5, v6, v7); // v[r] lane q
    // Low bytes of rows 0-3 and 4-7, packed in row-major order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i r0123 =
        _mm256_packus_epi16(_mm256_packus_epi32(v0, v1), _mm256_packus_epi32(v2, v3));
    const __m256i r4567 =
        _mm256_packus_epi16(_mm256_packus_epi32(v4, v5), _mm256_packus_epi32(v6, v7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_permutevar8x32_epi32(r0123, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                        _mm256_permutevar8x32_epi32(r4567, order));
}

} // namespace velk

#endif
