// AVX2 kernels: the stages and the real pass four consecutive q at a time.
// Sums run on eight floats; each rotation widens to double, forms
// re = c*xr - s*xi and im = c*xi + s*xr (conjugated: re = c*xr + s*xi,
// im = c*xi - s*xr) with one rounding each, and narrows back, exactly as the
// scalar butterflies do. The leaf pass instead runs the shared scalar
// butterflies and kernels on vectors holding one float of eight blocks.
#include "audio/fft_simd.h"

#if VELK_X86
#include <immintrin.h>

#include <bit>
#include <utility>

#include "audio/fft_arith.h"
#include "base/transpose_avx2.h"

namespace velk {
namespace {

// One float of eight leaves or leaf blocks, a lane each: the shared kernels
// run on it with the reference's operations, each compound expression
// widened to double as there.
struct V8 {
    __m256 v;
};
VELK_AVX2 inline V8 operator+(V8 x, V8 y) {
    return {_mm256_add_ps(x.v, y.v)};
}
VELK_AVX2 inline V8 operator-(V8 x, V8 y) {
    return {_mm256_sub_ps(x.v, y.v)};
}
VELK_AVX2 inline V8 operator-(V8 x) {
    return {_mm256_xor_ps(x.v, _mm256_set1_ps(-0.0f))};
}
VELK_AVX2 inline __m256d WideLo(V8 x) {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(x.v));
}
VELK_AVX2 inline __m256d WideHi(V8 x) {
    return _mm256_cvtps_pd(_mm256_extractf128_ps(x.v, 1));
}
VELK_AVX2 inline V8 Narrow(__m256d lo, __m256d hi) {
    return {_mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo))};
}
VELK_AVX2 inline V8 Mms(float c, V8 x, float s, V8 y) {
    const __m256d cd = _mm256_set1_pd(c), sd = _mm256_set1_pd(s);
    return Narrow(_mm256_sub_pd(_mm256_mul_pd(cd, WideLo(x)), _mm256_mul_pd(sd, WideLo(y))),
                  _mm256_sub_pd(_mm256_mul_pd(cd, WideHi(x)), _mm256_mul_pd(sd, WideHi(y))));
}
VELK_AVX2 inline V8 Mma(float c, V8 x, float s, V8 y) {
    const __m256d cd = _mm256_set1_pd(c), sd = _mm256_set1_pd(s);
    return Narrow(_mm256_add_pd(_mm256_mul_pd(cd, WideLo(x)), _mm256_mul_pd(sd, WideLo(y))),
                  _mm256_add_pd(_mm256_mul_pd(cd, WideHi(x)), _mm256_mul_pd(sd, WideHi(y))));
}
VELK_AVX2 inline V8 Wd(float w, V8 x, V8 y) {
    const __m256d wd = _mm256_set1_pd(w);
    return Narrow(_mm256_mul_pd(wd, _mm256_sub_pd(WideLo(x), WideLo(y))),
                  _mm256_mul_pd(wd, _mm256_sub_pd(WideHi(x), WideHi(y))));
}
VELK_AVX2 inline V8 Ws(float w, V8 x, V8 y) {
    const __m256d wd = _mm256_set1_pd(w);
    return Narrow(_mm256_mul_pd(wd, _mm256_add_pd(WideLo(x), WideLo(y))),
                  _mm256_mul_pd(wd, _mm256_add_pd(WideHi(x), WideHi(y))));
}

} // namespace
} // namespace velk

// The shared butterflies and kernels, built here for AVX2 (the float
// helpers included above stay plain, as they are shared with other files).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "audio/fft_leaf_kernels.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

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
VELK_AVX2 inline void Type1Quads(const float *src, float *a, uint32_t j, uint32_t m,
                                 const LaneRotations &r) {
    const float *s0 = src + j;
    __m256 A = _mm256_loadu_ps(s0), B = _mm256_loadu_ps(s0 + m);
    __m256 C = _mm256_loadu_ps(s0 + 2 * m), D = _mm256_loadu_ps(s0 + 3 * m);
    float *p0 = a + j, *p1 = p0 + m, *p2 = p1 + m, *p3 = p2 + m;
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

VELK_AVX2 inline void Type1Table(float *a, uint32_t j, uint32_t m, const float *quads,
                                 bool mirrored) {
    const LaneRotations r = mirrored ? FromQuads(Swapped(quads + 12), Swapped(quads + 8),
                                                 Swapped(quads + 4), Swapped(quads))
                                     : FromQuads(Ascending(quads), Ascending(quads + 4),
                                                 Ascending(quads + 8), Ascending(quads + 12));
    Type1Quads<false>(a, a, j, m, r);
}

// The first stage's twiddle quads {c, s, c3, -s3} by angle index p: even p
// straight from the table, odd p as csc (prev + next) in double; p = 1
// starts from angle 0 and the last odd p ends at pi/4.
VELK_AVX2 inline __m128 Between(__m128 prev, __m128 next, __m256d csc) {
    return _mm256_cvtpd_ps(
        _mm256_mul_pd(csc, _mm256_add_pd(_mm256_cvtps_pd(prev), _mm256_cvtps_pd(next))));
}

// The whole first stage (quarters of m floats). Chunks start at a multiple
// of four, so their lanes alternate even and odd angles in a fixed pattern.
template <bool Conj>
VELK_AVX2 void FirstStageOf(const float *src, float *a, uint32_t m, const float *w) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    const __m128 zero = _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f);
    const __m128 diagonal = _mm_setr_ps(w[1], w[1], -w[1], -w[1]);
    const __m256d csc = _mm256_setr_pd(w[2], w[2], w[3], w[3]);
    // Angles q .. q+3.
    for (uint32_t q = 0; q < half; q += 4) {
        const __m128 e0 = Ascending(w + 2 * q), e2 = Ascending(w + 2 * q + 4);
        const __m128 e4 = q + 4 == half ? diagonal : Ascending(w + 2 * q + 8);
        const LaneRotations r =
            FromQuads(e0, Between(q == 0 ? zero : e0, e2, csc), e2, Between(e2, e4, csc));
        Type1Quads<Conj>(src, a, 2 * q, m, r);
    }
    // Angles p .. p-3 from p = quarter - q, each mirrored.
    for (uint32_t q = half; q < quarter; q += 4) {
        const uint32_t p = quarter - q;
        const __m128 e0 = Ascending(w + 2 * p), e2 = Ascending(w + 2 * p - 4);
        const __m128 e4 = p == 4 ? zero : Ascending(w + 2 * p - 8);
        const __m128 t1 = Between(e2, p == half ? diagonal : e0, csc), t3 = Between(e4, e2, csc);
        const LaneRotations r =
            FromQuads(_mm_shuffle_ps(e0, e0, 0xB1), _mm_shuffle_ps(t1, t1, 0xB1),
                      _mm_shuffle_ps(e2, e2, 0xB1), _mm_shuffle_ps(t3, t3, 0xB1));
        Type1Quads<Conj>(src, a, 2 * q, m, r);
    }
}

VELK_AVX2 void FirstStage(const float *src, float *a, uint32_t m, const float *w, bool conj) {
    if (conj)
        FirstStageOf<true>(src, a, m, w);
    else
        FirstStageOf<false>(src, a, m, w);
}

// T2 = (w[k+1], w[k]) and T3 = (-w[k+3], w[k+2]) of a descending quad.
VELK_AVX2 inline __m128 Second(const float *q) {
    const __m128 v = _mm_xor_ps(_mm_loadu_ps(q), _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f));
    return _mm_shuffle_ps(v, v, 0xB1);
}

VELK_AVX2 inline void Type2Table(float *a, uint32_t j, uint32_t m, const float *up,
                                 const float *down) {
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

// Whole middle stages from their tables (quarters of m floats).
VELK_AVX2 void Stage1Table(float *a, uint32_t m, const float *w) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    for (uint32_t q = 0; q < half; q += 4) Type1Table(a, 2 * q, m, w + 4 * q, false);
    for (uint32_t q = half; q < quarter; q += 4)
        Type1Table(a, 2 * q, m, w + 4 * (quarter - q - 3), true);
}
VELK_AVX2 void Stage2Table(float *a, uint32_t m, const float *w) {
    const uint32_t quarter = m / 2;
    for (uint32_t q = 0; q < quarter; q += 4)
        Type2Table(a, 2 * q, m, w + 4 * q, w + 4 * (quarter - q - 3));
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
        // Each lane's twiddle spread over its value's two floats.
        const Rotation w = {
            _mm256_cvtps_pd(_mm_unpacklo_ps(wr, wr)), _mm256_cvtps_pd(_mm_unpacklo_ps(wi, wi)),
            _mm256_cvtps_pd(_mm_unpackhi_ps(wr, wr)), _mm256_cvtps_pd(_mm_unpackhi_ps(wi, wi))};
        const __m256 A = _mm256_loadu_ps(a + j);
        const __m256 K = ReverseComplex(_mm256_loadu_ps(a + k - 6));
        const __m256 x = _mm256_addsub_ps(A, K); // a[j] - a[k], a[j+1] + a[k+1]
        const __m256 y = post ? Rotate<false>(x, w) : Rotate<true>(x, w);
        _mm256_storeu_ps(a + j, _mm256_sub_ps(A, y));
        _mm256_storeu_ps(a + k - 6, ReverseComplex(_mm256_add_ps(K, _mm256_xor_ps(y, conjugate))));
    }
    return j;
}

// DctRotate four j at a time: lane l takes j + l, p = s (j + l) and
// k - l, so the k side runs backwards.
VELK_AVX2 uint32_t DctRotate(uint32_t n, float *a, uint32_t nc, const float *ct) {
    const uint32_t m = n >> 1, s = nc / n;
    uint32_t j = 1;
    for (; j + 3 < m; j += 4) {
        const uint32_t k = n - j, p = s * j;
        __m128 up, down;
        if (s == 1) {
            up = _mm_loadu_ps(ct + p);
            const __m128 d = _mm_loadu_ps(ct + nc - p - 3);
            down = _mm_shuffle_ps(d, d, 0x1B);
        } else {
            up = _mm_setr_ps(ct[p], ct[p + s], ct[p + 2 * s], ct[p + 3 * s]);
            down = _mm_setr_ps(ct[nc - p], ct[nc - p - s], ct[nc - p - 2 * s], ct[nc - p - 3 * s]);
        }
        const __m256d wr = _mm256_cvtps_pd(_mm_sub_ps(up, down));
        const __m256d wi = _mm256_cvtps_pd(_mm_add_ps(up, down));
        const __m128 kv = _mm_loadu_ps(a + k - 3);
        const __m256d aj = _mm256_cvtps_pd(_mm_loadu_ps(a + j));
        const __m256d ak = _mm256_cvtps_pd(_mm_shuffle_ps(kv, kv, 0x1B));
        const __m128 t =
            _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(wi, aj), _mm256_mul_pd(wr, ak)));
        _mm_storeu_ps(a + j,
                      _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(wr, aj), _mm256_mul_pd(wi, ak))));
        _mm_storeu_ps(a + k - 3, _mm_shuffle_ps(t, t, 0x1B));
    }
    return j;
}

// The final butterflies a[j-1] = a[j] - a[j+1], a[j] = a[j] + a[j+1] of
// four j at a time: each step reads its eight floats before writing them
// one place lower, and the next step reads only above them.
VELK_AVX2 uint32_t DctFinish(uint32_t n, float *a) {
    uint32_t j = 2;
    for (; j + 8 <= n; j += 8) {
        const __m256 x = _mm256_loadu_ps(a + j);
        _mm256_storeu_ps(a + j - 1, _mm256_addsub_ps(x, _mm256_permute_ps(x, 0xB1)));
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
    for (uint32_t q = 0; q < m / 2; q += 4) Type1Quads<false>(a, a, 2 * q, m, *r++);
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

uint32_t ReverseBits(uint32_t x, uint32_t bits) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b) r |= ((x >> b) & 1u) << (bits - 1 - b);
    return r;
}

// A leaf's kind follows from its path of quarter indices (base-4 digits,
// last digit lowest): quarter 1 is second kind, 0 and 2 first kind, and
// quarter 3 takes its parent's kind; the whole array is first kind.
bool SecondKindLeaf(uint32_t leaf, uint32_t digits) {
    for (; digits && (leaf & 3) == 3; --digits) leaf >>= 2;
    return digits && (leaf & 3) == 1;
}

// Floats t0 .. t0+7 of eight rows (leaves) as eight columns.
VELK_AVX2 inline void LoadColumns(const float *const rows[8], uint32_t t0, V8 *v) {
    __m256 r0 = _mm256_loadu_ps(rows[0] + t0), r1 = _mm256_loadu_ps(rows[1] + t0);
    __m256 r2 = _mm256_loadu_ps(rows[2] + t0), r3 = _mm256_loadu_ps(rows[3] + t0);
    __m256 r4 = _mm256_loadu_ps(rows[4] + t0), r5 = _mm256_loadu_ps(rows[5] + t0);
    __m256 r6 = _mm256_loadu_ps(rows[6] + t0), r7 = _mm256_loadu_ps(rows[7] + t0);
    Transpose8x8(r0, r1, r2, r3, r4, r5, r6, r7);
    v[t0 + 0].v = r0;
    v[t0 + 1].v = r1;
    v[t0 + 2].v = r2;
    v[t0 + 3].v = r3;
    v[t0 + 4].v = r4;
    v[t0 + 5].v = r5;
    v[t0 + 6].v = r6;
    v[t0 + 7].v = r7;
}

// Complex value p of the eight leaves as eight consecutive complex values.
VELK_AVX2 inline void StoreInterleaved(const V8 *v, uint32_t p, __m256 sign, float *out) {
    const __m256 re = v[2 * p].v, im = _mm256_xor_ps(v[2 * p + 1].v, sign);
    const __m256 lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// v[i] takes the lanes j of alt[i] where pick[j].
VELK_AVX2 inline void PickLanes(V8 *v, const V8 *alt, uint32_t count, const bool pick[8]) {
    const __m256 mask = _mm256_castsi256_ps(
        _mm256_setr_epi32(-int(pick[0]), -int(pick[1]), -int(pick[2]), -int(pick[3]), -int(pick[4]),
                          -int(pick[5]), -int(pick[6]), -int(pick[7])));
    for (uint32_t i = 0; i < count; ++i) v[i].v = _mm256_blendv_ps(v[i].v, alt[i].v, mask);
}

template <size_t... T>
VELK_AVX2 inline void LoadLeaves(const float *const rows[8], V8 *v, std::index_sequence<T...>) {
    (LoadColumns(rows, 8 * T, v), ...);
}
template <size_t... P>
VELK_AVX2 inline void StoreLeaves(const V8 *v, const uint32_t *spread, uint32_t base, __m256 sign,
                                  float *dst, std::index_sequence<P...>) {
    (StoreInterleaved(v, P, sign, dst + 2 * (spread[P] | base)), ...);
}

template <uint32_t Points>
VELK_AVX2 inline void RunKernel(bool second, V8 *v, const float *first, const float *other) {
    if constexpr (Points == 16) {
        if (second)
            Kernel16Second(v, other);
        else
            Kernel16First(v, first);
    } else {
        if (second)
            Kernel8Second(v, other);
        else
            Kernel8First(v, first);
    }
}
// Leaves of Points complex values; leaf L's value p belongs at the reversed
// index rev(p) rev(L). The eight leaves of a group differ in the top three
// bits of L, taken in bit-reversed order, so their values p land side by
// side and one group's output is Points runs of eight complex values.
template <uint32_t Points>
VELK_AVX2 void LeafPassOf(uint32_t n, const float *src, float *dst, const float *first,
                          const float *other, bool conj) {
    constexpr uint32_t floats = 2 * Points, c = std::countr_zero(Points);
    const uint32_t depth = std::countr_zero(n >> 1) - c, digits = depth / 2;
    const __m256 sign = conj ? _mm256_set1_ps(-0.0f) : _mm256_setzero_ps();
    const uint32_t lowDigits = (1u << (2 * digits - 4)) - 1;
    uint32_t spread[Points];
    for (uint32_t p = 0; p < Points; ++p) spread[p] = ReverseBits(p, c) << depth;
    for (uint32_t group = 0; group < 1u << (depth - 3); ++group) {
        uint32_t leaf[8];
        for (uint32_t j = 0; j < 8; ++j) leaf[j] = group + (ReverseBits(j, 3) << (depth - 3));
        // The leaves share all but their top three bits: unless every digit
        // below those is 3, the shared digits settle the kind.
        bool second[8], uniform = true;
        second[0] = SecondKindLeaf(leaf[0], digits);
        if ((group & lowDigits) == lowDigits)
            for (uint32_t j = 1; j < 8; ++j) {
                second[j] = SecondKindLeaf(leaf[j], digits);
                uniform = uniform && second[j] == second[0];
            }
        const uint32_t base = ReverseBits(group, depth - 3) << 3;
        const float *rows[8];
        for (uint32_t j = 0; j < 8; ++j) rows[j] = src + leaf[j] * floats;
        V8 v[floats];
        LoadLeaves(rows, v, std::make_index_sequence<floats / 8>());
        if (uniform) {
            RunKernel<Points>(second[0], v, first, other);
        } else {
            // The one group whose leaves mix kinds runs both kernels and
            // picks per lane.
            V8 alt[floats];
            for (uint32_t i = 0; i < floats; ++i) alt[i] = v[i];
            RunKernel<Points>(false, v, first, other);
            RunKernel<Points>(true, alt, first, other);
            PickLanes(v, alt, floats, second);
        }
        StoreLeaves(v, spread, base, sign, dst, std::make_index_sequence<Points>());
    }
}

// From FusedBlocksFrom floats on there are at least eight leaf blocks, and
// the pass takes their last four-way stage too: eight blocks, a lane each,
// run the stage and then their four kernels (quarters of kinds first,
// second, first and the block's own). Leaf 4B + d of block B lands at the
// reversed index rev(p) rev(d) rev(B); the blocks of a group differ in the
// top three bits of B, so again each value p of a quarter is one run of
// eight. Flattened so the shared butterflies and kernels inline into it.
template <uint32_t Points>
VELK_AVX2 __attribute__((flatten)) void BlockPassOf(uint32_t n, const float *src, float *dst,
                                                    const float *w, uint32_t nw, const float *first,
                                                    const float *other, bool conj) {
    constexpr uint32_t floats = 2 * Points, blockFloats = 4 * floats, c = std::countr_zero(Points);
    const uint32_t depth = std::countr_zero(n >> 1) - c, blockBits = depth - 2;
    const uint32_t digits = blockBits / 2, lowDigits = (1u << (2 * digits - 4)) - 1;
    const float *stage1 = w + nw - blockFloats / 2, *stage2 = w + nw - blockFloats;
    const __m256 sign = conj ? _mm256_set1_ps(-0.0f) : _mm256_setzero_ps();
    uint32_t spread[Points];
    for (uint32_t p = 0; p < Points; ++p) spread[p] = ReverseBits(p, c) << depth;
    for (uint32_t group = 0; group < 1u << (blockBits - 3); ++group) {
        uint32_t block[8];
        for (uint32_t j = 0; j < 8; ++j) block[j] = group + (ReverseBits(j, 3) << (blockBits - 3));
        bool second[8], uniform = true;
        second[0] = SecondKindLeaf(block[0], digits);
        if ((group & lowDigits) == lowDigits)
            for (uint32_t j = 1; j < 8; ++j) {
                second[j] = SecondKindLeaf(block[j], digits);
                uniform = uniform && second[j] == second[0];
            }
        const uint32_t base = ReverseBits(group, blockBits - 3) << 3;
        const float *rows[8];
        for (uint32_t j = 0; j < 8; ++j) rows[j] = src + block[j] * blockFloats;
        V8 v[blockFloats];
        LoadLeaves(rows, v, std::make_index_sequence<blockFloats / 8>());
        if (uniform) {
            if (second[0])
                BlockStage2(v, floats, stage2);
            else
                BlockStage1(v, floats, stage1);
        } else {
            // The one group whose blocks mix kinds runs both and picks per
            // lane; so does its last quarter's kernel below.
            V8 alt[blockFloats];
            for (uint32_t i = 0; i < blockFloats; ++i) alt[i] = v[i];
            BlockStage1(v, floats, stage1);
            BlockStage2(alt, floats, stage2);
            PickLanes(v, alt, blockFloats, second);
        }
        for (uint32_t d = 0; d < 4; ++d) {
            V8 *quarter = v + d * floats;
            if (d == 3 && !uniform) {
                V8 alt[floats];
                for (uint32_t i = 0; i < floats; ++i) alt[i] = quarter[i];
                RunKernel<Points>(false, quarter, first, other);
                RunKernel<Points>(true, alt, first, other);
                PickLanes(quarter, alt, floats, second);
            } else {
                RunKernel<Points>(d == 1 || (d == 3 && second[0]), quarter, first, other);
            }
            StoreLeaves(quarter, spread, base | ReverseBits(d, 2) << blockBits, sign, dst,
                        std::make_index_sequence<Points>());
        }
    }
}

VELK_AVX2 void LeafPass(uint32_t n, const float *src, float *dst, uint32_t nw, const float *w,
                        bool conj) {
    // Leaf blocks are the first size at or below 128 floats reached by
    // quartering n: 128 takes 16-point kernels, 64 takes 8-point ones.
    uint32_t block = n;
    while (block > 128) block >>= 2;
    if (n >= FusedBlocksFrom) {
        if (block == 128)
            BlockPassOf<16>(n, src, dst, w, nw, w + nw - 8, w + nw - 32, conj);
        else
            BlockPassOf<8>(n, src, dst, w, nw, w + nw - 16, w + nw - 16, conj);
    } else if (block == 128) {
        LeafPassOf<16>(n, src, dst, w + nw - 8, w + nw - 32, conj);
    } else {
        LeafPassOf<8>(n, src, dst, w + nw - 16, w + nw - 16, conj);
    }
}

static_assert(sizeof(LaneRotations) == 8 * sizeof(__m256d));

} // namespace

const FftButterflies Avx2FftButterflies = {Stage1Table,   Stage2Table,   RealPass,  FirstStage,
                                           PrepareStage1, PrepareStage2, RunStage1, RunStage2,
                                           LeafPass,      DctRotate,     DctFinish};

} // namespace velk

#endif
