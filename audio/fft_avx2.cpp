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

VELK_AVX2 inline __m256 SwapPairs(__m256 v) {
    return _mm256_permute_ps(v, 0xB1);
}
VELK_AVX2 inline __m256 NegateAll(__m256 v) {
    return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f));
}
VELK_AVX2 inline __m256d NegateAll(__m256d v) {
    return _mm256_xor_pd(v, _mm256_set1_pd(-0.0));
}
// Conjugates each complex value (negates the odd lanes).
VELK_AVX2 inline __m256 Conjugate(__m256 v) {
    return _mm256_xor_ps(v, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
}

// x + i y and x - i y
VELK_AVX2 inline __m256 PlusITimes(__m256 x, __m256 y) {
    return _mm256_addsub_ps(x, SwapPairs(y));
}
VELK_AVX2 inline __m256 MinusITimes(__m256 x, __m256 y) {
    return _mm256_addsub_ps(x, NegateAll(SwapPairs(y)));
}

// Twiddles of four lanes for one rotation, spread for two complex values
// per double vector: lanes 0-1 in Lo, 2-3 in Hi.
struct Rotation {
    __m256d cLo, sLo, cHi, sHi;
};

template <bool Conjugated>
VELK_AVX2 inline __m256d RotateD(__m256d x, __m256d c, __m256d s) {
    const __m256d t1 = _mm256_mul_pd(x, c);
    __m256d t2 = _mm256_mul_pd(_mm256_permute_pd(x, 0x5), s);
    if (Conjugated) t2 = NegateAll(t2);
    return _mm256_addsub_pd(t1, t2);
}

template <bool Conjugated>
VELK_AVX2 inline __m256 Rotate(__m256 x, const Rotation &r) {
    const __m256d lo =
        RotateD<Conjugated>(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), r.cLo, r.sLo);
    const __m256d hi =
        RotateD<Conjugated>(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), r.cHi, r.sHi);
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

// Rotations of two lanes from their twiddle quads q0, q1 (as floats
// {c, s, c3, s3} after the caller's sign and order fixes): pair 0 -> (c, s),
// pair 1 -> (c3, s3).
struct LaneRotations {
    Rotation first, triple;
};
VELK_AVX2 inline void SpreadPair(__m128 q0, __m128 q1, __m256d &c, __m256d &s, __m256d &c3,
                                 __m256d &s3) {
    const __m256d d0 = _mm256_cvtps_pd(q0), d1 = _mm256_cvtps_pd(q1);
    const __m256d lo = _mm256_unpacklo_pd(d0, d1); // c_0 c_1 c3_0 c3_1
    const __m256d hi = _mm256_unpackhi_pd(d0, d1); // s_0 s_1 s3_0 s3_1
    c = _mm256_permute4x64_pd(lo, 0x50);
    c3 = _mm256_permute4x64_pd(lo, 0xFA);
    s = _mm256_permute4x64_pd(hi, 0x50);
    s3 = _mm256_permute4x64_pd(hi, 0xFA);
}
VELK_AVX2 inline LaneRotations FromQuads(__m128 q0, __m128 q1, __m128 q2, __m128 q3) {
    LaneRotations r;
    SpreadPair(q0, q1, r.first.cLo, r.first.sLo, r.triple.cLo, r.triple.sLo);
    SpreadPair(q2, q3, r.first.cHi, r.first.sHi, r.triple.cHi, r.triple.sHi);
    return r;
}
// {c, s, c3, -s3}: the triple rotation is applied conjugated.
VELK_AVX2 inline __m128 Ascending(const float *q) {
    return _mm_xor_ps(_mm_loadu_ps(q), _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f));
}
// Mirrored: {s, c, -s3, c3}.
VELK_AVX2 inline __m128 Swapped(const float *q) {
    return _mm_shuffle_ps(Ascending(q), Ascending(q), 0xB1);
}

template <bool Conj>
VELK_AVX2 inline void Type1Quads(float *a, uint32_t j, uint32_t m, const LaneRotations &r) {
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
    _mm256_storeu_ps(p2, Rotate<false>(PlusITimes(x1, x3), r.first));
    _mm256_storeu_ps(p3, Rotate<true>(MinusITimes(x1, x3), r.triple));
}

VELK_AVX2 void Type1Table(float *a, uint32_t j, uint32_t m, const float *quads, bool mirrored) {
    const LaneRotations r = mirrored ? FromQuads(Swapped(quads + 12), Swapped(quads + 8),
                                                 Swapped(quads + 4), Swapped(quads))
                                     : FromQuads(Ascending(quads), Ascending(quads + 4),
                                                 Ascending(quads + 8), Ascending(quads + 12));
    Type1Quads<false>(a, j, m, r);
}

// The first stage's twiddle quad {c, s, c3, -s3} of angle index p: even p
// straight from the table, odd p as csc (prev + next) in double; p = 1
// starts from angle 0 and the last odd p ends at pi/4.
VELK_AVX2 inline __m128 FirstStageQuad(const float *w, uint32_t p, uint32_t quarter) {
    if (!(p & 1)) return Ascending(w + 2 * p);
    const __m128 prev = p == 1 ? _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f) : Ascending(w + 2 * (p - 1));
    const __m128 next =
        p + 1 == quarter / 2 ? _mm_setr_ps(w[1], w[1], -w[1], -w[1]) : Ascending(w + 2 * (p + 1));
    const __m256d csc = _mm256_setr_pd(w[2], w[2], w[3], w[3]);
    const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(prev), _mm256_cvtps_pd(next));
    return _mm256_cvtpd_ps(_mm256_mul_pd(csc, sum));
}

VELK_AVX2 void FirstStageX4(float *a, uint32_t q, uint32_t m, const float *w, bool conj) {
    const uint32_t quarter = m / 2;
    __m128 t[4];
    if (q < quarter / 2) {
        for (uint32_t l = 0; l < 4; ++l) t[l] = FirstStageQuad(w, q + l, quarter);
    } else {
        for (uint32_t l = 0; l < 4; ++l) {
            const __m128 v = FirstStageQuad(w, quarter - q - l, quarter);
            t[l] = _mm_shuffle_ps(v, v, 0xB1);
        }
    }
    const LaneRotations r = FromQuads(t[0], t[1], t[2], t[3]);
    if (conj)
        Type1Quads<true>(a, 2 * q, m, r);
    else
        Type1Quads<false>(a, 2 * q, m, r);
}

// T2 = (w[k+1], w[k]) and T3 = (-w[k+3], w[k+2]) of a descending quad.
VELK_AVX2 inline __m128 Second(const float *q) {
    const __m128 v = _mm_xor_ps(_mm_loadu_ps(q), _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f));
    return _mm_shuffle_ps(v, v, 0xB1);
}

VELK_AVX2 void Type2Table(float *a, uint32_t j, uint32_t m, const float *up, const float *down) {
    const LaneRotations r0 =
        FromQuads(Ascending(up), Ascending(up + 4), Ascending(up + 8), Ascending(up + 12));
    const LaneRotations r2 =
        FromQuads(Second(down + 12), Second(down + 8), Second(down + 4), Second(down));
    float *p0 = a + j, *p1 = p0 + m, *p2 = p1 + m, *p3 = p2 + m;
    const __m256 A = _mm256_loadu_ps(p0), B = _mm256_loadu_ps(p1);
    const __m256 C = _mm256_loadu_ps(p2), D = _mm256_loadu_ps(p3);
    const __m256 x0 = PlusITimes(A, C), x1 = MinusITimes(A, C);
    const __m256 x2 = PlusITimes(B, D), x3 = MinusITimes(B, D);
    __m256 y0 = Rotate<false>(x0, r0.first);
    __m256 y2 = Rotate<false>(x2, r2.first);
    _mm256_storeu_ps(p0, _mm256_add_ps(y0, y2));
    _mm256_storeu_ps(p1, _mm256_sub_ps(y0, y2));
    y0 = Rotate<true>(x1, r0.triple);
    y2 = Rotate<true>(x3, r2.triple);
    _mm256_storeu_ps(p2, _mm256_add_ps(y0, y2));
    _mm256_storeu_ps(p3, _mm256_sub_ps(y0, y2));
}

// Four complex values in reverse order.
VELK_AVX2 inline __m256 ReverseComplex(__m256 v) {
    return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 1), 0x4E);
}

VELK_AVX2 uint32_t RealPass(uint32_t n, float *a, uint32_t nc, const float *ct, bool post) {
    const uint32_t m = n >> 1, s = 2 * nc / m;
    const __m256 conjugate = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    uint32_t j = 2;
    for (; j + 6 < m; j += 8) {
        const uint32_t k = n - j;
        // Lane l: p = s (j/2 + l), wr = 0.5 - ct[nc - p], wi = ct[p].
        __m128 wr, wi;
        const uint32_t p = s * (j / 2);
        if (s == 1) {
            wi = _mm_loadu_ps(ct + p);
            const __m128 down = _mm_loadu_ps(ct + nc - p - 3);
            wr = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_shuffle_ps(down, down, 0x1B));
        } else {
            wi = _mm_setr_ps(ct[p], ct[p + s], ct[p + 2 * s], ct[p + 3 * s]);
            wr = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_setr_ps(ct[nc - p], ct[nc - p - s],
                                                           ct[nc - p - 2 * s], ct[nc - p - 3 * s]));
        }
        const __m256d wrd = _mm256_cvtps_pd(wr), wid = _mm256_cvtps_pd(wi);
        const Rotation w = {_mm256_permute4x64_pd(wrd, 0x50), _mm256_permute4x64_pd(wid, 0x50),
                            _mm256_permute4x64_pd(wrd, 0xFA), _mm256_permute4x64_pd(wid, 0xFA)};
        const __m256 A = _mm256_loadu_ps(a + j);
        const __m256 K = ReverseComplex(_mm256_loadu_ps(a + k - 6));
        const __m256 x = _mm256_addsub_ps(A, K); // a[j] - a[k], a[j+1] + a[k+1]
        const __m256 y = post ? Rotate<false>(x, w) : Rotate<true>(x, w);
        _mm256_storeu_ps(a + j, _mm256_sub_ps(A, y));
        _mm256_storeu_ps(a + k - 6, ReverseComplex(_mm256_add_ps(K, _mm256_xor_ps(y, conjugate))));
    }
    return j;
}

// Cached rotations: one LaneRotations (8 vectors) per chunk of four q for
// the first kind, two (T0/T1, then T2/T3) for the second.
VELK_AVX2 void PrepareStage1(double *cache, const float *w, uint32_t m) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    auto *out = reinterpret_cast<LaneRotations *>(cache);
    for (uint32_t q = 0; q < half; q += 4)
        *out++ = FromQuads(Ascending(w + 4 * q), Ascending(w + 4 * q + 4), Ascending(w + 4 * q + 8),
                           Ascending(w + 4 * q + 12));
    for (uint32_t q = half; q < quarter; q += 4) {
        const float *quads = w + 4 * (quarter - q - 3);
        *out++ =
            FromQuads(Swapped(quads + 12), Swapped(quads + 8), Swapped(quads + 4), Swapped(quads));
    }
}

VELK_AVX2 void RunStage1(float *a, uint32_t m, const double *cache) {
    const auto *r = reinterpret_cast<const LaneRotations *>(cache);
    for (uint32_t q = 0; q < m / 2; q += 4) Type1Quads<false>(a, 2 * q, m, *r++);
}

VELK_AVX2 void PrepareStage2(double *cache, const float *w, uint32_t m) {
    const uint32_t quarter = m / 2;
    auto *out = reinterpret_cast<LaneRotations *>(cache);
    for (uint32_t q = 0; q < quarter; q += 4) {
        const float *up = w + 4 * q, *down = w + 4 * (quarter - q - 3);
        *out++ = FromQuads(Ascending(up), Ascending(up + 4), Ascending(up + 8), Ascending(up + 12));
        *out++ = FromQuads(Second(down + 12), Second(down + 8), Second(down + 4), Second(down));
    }
}

VELK_AVX2 void RunStage2(float *a, uint32_t m, const double *cache) {
    const auto *r = reinterpret_cast<const LaneRotations *>(cache);
    for (uint32_t q = 0; q < m / 2; q += 4, r += 2) {
        float *p0 = a + 2 * q, *p1 = p0 + m, *p2 = p1 + m, *p3 = p2 + m;
        const __m256 A = _mm256_loadu_ps(p0), B = _mm256_loadu_ps(p1);
        const __m256 C = _mm256_loadu_ps(p2), D = _mm256_loadu_ps(p3);
        const __m256 x0 = PlusITimes(A, C), x1 = MinusITimes(A, C);
        const __m256 x2 = PlusITimes(B, D), x3 = MinusITimes(B, D);
        __m256 y0 = Rotate<false>(x0, r[0].first);
        __m256 y2 = Rotate<false>(x2, r[1].first);
        _mm256_storeu_ps(p0, _mm256_add_ps(y0, y2));
        _mm256_storeu_ps(p1, _mm256_sub_ps(y0, y2));
        y0 = Rotate<true>(x1, r[0].triple);
        y2 = Rotate<true>(x3, r[1].triple);
        _mm256_storeu_ps(p2, _mm256_add_ps(y0, y2));
        _mm256_storeu_ps(p3, _mm256_sub_ps(y0, y2));
    }
}

static_assert(sizeof(LaneRotations) == 8 * sizeof(__m256d));

const FftButterflies Avx2Table = {Type1Table,    Type2Table,    RealPass,  FirstStageX4,
                                  PrepareStage1, PrepareStage2, RunStage1, RunStage2};

} // namespace

const FftButterflies *Avx2FftButterflies() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &Avx2Table : nullptr;
}

} // namespace velk

#else

namespace velk {
const FftButterflies *Avx2FftButterflies() {
    return nullptr;
}
} // namespace velk

#endif
