#include "encoder/video/fdct.h"

#include "base/cpu.h"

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
    float b[8][8];         // b[k][n]
    float norm2[8];        // squared norm of basis vector k
    float analysis[8][8];  // b[k][n] / norm2[k]: projection onto vector k
    float analysisT[8][8]; // analysis transposed: [n][k]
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
            for (int n = 0; n < 8; ++n) {
                basis.b[k][n] = float(y[n]);
                basis.analysis[k][n] = float(y[n] / n2);
                basis.analysisT[n][k] = float(y[n] / n2);
            }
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

void ForwardTransformScalar(const float in[64], float out[64]) {
    // Output pixel = sum over (r, j) of coef * factor / 2048 * b[r][row] * b[j][col] / 256,
    // so the coefficients are 256 * A * X * A^T with A the projection matrix.
    const auto &A = GetBasis().analysis;
    const auto &At = GetBasis().analysisT;
    float tmp[64]; // tmp[row][j] = sum over col of X[row][col] * A[j][col]
    for (int row = 0; row < 8; ++row) {
        float acc[8] = {};
        for (int col = 0; col < 8; ++col) {
            const float x = in[row * 8 + col];
            for (int j = 0; j < 8; ++j) acc[j] += x * At[col][j];
        }
        for (int j = 0; j < 8; ++j) tmp[row * 8 + j] = acc[j];
    }
    for (int r = 0; r < 8; ++r) {
        float acc[8] = {};
        for (int row = 0; row < 8; ++row) {
            const float a = 256.0f * A[r][row];
            for (int j = 0; j < 8; ++j) acc[j] += a * tmp[row * 8 + j];
        }
        for (int j = 0; j < 8; ++j) out[r * 8 + j] = acc[j];
    }
}

#if VELK_X86
// The reference's products and sums in its order, a row of eight a step
// (no fused multiply-add), so the results are the same to the bit.
VELK_AVX2 void ForwardTransformAvx2(const float in[64], float out[64]) {
    const auto &A = GetBasis().analysis;
    const auto &At = GetBasis().analysisT;
    __m256 basis[8], tmp[8];
    for (int col = 0; col < 8; ++col) basis[col] = _mm256_loadu_ps(At[col]);
    for (int row = 0; row < 8; ++row) {
        __m256 acc = _mm256_setzero_ps();
        for (int col = 0; col < 8; ++col)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(in[row * 8 + col]), basis[col]));
        tmp[row] = acc;
    }
    for (int r = 0; r < 8; ++r) {
        __m256 acc = _mm256_setzero_ps();
        for (int row = 0; row < 8; ++row)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(256.0f * A[r][row]), tmp[row]));
        _mm256_storeu_ps(out + r * 8, acc);
    }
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
