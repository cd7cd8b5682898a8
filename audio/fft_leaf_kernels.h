/* The butterflies of the complex FFT's four-way stages and the fixed 16-
 * and 8-point kernels that finish its leaves, written once for a value type
 * T: float for the scalar reference, or a vector holding the same value of
 * several blocks, which then performs in every lane exactly the operations
 * of the reference. Mms, Mma, Wd and Ws of a vector type are found by
 * argument-dependent lookup. Everything here has internal linkage so that
 * every file including it keeps copies built for its own instruction set. */
#ifndef VELK_AUDIO_FFT_LEAF_KERNELS_H
#define VELK_AUDIO_FFT_LEAF_KERNELS_H

#include <cstdint>

#include "audio/fft_arith.h"

namespace velk {
namespace {

using fft::Mma;
using fft::Mms;
using fft::Wd;
using fft::Ws;

// One first-kind butterfly at complex index q of every quarter (j = 2q,
// quarter m floats): sums to quarters 0 and 1, (x1 + i x3) W1 to quarter 2
// and (x1 - i x3) conj(W3) to quarter 3. t = {c1, s1, c3, s3}.
template <bool Conj, typename T>
inline void Butterfly1(T *a, uint32_t j, uint32_t m, const float *t) {
    auto im = [a](uint32_t i) { return Conj ? -a[i] : a[i]; };
    const uint32_t j1 = j + m, j2 = j1 + m, j3 = j2 + m;
    T x0r = a[j] + a[j2], x0i = im(j + 1) + im(j2 + 1);
    T x1r = a[j] - a[j2], x1i = im(j + 1) - im(j2 + 1);
    T x2r = a[j1] + a[j3], x2i = im(j1 + 1) + im(j3 + 1);
    T x3r = a[j1] - a[j3], x3i = im(j1 + 1) - im(j3 + 1);
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j2] = Mms(t[0], x0r, t[1], x0i);
    a[j2 + 1] = Mma(t[0], x0i, t[1], x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = Mma(t[2], x0r, t[3], x0i);
    a[j3 + 1] = Mms(t[2], x0i, t[3], x0r);
}

// The same butterfly at q = 0 (no rotation) and at q = M/8 (rotations by
// pi/4 and 3pi/4, written with cos pi/4 alone).
template <bool Conj, typename T>
inline void Butterfly1Edges(T *a, uint32_t m, float wn4r) {
    auto im = [a](uint32_t i) { return Conj ? -a[i] : a[i]; };
    uint32_t j1 = m, j2 = j1 + m, j3 = j2 + m;
    T x0r = a[0] + a[j2], x0i = im(1) + im(j2 + 1);
    T x1r = a[0] - a[j2], x1i = im(1) - im(j2 + 1);
    T x2r = a[j1] + a[j3], x2i = im(j1 + 1) + im(j3 + 1);
    T x3r = a[j1] - a[j3], x3i = im(j1 + 1) - im(j3 + 1);
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    a[j2] = x1r - x3i;
    a[j2 + 1] = x1i + x3r;
    a[j3] = x1r + x3i;
    a[j3 + 1] = x1i - x3r;
    const uint32_t j0 = m / 2;
    j1 = j0 + m;
    j2 = j1 + m;
    j3 = j2 + m;
    x0r = a[j0] + a[j2];
    x0i = im(j0 + 1) + im(j2 + 1);
    x1r = a[j0] - a[j2];
    x1i = im(j0 + 1) - im(j2 + 1);
    x2r = a[j1] + a[j3];
    x2i = im(j1 + 1) + im(j3 + 1);
    x3r = a[j1] - a[j3];
    x3i = im(j1 + 1) - im(j3 + 1);
    a[j0] = x0r + x2r;
    a[j0 + 1] = x0i + x2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j2] = Wd(wn4r, x0r, x0i);
    a[j2 + 1] = Ws(wn4r, x0i, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = Ws(-wn4r, x0r, x0i);
    a[j3 + 1] = Wd(-wn4r, x0i, x0r);
}

// One second-kind butterfly: x0 = A + iC, x1 = A - iC, x2 = B + iD,
// x3 = B - iD; quarters 0/1 get x0 T0 +- x2 T2, quarters 2/3 get
// x1 conj(T1) +- x3 conj(T3). t = {T0, T2, T1, T3} as (c, s) pairs.
template <typename T>
inline void Butterfly2(T *a, uint32_t j, uint32_t m, const float *t) {
    const uint32_t j1 = j + m, j2 = j1 + m, j3 = j2 + m;
    T x0r = a[j] - a[j2 + 1], x0i = a[j + 1] + a[j2];
    T x1r = a[j] + a[j2 + 1], x1i = a[j + 1] - a[j2];
    T x2r = a[j1] - a[j3 + 1], x2i = a[j1 + 1] + a[j3];
    T x3r = a[j1] + a[j3 + 1], x3i = a[j1 + 1] - a[j3];
    T y0r = Mms(t[0], x0r, t[1], x0i), y0i = Mma(t[0], x0i, t[1], x0r);
    T y2r = Mms(t[2], x2r, t[3], x2i), y2i = Mma(t[2], x2i, t[3], x2r);
    a[j] = y0r + y2r;
    a[j + 1] = y0i + y2i;
    a[j1] = y0r - y2r;
    a[j1 + 1] = y0i - y2i;
    y0r = Mma(t[4], x1r, t[5], x1i);
    y0i = Mms(t[4], x1i, t[5], x1r);
    y2r = Mma(t[6], x3r, t[7], x3i);
    y2i = Mms(t[6], x3i, t[7], x3r);
    a[j2] = y0r + y2r;
    a[j2 + 1] = y0i + y2i;
    a[j3] = y0r - y2r;
    a[j3 + 1] = y0i - y2i;
}

// Second-kind butterflies at q = 0 and q = M/8.
template <typename T>
inline void Butterfly2Edges(T *a, uint32_t m, const float *w) {
    const float wn4r = w[1];
    uint32_t j1 = m, j2 = j1 + m, j3 = j2 + m;
    T x0r = a[0] - a[j2 + 1], x0i = a[1] + a[j2];
    T x1r = a[0] + a[j2 + 1], x1i = a[1] - a[j2];
    T x2r = a[j1] - a[j3 + 1], x2i = a[j1 + 1] + a[j3];
    T x3r = a[j1] + a[j3 + 1], x3i = a[j1 + 1] - a[j3];
    T y0r = Wd(wn4r, x2r, x2i), y0i = Ws(wn4r, x2i, x2r);
    a[0] = x0r + y0r;
    a[1] = x0i + y0i;
    a[j1] = x0r - y0r;
    a[j1 + 1] = x0i - y0i;
    y0r = Wd(wn4r, x3r, x3i);
    y0i = Ws(wn4r, x3i, x3r);
    a[j2] = x1r - y0i;
    a[j2 + 1] = x1i + y0r;
    a[j3] = x1r + y0i;
    a[j3 + 1] = x1i - y0r;
    // q = M/8: T0 = e^(i pi/8), T2 = e^(3i pi/8), T1 likewise, T3 = -T0.
    const float wk1r = w[m], wk1i = w[m + 1];
    const uint32_t j0 = m / 2;
    j1 = j0 + m;
    j2 = j1 + m;
    j3 = j2 + m;
    x0r = a[j0] - a[j2 + 1];
    x0i = a[j0 + 1] + a[j2];
    x1r = a[j0] + a[j2 + 1];
    x1i = a[j0 + 1] - a[j2];
    x2r = a[j1] - a[j3 + 1];
    x2i = a[j1 + 1] + a[j3];
    x3r = a[j1] + a[j3 + 1];
    x3i = a[j1 + 1] - a[j3];
    y0r = Mms(wk1r, x0r, wk1i, x0i);
    y0i = Mma(wk1r, x0i, wk1i, x0r);
    T y2r = Mms(wk1i, x2r, wk1r, x2i);
    T y2i = Mma(wk1i, x2i, wk1r, x2r);
    a[j0] = y0r + y2r;
    a[j0 + 1] = y0i + y2i;
    a[j1] = y0r - y2r;
    a[j1 + 1] = y0i - y2i;
    y0r = Mms(wk1i, x1r, wk1r, x1i);
    y0i = Mma(wk1i, x1i, wk1r, x1r);
    y2r = Mms(wk1r, x3r, wk1i, x3i);
    y2i = Mma(wk1r, x3i, wk1i, x3r);
    a[j2] = y0r - y2r;
    a[j2 + 1] = y0i - y2i;
    a[j3] = y0r + y2r;
    a[j3 + 1] = y0i + y2i;
}

// Twiddles of the generic first-kind butterflies. The table holds
// (cos, sin, cos 3x, sin 3x) per angle; the triple rotation is applied
// conjugated, so its sine enters negated. Past M/8 the angle is mirrored
// about pi/4 and cosine and sine trade places.
struct Stage1Twiddles {
    const float *w;
    uint32_t quarter; // M/4, complex values per quarter
    void operator()(uint32_t q, float t[4]) const {
        const bool mirrored = q > quarter / 2;
        const uint32_t k = 4 * (mirrored ? quarter - q : q);
        const float c1 = w[k], s1 = w[k + 1], c3 = w[k + 2], s3 = -w[k + 3];
        Store(mirrored, c1, s1, c3, s3, t);
    }
    static void Store(bool mirrored, float c1, float s1, float c3, float s3, float t[4]) {
        if (mirrored) {
            t[0] = s1, t[1] = c1, t[2] = s3, t[3] = c3;
        } else {
            t[0] = c1, t[1] = s1, t[2] = c3, t[3] = s3;
        }
    }
};

struct Stage2Twiddles {
    const float *w;
    uint32_t quarter;
    void operator()(uint32_t q, float t[8]) const {
        const bool mirrored = q > quarter / 2;
        const uint32_t p = mirrored ? quarter - q : q;
        const uint32_t k = 4 * p, kr = 4 * quarter - 4 * p;
        if (!mirrored) {
            t[0] = w[k], t[1] = w[k + 1];        // e^(i x)
            t[2] = w[kr + 1], t[3] = w[kr];      // e^(i (x + pi/4))
            t[4] = w[k + 2], t[5] = -w[k + 3];   // e^(3i x)
            t[6] = -w[kr + 3], t[7] = w[kr + 2]; // e^(3i (x + pi/4))
        } else {
            t[0] = w[kr], t[1] = w[kr + 1];
            t[2] = w[k + 1], t[3] = w[k];
            t[4] = w[kr + 2], t[5] = -w[kr + 3];
            t[6] = -w[k + 3], t[7] = w[k + 2];
        }
    }
};

// The four-way stage of one block whose quarters are m floats, the edges
// by their own formulas: first kind with its table w (a twiddle quad per
// angle), second kind with the table w of its parent's odd half.
template <typename T>
inline void BlockStage1(T *a, uint32_t m, const float *w) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    const Stage1Twiddles twiddles{w, quarter};
    Butterfly1Edges<false>(a, m, w[1]);
    for (uint32_t q = 1; q < quarter; ++q) {
        if (q == half) continue;
        float t[4];
        twiddles(q, t);
        Butterfly1<false>(a, 2 * q, m, t);
    }
}
template <typename T>
inline void BlockStage2(T *a, uint32_t m, const float *w) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    const Stage2Twiddles twiddles{w, quarter};
    Butterfly2Edges(a, m, w);
    for (uint32_t q = 1; q < quarter; ++q) {
        if (q == half) continue;
        float t[8];
        twiddles(q, t);
        Butterfly2(a, 2 * q, m, t);
    }
}

// 16-point first-kind kernel; w is the four-entry table {1, cos pi/4,
// 0.5/cos pi/8, 0.5/cos 3pi/8}, from which cos and sin of pi/8 follow.
template <typename T>
inline void Kernel16First(T *a, const float *w) {
    const float wn4r = w[1];
    const float wk1i = wn4r * w[2];
    // Summed in double, which is exact for two floats and cannot be fused
    // into a multiply-add with the line above.
    const float wk1r = static_cast<float>(static_cast<double>(wk1i) + w[2]);
    T x0r = a[0] + a[16], x0i = a[1] + a[17];
    T x1r = a[0] - a[16], x1i = a[1] - a[17];
    T x2r = a[8] + a[24], x2i = a[9] + a[25];
    T x3r = a[8] - a[24], x3i = a[9] - a[25];
    T y0r = x0r + x2r, y0i = x0i + x2i;
    T y4r = x0r - x2r, y4i = x0i - x2i;
    T y8r = x1r - x3i, y8i = x1i + x3r;
    T y12r = x1r + x3i, y12i = x1i - x3r;
    x0r = a[2] + a[18];
    x0i = a[3] + a[19];
    x1r = a[2] - a[18];
    x1i = a[3] - a[19];
    x2r = a[10] + a[26];
    x2i = a[11] + a[27];
    x3r = a[10] - a[26];
    x3i = a[11] - a[27];
    T y1r = x0r + x2r, y1i = x0i + x2i;
    T y5r = x0r - x2r, y5i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    T y9r = Mms(wk1r, x0r, wk1i, x0i), y9i = Mma(wk1r, x0i, wk1i, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    T y13r = Mms(wk1i, x0r, wk1r, x0i), y13i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = a[4] + a[20];
    x0i = a[5] + a[21];
    x1r = a[4] - a[20];
    x1i = a[5] - a[21];
    x2r = a[12] + a[28];
    x2i = a[13] + a[29];
    x3r = a[12] - a[28];
    x3i = a[13] - a[29];
    T y2r = x0r + x2r, y2i = x0i + x2i;
    T y6r = x0r - x2r, y6i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    T y10r = Wd(wn4r, x0r, x0i), y10i = Ws(wn4r, x0i, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    T y14r = Ws(wn4r, x0r, x0i), y14i = Wd(wn4r, x0i, x0r); // negated
    x0r = a[6] + a[22];
    x0i = a[7] + a[23];
    x1r = a[6] - a[22];
    x1i = a[7] - a[23];
    x2r = a[14] + a[30];
    x2i = a[15] + a[31];
    x3r = a[14] - a[30];
    x3i = a[15] - a[31];
    T y3r = x0r + x2r, y3i = x0i + x2i;
    T y7r = x0r - x2r, y7i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    T y11r = Mms(wk1i, x0r, wk1r, x0i), y11i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    T y15r = Mms(wk1r, x0r, wk1i, x0i), y15i = Mma(wk1r, x0i, wk1i, x0r); // negated
    x0r = y12r - y14r;
    x0i = y12i - y14i;
    x1r = y12r + y14r;
    x1i = y12i + y14i;
    x2r = y13r - y15r;
    x2i = y13i - y15i;
    x3r = y13r + y15r;
    x3i = y13i + y15i;
    a[24] = x0r + x2r;
    a[25] = x0i + x2i;
    a[26] = x0r - x2r;
    a[27] = x0i - x2i;
    a[28] = x1r - x3i;
    a[29] = x1i + x3r;
    a[30] = x1r + x3i;
    a[31] = x1i - x3r;
    x0r = y8r + y10r;
    x0i = y8i + y10i;
    x1r = y8r - y10r;
    x1i = y8i - y10i;
    x2r = y9r + y11r;
    x2i = y9i + y11i;
    x3r = y9r - y11r;
    x3i = y9i - y11i;
    a[16] = x0r + x2r;
    a[17] = x0i + x2i;
    a[18] = x0r - x2r;
    a[19] = x0i - x2i;
    a[20] = x1r - x3i;
    a[21] = x1i + x3r;
    a[22] = x1r + x3i;
    a[23] = x1i - x3r;
    x0r = y5r - y7i;
    x0i = y5i + y7r;
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    x0r = y5r + y7i;
    x0i = y5i - y7r;
    x3r = Wd(wn4r, x0r, x0i);
    x3i = Ws(wn4r, x0i, x0r);
    x0r = y4r - y6i;
    x0i = y4i + y6r;
    x1r = y4r + y6i;
    x1i = y4i - y6r;
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    a[10] = x0r - x2r;
    a[11] = x0i - x2i;
    a[12] = x1r - x3i;
    a[13] = x1i + x3r;
    a[14] = x1r + x3i;
    a[15] = x1i - x3r;
    x0r = y0r + y2r;
    x0i = y0i + y2i;
    x1r = y0r - y2r;
    x1i = y0i - y2i;
    x2r = y1r + y3r;
    x2i = y1i + y3i;
    x3r = y1r - y3r;
    x3i = y1i - y3i;
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[2] = x0r - x2r;
    a[3] = x0i - x2i;
    a[4] = x1r - x3i;
    a[5] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;
}

// 16-point second-kind kernel; w[4..9] hold e^(i pi/16), e^(3i pi/16) and
// e^(i pi/8).
template <typename T>
inline void Kernel16Second(T *a, const float *w) {
    const float wn4r = w[1];
    const float wk1r = w[4], wk1i = w[5], wk3r = w[6], wk3i = w[7], wk2r = w[8], wk2i = w[9];
    T x1r = a[0] - a[17], x1i = a[1] + a[16];
    T x0r = a[8] - a[25], x0i = a[9] + a[24];
    T x2r = Wd(wn4r, x0r, x0i), x2i = Ws(wn4r, x0i, x0r);
    T y0r = x1r + x2r, y0i = x1i + x2i;
    T y4r = x1r - x2r, y4i = x1i - x2i;
    x1r = a[0] + a[17];
    x1i = a[1] - a[16];
    x0r = a[8] + a[25];
    x0i = a[9] - a[24];
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    T y8r = x1r - x2i, y8i = x1i + x2r;
    T y12r = x1r + x2i, y12i = x1i - x2r;
    x0r = a[2] - a[19];
    x0i = a[3] + a[18];
    x1r = Mms(wk1r, x0r, wk1i, x0i);
    x1i = Mma(wk1r, x0i, wk1i, x0r);
    x0r = a[10] - a[27];
    x0i = a[11] + a[26];
    x2r = Mms(wk3i, x0r, wk3r, x0i);
    x2i = Mma(wk3i, x0i, wk3r, x0r);
    T y1r = x1r + x2r, y1i = x1i + x2i;
    T y5r = x1r - x2r, y5i = x1i - x2i;
    x0r = a[2] + a[19];
    x0i = a[3] - a[18];
    x1r = Mms(wk3r, x0r, wk3i, x0i);
    x1i = Mma(wk3r, x0i, wk3i, x0r);
    x0r = a[10] + a[27];
    x0i = a[11] - a[26];
    x2r = Mma(wk1r, x0r, wk1i, x0i);
    x2i = Mms(wk1r, x0i, wk1i, x0r);
    T y9r = x1r - x2r, y9i = x1i - x2i;
    T y13r = x1r + x2r, y13i = x1i + x2i;
    x0r = a[4] - a[21];
    x0i = a[5] + a[20];
    x1r = Mms(wk2r, x0r, wk2i, x0i);
    x1i = Mma(wk2r, x0i, wk2i, x0r);
    x0r = a[12] - a[29];
    x0i = a[13] + a[28];
    x2r = Mms(wk2i, x0r, wk2r, x0i);
    x2i = Mma(wk2i, x0i, wk2r, x0r);
    T y2r = x1r + x2r, y2i = x1i + x2i;
    T y6r = x1r - x2r, y6i = x1i - x2i;
    x0r = a[4] + a[21];
    x0i = a[5] - a[20];
    x1r = Mms(wk2i, x0r, wk2r, x0i);
    x1i = Mma(wk2i, x0i, wk2r, x0r);
    x0r = a[12] + a[29];
    x0i = a[13] - a[28];
    x2r = Mms(wk2r, x0r, wk2i, x0i);
    x2i = Mma(wk2r, x0i, wk2i, x0r);
    T y10r = x1r - x2r, y10i = x1i - x2i;
    T y14r = x1r + x2r, y14i = x1i + x2i;
    x0r = a[6] - a[23];
    x0i = a[7] + a[22];
    x1r = Mms(wk3r, x0r, wk3i, x0i);
    x1i = Mma(wk3r, x0i, wk3i, x0r);
    x0r = a[14] - a[31];
    x0i = a[15] + a[30];
    x2r = Mms(wk1i, x0r, wk1r, x0i);
    x2i = Mma(wk1i, x0i, wk1r, x0r);
    T y3r = x1r + x2r, y3i = x1i + x2i;
    T y7r = x1r - x2r, y7i = x1i - x2i;
    x0r = a[6] + a[23];
    x0i = a[7] - a[22];
    x1r = Mma(wk1i, x0r, wk1r, x0i);
    x1i = Mms(wk1i, x0i, wk1r, x0r);
    x0r = a[14] + a[31];
    x0i = a[15] - a[30];
    x2r = Mms(wk3i, x0r, wk3r, x0i);
    x2i = Mma(wk3i, x0i, wk3r, x0r);
    T y11r = x1r + x2r, y11i = x1i + x2i; // negated
    T y15r = x1r - x2r, y15i = x1i - x2i; // negated
    x1r = y0r + y2r;
    x1i = y0i + y2i;
    x2r = y1r + y3r;
    x2i = y1i + y3i;
    a[0] = x1r + x2r;
    a[1] = x1i + x2i;
    a[2] = x1r - x2r;
    a[3] = x1i - x2i;
    x1r = y0r - y2r;
    x1i = y0i - y2i;
    x2r = y1r - y3r;
    x2i = y1i - y3i;
    a[4] = x1r - x2i;
    a[5] = x1i + x2r;
    a[6] = x1r + x2i;
    a[7] = x1i - x2r;
    x1r = y4r - y6i;
    x1i = y4i + y6r;
    x0r = y5r - y7i;
    x0i = y5i + y7r;
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    a[8] = x1r + x2r;
    a[9] = x1i + x2i;
    a[10] = x1r - x2r;
    a[11] = x1i - x2i;
    x1r = y4r + y6i;
    x1i = y4i - y6r;
    x0r = y5r + y7i;
    x0i = y5i - y7r;
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    a[12] = x1r - x2i;
    a[13] = x1i + x2r;
    a[14] = x1r + x2i;
    a[15] = x1i - x2r;
    x1r = y8r + y10r;
    x1i = y8i + y10i;
    x2r = y9r - y11r;
    x2i = y9i - y11i;
    a[16] = x1r + x2r;
    a[17] = x1i + x2i;
    a[18] = x1r - x2r;
    a[19] = x1i - x2i;
    x1r = y8r - y10r;
    x1i = y8i - y10i;
    x2r = y9r + y11r;
    x2i = y9i + y11i;
    a[20] = x1r - x2i;
    a[21] = x1i + x2r;
    a[22] = x1r + x2i;
    a[23] = x1i - x2r;
    x1r = y12r - y14i;
    x1i = y12i + y14r;
    x0r = y13r + y15i;
    x0i = y13i - y15r;
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    a[24] = x1r + x2r;
    a[25] = x1i + x2i;
    a[26] = x1r - x2r;
    a[27] = x1i - x2i;
    x1r = y12r + y14i;
    x1i = y12i - y14r;
    x0r = y13r - y15i;
    x0i = y13i + y15r;
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    a[28] = x1r - x2i;
    a[29] = x1i + x2r;
    a[30] = x1r + x2i;
    a[31] = x1i - x2r;
}

// 8-point first-kind kernel (uses cos pi/4 only).
template <typename T>
inline void Kernel8First(T *a, const float *w) {
    const float wn4r = w[1];
    T x0r = a[0] + a[8], x0i = a[1] + a[9];
    T x1r = a[0] - a[8], x1i = a[1] - a[9];
    T x2r = a[4] + a[12], x2i = a[5] + a[13];
    T x3r = a[4] - a[12], x3i = a[5] - a[13];
    T y0r = x0r + x2r, y0i = x0i + x2i;
    T y2r = x0r - x2r, y2i = x0i - x2i;
    T y1r = x1r - x3i, y1i = x1i + x3r;
    T y3r = x1r + x3i, y3i = x1i - x3r;
    x0r = a[2] + a[10];
    x0i = a[3] + a[11];
    x1r = a[2] - a[10];
    x1i = a[3] - a[11];
    x2r = a[6] + a[14];
    x2i = a[7] + a[15];
    x3r = a[6] - a[14];
    x3i = a[7] - a[15];
    T y4r = x0r + x2r, y4i = x0i + x2i;
    T y6r = x0r - x2r, y6i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    x2r = x1r + x3i;
    x2i = x1i - x3r;
    T y5r = Wd(wn4r, x0r, x0i), y5i = Ws(wn4r, x0r, x0i);
    T y7r = Wd(wn4r, x2r, x2i), y7i = Ws(wn4r, x2r, x2i);
    a[8] = y1r + y5r;
    a[9] = y1i + y5i;
    a[10] = y1r - y5r;
    a[11] = y1i - y5i;
    a[12] = y3r - y7i;
    a[13] = y3i + y7r;
    a[14] = y3r + y7i;
    a[15] = y3i - y7r;
    a[0] = y0r + y4r;
    a[1] = y0i + y4i;
    a[2] = y0r - y4r;
    a[3] = y0i - y4i;
    a[4] = y2r - y6i;
    a[5] = y2i + y6r;
    a[6] = y2r + y6i;
    a[7] = y2i - y6r;
}

// 8-point second-kind kernel; w[4], w[5] hold e^(i pi/8).
template <typename T>
inline void Kernel8Second(T *a, const float *w) {
    const float wn4r = w[1], wk1r = w[4], wk1i = w[5];
    T y0r = a[0] - a[9], y0i = a[1] + a[8];
    T y1r = a[0] + a[9], y1i = a[1] - a[8];
    T x0r = a[4] - a[13], x0i = a[5] + a[12];
    T y2r = Wd(wn4r, x0r, x0i), y2i = Ws(wn4r, x0i, x0r);
    x0r = a[4] + a[13];
    x0i = a[5] - a[12];
    T y3r = Wd(wn4r, x0r, x0i), y3i = Ws(wn4r, x0i, x0r);
    x0r = a[2] - a[11];
    x0i = a[3] + a[10];
    T y4r = Mms(wk1r, x0r, wk1i, x0i), y4i = Mma(wk1r, x0i, wk1i, x0r);
    x0r = a[2] + a[11];
    x0i = a[3] - a[10];
    T y5r = Mms(wk1i, x0r, wk1r, x0i), y5i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = a[6] - a[15];
    x0i = a[7] + a[14];
    T y6r = Mms(wk1i, x0r, wk1r, x0i), y6i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = a[6] + a[15];
    x0i = a[7] - a[14];
    T y7r = Mms(wk1r, x0r, wk1i, x0i), y7i = Mma(wk1r, x0i, wk1i, x0r); // negated
    x0r = y0r + y2r;
    x0i = y0i + y2i;
    T x1r = y4r + y6r, x1i = y4i + y6i;
    a[0] = x0r + x1r;
    a[1] = x0i + x1i;
    a[2] = x0r - x1r;
    a[3] = x0i - x1i;
    x0r = y0r - y2r;
    x0i = y0i - y2i;
    x1r = y4r - y6r;
    x1i = y4i - y6i;
    a[4] = x0r - x1i;
    a[5] = x0i + x1r;
    a[6] = x0r + x1i;
    a[7] = x0i - x1r;
    x0r = y1r - y3i;
    x0i = y1i + y3r;
    x1r = y5r - y7r;
    x1i = y5i - y7i;
    a[8] = x0r + x1r;
    a[9] = x0i + x1i;
    a[10] = x0r - x1r;
    a[11] = x0i - x1i;
    x0r = y1r + y3i;
    x0i = y1i - y3r;
    x1r = y5r + y7r;
    x1i = y5i + y7i;
    a[12] = x0r - x1i;
    a[13] = x0i + x1r;
    a[14] = x0r + x1i;
    a[15] = x0i - x1r;
}

} // namespace
} // namespace velk

#endif
