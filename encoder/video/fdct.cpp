#include "encoder/video/fdct.h"

#include "base/cpu.h"
#include "base/transpose_avx2.h"

#include <cmath>
#include <mutex>

#if VELK_X86
#include <immintrin.h>
#endif

namespace velk {

namespace {

// The decoder's 8-point butterfly in real arithmetic (its fixed-point
// constants replaced by their exact values); used only to find the basis.
void Butterfly(const double x[8], double y[8]) {
    const double r2 = std::sqrt(2.0), c = std::cos(M_PI / 8), s = std::sin(M_PI / 8);
    const double k3784 = 2 * c, k2217 = 2 * (c - s), k5352 = -2 * (c + s);
    const double a0 = x[0] + x[4], a1 = x[0] - x[4], a2 = x[2] + x[6], a3 = r2 * (x[2] - x[6]);
    const double a4 = x[5] + x[3], a5 = x[5] - x[3], a6 = x[1] + x[7], a7 = x[1] - x[7];
    const double b0 = a4 + a6, b1 = k3784 * (a5 + a7), b2 = k5352 * a5 - b0 + b1;
    const double b3 = r2 * (a6 - a4) - b2, b4 = k2217 * a7 + b3 - b1;
    y[0] = a0 + a2 + b0;
    y[1] = a1 + a3 - a2 + b2;
    y[2] = a1 - a3 + a2 + b3;
    y[3] = a0 - a2 - b4;
    y[4] = a0 - a2 + b4;
    y[5] = a1 - a3 + a2 - b3;
    y[6] = a1 + a3 - a2 - b2;
    y[7] = a0 + a2 - b0;
}

struct Basis {
    float b[8][8];  // b[k][n]
    float norm2[8]; // squared norm of basis vector k
};

const Basis &GetBasis() {
    static Basis basis;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 0; k < 8; ++k) {
            double x[8] = {}, y[8];
            x[k] = 1.0;
            Butterfly(x, y);
            double n2 = 0;
            for (int n = 0; n < 8; ++n) n2 += y[n] * y[n];
            for (int n = 0; n < 8; ++n) basis.b[k][n] = float(y[n]);
            basis.norm2[k] = float(n2);
        }
    });
    return basis;
}

} // namespace

float TransformBasis(int k, int n) {
    return GetBasis().b[k][n];
}

float TransformWeight(int i) {
    const Basis &b = GetBasis();
    return b.norm2[i / 8] * b.norm2[i % 8] / 65536.0f;
}

namespace {

// One pass of the fast 8-point transform (Arai, Agui and Nakajima): output k
// is the DCT-II sum of the inputs times 2 cos(k pi / 16) (1 for k = 0); the
// projection's own scale is one table multiply after both passes. T is a
// float or a vector of them, so that the reference and the vector code do
// the same operations in the same order and agree to the bit.
// Always inlined, and the constants by reference: with vectors it runs as
// part of the AVX2 caller, and passes no vector by value.
template <typename T>
[[gnu::always_inline]] inline void Pass(T &d0, T &d1, T &d2, T &d3, T &d4, T &d5, T &d6, T &d7,
                                        const T &k0707, const T &k0382, const T &k0541,
                                        const T &k1306) {
    const T t0 = d0 + d7, t7 = d0 - d7, t1 = d1 + d6, t6 = d1 - d6;
    const T t2 = d2 + d5, t5 = d2 - d5, t3 = d3 + d4, t4 = d3 - d4;
    const T e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    d0 = e10 + e11;
    d4 = e10 - e11;
    const T z1 = (e12 + e13) * k0707;
    d2 = e13 + z1;
    d6 = e13 - z1;
    const T o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    const T z5 = (o10 - o12) * k0382;
    const T z2 = k0541 * o10 + z5, z4 = k1306 * o12 + z5, z3 = o11 * k0707;
    const T z11 = t7 + z3, z13 = t7 - z3;
    d5 = z13 + z2;
    d3 = z13 - z2;
    d1 = z11 + z4;
    d7 = z11 - z4;
}

constexpr float K0707 = 0.707106781f, K0382 = 0.382683433f, K0541 = 0.541196100f,
                K1306 = 1.306562965f;

template <typename T>
inline void Pass(T d[8]) {
    Pass<T>(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], K0707, K0382, K0541, K1306);
}

// scale[r * 8 + j]: what turns the two passes' output into 256 times the
// projection onto the decoder's basis images.
struct PassScale {
    float scale[64];
};

const PassScale &GetPassScale() {
    static const PassScale table = [] {
        // A pass maps basis vector k onto c_k times its DCT sum, where the
        // projection maps it onto 1: the factor for k is 16 / that output.
        double factor[8];
        for (int k = 0; k < 8; ++k) {
            double x[8] = {}, d[8];
            x[k] = 1.0;
            Butterfly(x, d);
            Pass<double>(d);
            factor[k] = 16.0 / d[k];
        }
        PassScale t;
        for (int i = 0; i < 64; ++i) t.scale[i] = float(factor[i / 8] * factor[i % 8]);
        return t;
    }();
    return table;
}

void ForwardTransformScalar(const float in[64], float out[64]) {
    const float *scale = GetPassScale().scale;
    float block[64];
    for (int col = 0; col < 8; ++col) {
        float d[8];
        for (int row = 0; row < 8; ++row) d[row] = in[row * 8 + col];
        Pass(d);
        for (int k = 0; k < 8; ++k) block[k * 8 + col] = d[k];
    }
    for (int k = 0; k < 8; ++k) {
        float *d = block + k * 8;
        Pass(d);
        for (int j = 0; j < 8; ++j) out[k * 8 + j] = d[j] * scale[k * 8 + j];
    }
}

#if VELK_X86
VELK_AVX2_INLINE void ScaledStore(float *out, const float *scale, __m256 r) {
    _mm256_storeu_ps(out, _mm256_mul_ps(r, _mm256_loadu_ps(scale)));
}

// The reference with a vector of eight columns (then of eight rows) a step.
VELK_AVX2 void ForwardTransformAvx2(const float in[64], float out[64]) {
    const float *scale = GetPassScale().scale;
    const __m256 k0707 = _mm256_set1_ps(K0707), k0382 = _mm256_set1_ps(K0382),
                 k0541 = _mm256_set1_ps(K0541), k1306 = _mm256_set1_ps(K1306);
    __m256 r0 = _mm256_loadu_ps(in), r1 = _mm256_loadu_ps(in + 8), r2 = _mm256_loadu_ps(in + 16),
           r3 = _mm256_loadu_ps(in + 24), r4 = _mm256_loadu_ps(in + 32),
           r5 = _mm256_loadu_ps(in + 40), r6 = _mm256_loadu_ps(in + 48),
           r7 = _mm256_loadu_ps(in + 56);
    Pass(r0, r1, r2, r3, r4, r5, r6, r7, k0707, k0382, k0541, k1306);
    Transpose8x8(r0, r1, r2, r3, r4, r5, r6, r7);
    Pass(r0, r1, r2, r3, r4, r5, r6, r7, k0707, k0382, k0541, k1306);
    Transpose8x8(r0, r1, r2, r3, r4, r5, r6, r7);
    ScaledStore(out, scale, r0);
    ScaledStore(out + 8, scale + 8, r1);
    ScaledStore(out + 16, scale + 16, r2);
    ScaledStore(out + 24, scale + 24, r3);
    ScaledStore(out + 32, scale + 32, r4);
    ScaledStore(out + 40, scale + 40, r5);
    ScaledStore(out + 48, scale + 48, r6);
    ScaledStore(out + 56, scale + 56, r7);
}
#endif

} // namespace

ForwardTransformFn ForwardTransformFor(uint32_t cpuMask) {
#if VELK_X86
    if (cpuMask & CpuAvx2) return ForwardTransformAvx2;
#endif
    (void)cpuMask;
    return ForwardTransformScalar;
}

void ForwardTransform(const float in[64], float out[64]) {
    static const ForwardTransformFn transform = ForwardTransformFor(CpuMask());
    transform(in, out);
}

void QuantiseCoefficients(const float transformed[64], const uint32_t factors[64], float rounding,
                          int32_t minDc, int32_t maxDc, int16_t coefficients[64]) {
    const float dc = transformed[0] * 2048.0f / float(factors[0]);
    int32_t q = int32_t(std::lround(dc));
    coefficients[0] = int16_t(q < minDc ? minDc : q > maxDc ? maxDc : q);
    for (int i = 1; i < 64; ++i) {
        const float v = transformed[i] * 2048.0f / float(factors[i]);
        int32_t m = int32_t(std::fabs(v) + rounding);
        if (m > 32767) m = 32767;
        coefficients[i] = int16_t(v < 0 ? -m : m);
    }
}

} // namespace velk
