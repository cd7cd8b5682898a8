// AVX2 butterflies: four consecutive q per call. Sums run on eight floats;
// each rotation widens to double, forms re = c*xr - s*xi and
// im = c*xi + s*xr (conjugated: re = c*xr + s*xi, im = c*xi - s*xr) with one
// rounding each, and narrows back, exactly as the scalar butterflies do.
#include "audio/fft_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VELK_AVX2 __attribute__((target("avx2")))

namespace velk {
namespace {

VELK_AVX2 inline __m256 SwapPairs(__m256 v) { return _mm256_permute_ps(v, 0xB1); }
VELK_AVX2 inline __m256 NegateAll(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
VELK_AVX2 inline __m256d NegateAll(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }
// Conjugates each complex value (negates the odd lanes).
VELK_AVX2 inline __m256 Conjugate(__m256 v) {
    return _mm256_xor_ps(v, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
}

// x + i y and x - i y
VELK_AVX2 inline __m256 PlusITimes(__m256 x, __m256 y) { return _mm256_addsub_ps(x, SwapPairs(y)); }
VELK_AVX2 inline __m256 MinusITimes(__m256 x, __m256 y) {
    return _mm256_addsub_ps(x, NegateAll(SwapPairs(y)));
}

// Per-lane twiddle pair (t[l][index], t[l][index + 1]) spread for two
// complex values per double vector.
struct Rotation {
    __m256d cLo, sLo, cHi, sHi;
};
VELK_AVX2 inline Rotation LoadRotation(const float (*t)[8], int index) {
    return {_mm256_setr_pd(t[0][index], t[0][index], t[1][index], t[1][index]),
            _mm256_setr_pd(t[0][index + 1], t[0][index + 1], t[1][index + 1], t[1][index + 1]),
            _mm256_setr_pd(t[2][index], t[2][index], t[3][index], t[3][index]),
            _mm256_setr_pd(t[2][index + 1], t[2][index + 1], t[3][index + 1], t[3][index + 1])};
}

template <bool Conjugated> VELK_AVX2 inline __m256d RotateD(__m256d x, __m256d c, __m256d s) {
    const __m256d t1 = _mm256_mul_pd(x, c);
    __m256d t2 = _mm256_mul_pd(_mm256_permute_pd(x, 0x5), s);
    if (Conjugated)
        t2 = NegateAll(t2);
    return _mm256_addsub_pd(t1, t2);
}

template <bool Conjugated> VELK_AVX2 inline __m256 Rotate(__m256 x, const Rotation &r) {
    const __m256d lo = RotateD<Conjugated>(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), r.cLo, r.sLo);
    const __m256d hi = RotateD<Conjugated>(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), r.cHi, r.sHi);
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

template <bool Conj> VELK_AVX2 void Type1(float *a, uint32_t j, uint32_t m, const float (*t)[8]) {
    float *p0 = a + j, *p1 = p0 + m, *p2 = p1 + m, *p3 = p2 + m;
    __m256 A = _mm256_loadu_ps(p0), B = _mm256_loadu_ps(p1);
    __m256 C = _mm256_loadu_ps(p2), D = _mm256_loadu_ps(p3);
    if (Conj) {
        A = Conjugate(A), B = Conjugate(B), C = Conjugate(C), D = Conjugate(D);
    }
    const __m256 x0 = _mm256_add_ps(A, C), x1 = _mm256_sub_ps(A, C);
    const __m256 x2 = _mm256_add_ps(B, D), x3 = _mm256_sub_ps(B, D);
    _mm256_storeu_ps(p0, _mm256_add_ps(x0, x2));
    _mm256_storeu_ps(p1, _mm256_sub_ps(x0, x2));
    _mm256_storeu_ps(p2, Rotate<false>(PlusITimes(x1, x3), LoadRotation(t, 0)));
    _mm256_storeu_ps(p3, Rotate<true>(MinusITimes(x1, x3), LoadRotation(t, 2)));
}

VELK_AVX2 void Type2(float *a, uint32_t j, uint32_t m, const float (*t)[8]) {
    float *p0 = a + j, *p1 = p0 + m, *p2 = p1 + m, *p3 = p2 + m;
    const __m256 A = _mm256_loadu_ps(p0), B = _mm256_loadu_ps(p1);
    const __m256 C = _mm256_loadu_ps(p2), D = _mm256_loadu_ps(p3);
    const __m256 x0 = PlusITimes(A, C), x1 = MinusITimes(A, C);
    const __m256 x2 = PlusITimes(B, D), x3 = MinusITimes(B, D);
    __m256 y0 = Rotate<false>(x0, LoadRotation(t, 0));
    __m256 y2 = Rotate<false>(x2, LoadRotation(t, 2));
    _mm256_storeu_ps(p0, _mm256_add_ps(y0, y2));
    _mm256_storeu_ps(p1, _mm256_sub_ps(y0, y2));
    y0 = Rotate<true>(x1, LoadRotation(t, 4));
    y2 = Rotate<true>(x3, LoadRotation(t, 6));
    _mm256_storeu_ps(p2, _mm256_add_ps(y0, y2));
    _mm256_storeu_ps(p3, _mm256_sub_ps(y0, y2));
}

const FftButterflies Avx2Table = {Type1<false>, Type1<true>, Type2};

} // namespace

const FftButterflies *Avx2FftButterflies() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &Avx2Table : nullptr;
}

} // namespace velk

#else

namespace velk {
const FftButterflies *Avx2FftButterflies() { return nullptr; }
} // namespace velk

#endif
