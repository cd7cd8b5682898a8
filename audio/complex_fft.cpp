// Complex FFT of the audio transforms: a split-radix decimation in
// frequency over n floats (n/2 complex values) whose every level combines
// one half-length and two quarter-length sub-transforms. Blocks come in two
// kinds: a first-kind block is a plain DFT of its values, a second-kind
// block still owes the twiddle e^(i pi p / M) of its parent's odd half
// (M = its complex length). Kind-1 blocks split into kinds 1,2,1,1 and
// kind-2 blocks into 1,2,1,2; 16- and 8-point kernels finish the leaves and
// one bit-reversal permutation restores natural order.
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "audio/fft_arith.h"
#include "audio/fft_simd.h"
#include "audio/transform.h"

namespace velk {

using fft::Mma;
using fft::Mms;
using fft::Wd;
using fft::Ws;

namespace {

// Blocks above this many floats recurse; smaller ones run as leaves.
constexpr uint32_t LeafBlock = 128;

// One first-kind butterfly at complex index q of every quarter (j = 2q,
// quarter m floats): sums to quarters 0 and 1, (x1 + i x3) W1 to quarter 2
// and (x1 - i x3) conj(W3) to quarter 3. t = {c1, s1, c3, s3}.
template <bool Conj>
inline void Butterfly1(float *a, uint32_t j, uint32_t m, const float *t) {
    auto im = [a](uint32_t i) { return Conj ? -a[i] : a[i]; };
    const uint32_t j1 = j + m, j2 = j1 + m, j3 = j2 + m;
    float x0r = a[j] + a[j2], x0i = im(j + 1) + im(j2 + 1);
    float x1r = a[j] - a[j2], x1i = im(j + 1) - im(j2 + 1);
    float x2r = a[j1] + a[j3], x2i = im(j1 + 1) + im(j3 + 1);
    float x3r = a[j1] - a[j3], x3i = im(j1 + 1) - im(j3 + 1);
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
template <bool Conj>
inline void Butterfly1Edges(float *a, uint32_t m, float wn4r) {
    auto im = [a](uint32_t i) { return Conj ? -a[i] : a[i]; };
    uint32_t j1 = m, j2 = j1 + m, j3 = j2 + m;
    float x0r = a[0] + a[j2], x0i = im(1) + im(j2 + 1);
    float x1r = a[0] - a[j2], x1i = im(1) - im(j2 + 1);
    float x2r = a[j1] + a[j3], x2i = im(j1 + 1) + im(j3 + 1);
    float x3r = a[j1] - a[j3], x3i = im(j1 + 1) - im(j3 + 1);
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
inline void Butterfly2(float *a, uint32_t j, uint32_t m, const float *t) {
    const uint32_t j1 = j + m, j2 = j1 + m, j3 = j2 + m;
    float x0r = a[j] - a[j2 + 1], x0i = a[j + 1] + a[j2];
    float x1r = a[j] + a[j2 + 1], x1i = a[j + 1] - a[j2];
    float x2r = a[j1] - a[j3 + 1], x2i = a[j1 + 1] + a[j3];
    float x3r = a[j1] + a[j3 + 1], x3i = a[j1 + 1] - a[j3];
    float y0r = Mms(t[0], x0r, t[1], x0i), y0i = Mma(t[0], x0i, t[1], x0r);
    float y2r = Mms(t[2], x2r, t[3], x2i), y2i = Mma(t[2], x2i, t[3], x2r);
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
inline void Butterfly2Edges(float *a, uint32_t m, const float *w) {
    const float wn4r = w[1];
    uint32_t j1 = m, j2 = j1 + m, j3 = j2 + m;
    float x0r = a[0] - a[j2 + 1], x0i = a[1] + a[j2];
    float x1r = a[0] + a[j2 + 1], x1i = a[1] - a[j2];
    float x2r = a[j1] - a[j3 + 1], x2i = a[j1 + 1] + a[j3];
    float x3r = a[j1] + a[j3 + 1], x3i = a[j1 + 1] - a[j3];
    float y0r = Wd(wn4r, x2r, x2i), y0i = Ws(wn4r, x2i, x2r);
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
    float y2r = Mms(wk1i, x2r, wk1r, x2i);
    float y2i = Mma(wk1i, x2i, wk1r, x2r);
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

// The first stage's table holds every other angle: odd angles are
// csc(2 delta) x (sum of the neighbours), the last one next to pi/4.
struct FirstStageTwiddles {
    const float *w;
    uint32_t quarter;
    void operator()(uint32_t q, float t[4]) const {
        const bool mirrored = q > quarter / 2;
        const uint32_t p = mirrored ? quarter - q : q;
        float c1, s1, c3, s3;
        if (!(p & 1)) {
            const uint32_t k = 2 * p;
            c1 = w[k], s1 = w[k + 1], c3 = w[k + 2], s3 = -w[k + 3];
        } else {
            const uint32_t k = 2 * (p - 1);
            float d1r = 1, d1i = 0, d3r = 1, d3i = 0;
            if (k) {
                d1r = w[k], d1i = w[k + 1], d3r = w[k + 2], d3i = -w[k + 3];
            }
            const float csc1 = w[2], csc3 = w[3];
            if (p + 1 == quarter / 2) {
                const float wn4r = w[1];
                c1 = Ws(csc1, d1r, wn4r);
                s1 = Ws(csc1, d1i, wn4r);
                c3 = Wd(csc3, d3r, wn4r);
                s3 = Wd(csc3, d3i, wn4r);
            } else {
                c1 = Ws(csc1, d1r, w[k + 4]);
                s1 = Ws(csc1, d1i, w[k + 5]);
                c3 = Ws(csc3, d3r, w[k + 6]);
                s3 = Ws(csc3, d3i, -w[k + 7]);
            }
        }
        Stage1Twiddles::Store(mirrored, c1, s1, c3, s3, t);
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

// Inputs of the edge butterflies (q = 0 and q = M/8) of a stage whose
// quarters are m floats, kept across a vector run over all q.
inline void KeepEdges(const float *a, uint32_t m, float kept[2][8]) {
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t at = row * m + e * m / 2;
            kept[e][2 * row] = a[at];
            kept[e][2 * row + 1] = a[at + 1];
        }
}
inline void RestoreEdges(float *a, uint32_t m, const float kept[2][8]) {
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t at = row * m + e * m / 2;
            a[at] = kept[e][2 * row];
            a[at + 1] = kept[e][2 * row + 1];
        }
}

// The butterflies of a four-way stage in scalar: q = 0 and q = M/8 by
// their own formulas (edges), every other q with the twiddles of
// `twiddles`.
template <typename Twiddles, typename One, typename Edges>
void Butterflies(float *a, uint32_t m, const Twiddles &twiddles, One one, Edges edges) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    edges();
    for (uint32_t q = 1; q < quarter; ++q) {
        if (q == half) continue;
        float t[8];
        twiddles(q, t);
        one(a, 2 * q, m, t);
    }
}

// The first four-way stage over the whole array, from the table of
// twiddles w (every other angle). Conj conjugates the input on load (the
// backward transform).
template <bool Conj>
void FirstStage(uint32_t n, float *a, const float *w) {
    const uint32_t m = n >> 2, quarter = m / 2;
    const FftButterflies *simd = ActiveFftButterflies();
    if (!simd || quarter < 8) {
        Butterflies(a, m, FirstStageTwiddles{w, quarter}, Butterfly1<Conj>,
                    [a, m, w] { Butterfly1Edges<Conj>(a, m, w[1]); });
        return;
    }
    // Vector runs over every q; the edges are redone from kept inputs, so
    // their results are the scalar ones.
    float kept[2][8];
    KeepEdges(a, m, kept);
    for (uint32_t q = 0; q < quarter; q += 4) simd->FirstStageX4(a, q, m, w, Conj);
    RestoreEdges(a, m, kept);
    Butterfly1Edges<Conj>(a, m, w[1]);
}

// Four-way stage of a first-kind block of n floats.
void Middle1(uint32_t n, float *a, const float *w) {
    const uint32_t m = n >> 2, quarter = m / 2, half = quarter / 2;
    const FftButterflies *simd = ActiveFftButterflies();
    if (!simd || quarter < 8) {
        Butterflies(a, m, Stage1Twiddles{w, quarter}, Butterfly1<false>,
                    [a, m, w] { Butterfly1Edges<false>(a, m, w[1]); });
        return;
    }
    // Vector runs over every q; the edges are redone from kept inputs.
    float kept[2][8];
    KeepEdges(a, m, kept);
    for (uint32_t q = 0; q < half; q += 4) simd->Type1TableX4(a, 2 * q, m, w + 4 * q, false);
    for (uint32_t q = half; q < quarter; q += 4)
        simd->Type1TableX4(a, 2 * q, m, w + 4 * (quarter - q - 3), true);
    RestoreEdges(a, m, kept);
    Butterfly1Edges<false>(a, m, w[1]);
}

// Four-way stage of a second-kind block of n floats: applies the owed
// twiddle while splitting.
void Middle2(uint32_t n, float *a, const float *w) {
    const uint32_t m = n >> 2, quarter = m / 2;
    const FftButterflies *simd = ActiveFftButterflies();
    if (!simd || quarter < 8) {
        Butterflies(a, m, Stage2Twiddles{w, quarter}, Butterfly2,
                    [a, m, w] { Butterfly2Edges(a, m, w); });
        return;
    }
    float kept[2][8];
    KeepEdges(a, m, kept);
    for (uint32_t q = 0; q < quarter; q += 4)
        simd->Type2TableX4(a, 2 * q, m, w + 4 * q, w + 4 * (quarter - q - 3));
    RestoreEdges(a, m, kept);
    Butterfly2Edges(a, m, w);
}

// 16-point first-kind kernel; w is the four-entry table {1, cos pi/4,
// 0.5/cos pi/8, 0.5/cos 3pi/8}, from which cos and sin of pi/8 follow.
void Kernel16First(float *a, const float *w) {
    const float wn4r = w[1];
    const float wk1i = wn4r * w[2];
    const float wk1r = wk1i + w[2];
    float x0r = a[0] + a[16], x0i = a[1] + a[17];
    float x1r = a[0] - a[16], x1i = a[1] - a[17];
    float x2r = a[8] + a[24], x2i = a[9] + a[25];
    float x3r = a[8] - a[24], x3i = a[9] - a[25];
    float y0r = x0r + x2r, y0i = x0i + x2i;
    float y4r = x0r - x2r, y4i = x0i - x2i;
    float y8r = x1r - x3i, y8i = x1i + x3r;
    float y12r = x1r + x3i, y12i = x1i - x3r;
    x0r = a[2] + a[18];
    x0i = a[3] + a[19];
    x1r = a[2] - a[18];
    x1i = a[3] - a[19];
    x2r = a[10] + a[26];
    x2i = a[11] + a[27];
    x3r = a[10] - a[26];
    x3i = a[11] - a[27];
    float y1r = x0r + x2r, y1i = x0i + x2i;
    float y5r = x0r - x2r, y5i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    float y9r = Mms(wk1r, x0r, wk1i, x0i), y9i = Mma(wk1r, x0i, wk1i, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    float y13r = Mms(wk1i, x0r, wk1r, x0i), y13i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = a[4] + a[20];
    x0i = a[5] + a[21];
    x1r = a[4] - a[20];
    x1i = a[5] - a[21];
    x2r = a[12] + a[28];
    x2i = a[13] + a[29];
    x3r = a[12] - a[28];
    x3i = a[13] - a[29];
    float y2r = x0r + x2r, y2i = x0i + x2i;
    float y6r = x0r - x2r, y6i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    float y10r = Wd(wn4r, x0r, x0i), y10i = Ws(wn4r, x0i, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    float y14r = Ws(wn4r, x0r, x0i), y14i = Wd(wn4r, x0i, x0r); // negated
    x0r = a[6] + a[22];
    x0i = a[7] + a[23];
    x1r = a[6] - a[22];
    x1i = a[7] - a[23];
    x2r = a[14] + a[30];
    x2i = a[15] + a[31];
    x3r = a[14] - a[30];
    x3i = a[15] - a[31];
    float y3r = x0r + x2r, y3i = x0i + x2i;
    float y7r = x0r - x2r, y7i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    float y11r = Mms(wk1i, x0r, wk1r, x0i), y11i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    float y15r = Mms(wk1r, x0r, wk1i, x0i), y15i = Mma(wk1r, x0i, wk1i, x0r); // negated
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
void Kernel16Second(float *a, const float *w) {
    const float wn4r = w[1];
    const float wk1r = w[4], wk1i = w[5], wk3r = w[6], wk3i = w[7], wk2r = w[8], wk2i = w[9];
    float x1r = a[0] - a[17], x1i = a[1] + a[16];
    float x0r = a[8] - a[25], x0i = a[9] + a[24];
    float x2r = Wd(wn4r, x0r, x0i), x2i = Ws(wn4r, x0i, x0r);
    float y0r = x1r + x2r, y0i = x1i + x2i;
    float y4r = x1r - x2r, y4i = x1i - x2i;
    x1r = a[0] + a[17];
    x1i = a[1] - a[16];
    x0r = a[8] + a[25];
    x0i = a[9] - a[24];
    x2r = Wd(wn4r, x0r, x0i);
    x2i = Ws(wn4r, x0i, x0r);
    float y8r = x1r - x2i, y8i = x1i + x2r;
    float y12r = x1r + x2i, y12i = x1i - x2r;
    x0r = a[2] - a[19];
    x0i = a[3] + a[18];
    x1r = Mms(wk1r, x0r, wk1i, x0i);
    x1i = Mma(wk1r, x0i, wk1i, x0r);
    x0r = a[10] - a[27];
    x0i = a[11] + a[26];
    x2r = Mms(wk3i, x0r, wk3r, x0i);
    x2i = Mma(wk3i, x0i, wk3r, x0r);
    float y1r = x1r + x2r, y1i = x1i + x2i;
    float y5r = x1r - x2r, y5i = x1i - x2i;
    x0r = a[2] + a[19];
    x0i = a[3] - a[18];
    x1r = Mms(wk3r, x0r, wk3i, x0i);
    x1i = Mma(wk3r, x0i, wk3i, x0r);
    x0r = a[10] + a[27];
    x0i = a[11] - a[26];
    x2r = Mma(wk1r, x0r, wk1i, x0i);
    x2i = Mms(wk1r, x0i, wk1i, x0r);
    float y9r = x1r - x2r, y9i = x1i - x2i;
    float y13r = x1r + x2r, y13i = x1i + x2i;
    x0r = a[4] - a[21];
    x0i = a[5] + a[20];
    x1r = Mms(wk2r, x0r, wk2i, x0i);
    x1i = Mma(wk2r, x0i, wk2i, x0r);
    x0r = a[12] - a[29];
    x0i = a[13] + a[28];
    x2r = Mms(wk2i, x0r, wk2r, x0i);
    x2i = Mma(wk2i, x0i, wk2r, x0r);
    float y2r = x1r + x2r, y2i = x1i + x2i;
    float y6r = x1r - x2r, y6i = x1i - x2i;
    x0r = a[4] + a[21];
    x0i = a[5] - a[20];
    x1r = Mms(wk2i, x0r, wk2r, x0i);
    x1i = Mma(wk2i, x0i, wk2r, x0r);
    x0r = a[12] + a[29];
    x0i = a[13] - a[28];
    x2r = Mms(wk2r, x0r, wk2i, x0i);
    x2i = Mma(wk2r, x0i, wk2i, x0r);
    float y10r = x1r - x2r, y10i = x1i - x2i;
    float y14r = x1r + x2r, y14i = x1i + x2i;
    x0r = a[6] - a[23];
    x0i = a[7] + a[22];
    x1r = Mms(wk3r, x0r, wk3i, x0i);
    x1i = Mma(wk3r, x0i, wk3i, x0r);
    x0r = a[14] - a[31];
    x0i = a[15] + a[30];
    x2r = Mms(wk1i, x0r, wk1r, x0i);
    x2i = Mma(wk1i, x0i, wk1r, x0r);
    float y3r = x1r + x2r, y3i = x1i + x2i;
    float y7r = x1r - x2r, y7i = x1i - x2i;
    x0r = a[6] + a[23];
    x0i = a[7] - a[22];
    x1r = Mma(wk1i, x0r, wk1r, x0i);
    x1i = Mms(wk1i, x0i, wk1r, x0r);
    x0r = a[14] + a[31];
    x0i = a[15] - a[30];
    x2r = Mms(wk3i, x0r, wk3r, x0i);
    x2i = Mma(wk3i, x0i, wk3r, x0r);
    float y11r = x1r + x2r, y11i = x1i + x2i; // negated
    float y15r = x1r - x2r, y15i = x1i - x2i; // negated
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
void Kernel8First(float *a, const float *w) {
    const float wn4r = w[1];
    float x0r = a[0] + a[8], x0i = a[1] + a[9];
    float x1r = a[0] - a[8], x1i = a[1] - a[9];
    float x2r = a[4] + a[12], x2i = a[5] + a[13];
    float x3r = a[4] - a[12], x3i = a[5] - a[13];
    float y0r = x0r + x2r, y0i = x0i + x2i;
    float y2r = x0r - x2r, y2i = x0i - x2i;
    float y1r = x1r - x3i, y1i = x1i + x3r;
    float y3r = x1r + x3i, y3i = x1i - x3r;
    x0r = a[2] + a[10];
    x0i = a[3] + a[11];
    x1r = a[2] - a[10];
    x1i = a[3] - a[11];
    x2r = a[6] + a[14];
    x2i = a[7] + a[15];
    x3r = a[6] - a[14];
    x3i = a[7] - a[15];
    float y4r = x0r + x2r, y4i = x0i + x2i;
    float y6r = x0r - x2r, y6i = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    x2r = x1r + x3i;
    x2i = x1i - x3r;
    float y5r = Wd(wn4r, x0r, x0i), y5i = Ws(wn4r, x0r, x0i);
    float y7r = Wd(wn4r, x2r, x2i), y7i = Ws(wn4r, x2r, x2i);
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
void Kernel8Second(float *a, const float *w) {
    const float wn4r = w[1], wk1r = w[4], wk1i = w[5];
    float y0r = a[0] - a[9], y0i = a[1] + a[8];
    float y1r = a[0] + a[9], y1i = a[1] - a[8];
    float x0r = a[4] - a[13], x0i = a[5] + a[12];
    float y2r = Wd(wn4r, x0r, x0i), y2i = Ws(wn4r, x0i, x0r);
    x0r = a[4] + a[13];
    x0i = a[5] - a[12];
    float y3r = Wd(wn4r, x0r, x0i), y3i = Ws(wn4r, x0i, x0r);
    x0r = a[2] - a[11];
    x0i = a[3] + a[10];
    float y4r = Mms(wk1r, x0r, wk1i, x0i), y4i = Mma(wk1r, x0i, wk1i, x0r);
    x0r = a[2] + a[11];
    x0i = a[3] - a[10];
    float y5r = Mms(wk1i, x0r, wk1r, x0i), y5i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = a[6] - a[15];
    x0i = a[7] + a[14];
    float y6r = Mms(wk1i, x0r, wk1r, x0i), y6i = Mma(wk1i, x0i, wk1r, x0r);
    x0r = a[6] + a[15];
    x0i = a[7] - a[14];
    float y7r = Mms(wk1r, x0r, wk1i, x0i), y7i = Mma(wk1r, x0i, wk1i, x0r); // negated
    x0r = y0r + y2r;
    x0i = y0i + y2i;
    float x1r = y4r + y6r, x1i = y4i + y6i;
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

// 4-point DFT in natural order; Backward mirrors the +-i rotation.
template <bool Backward>
void Kernel4(float *a) {
    float x0r = a[0] + a[4], x0i = a[1] + a[5];
    float x1r = a[0] - a[4], x1i = a[1] - a[5];
    float x2r = a[2] + a[6], x2i = a[3] + a[7];
    float x3r = a[2] - a[6], x3i = a[3] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    if (Backward) {
        a[2] = x1r + x3i;
        a[3] = x1i - x3r;
        a[6] = x1r - x3i;
        a[7] = x1i + x3r;
    } else {
        a[2] = x1r - x3i;
        a[3] = x1i + x3r;
        a[6] = x1r + x3i;
        a[7] = x1i - x3r;
    }
}

void Kernel2(float *a) {
    float x0r = a[0] - a[2], x0i = a[1] - a[3];
    a[0] += a[2];
    a[1] += a[3];
    a[2] = x0r;
    a[3] = x0i;
}

// The quarter kernels of a 64- or 128-float leaf block.
void Leaf(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind) {
    if (n == 128) {
        Kernel16First(a, w + nw - 8);
        Kernel16Second(a + 32, w + nw - 32);
        Kernel16First(a + 64, w + nw - 8);
        if (secondKind)
            Kernel16Second(a + 96, w + nw - 32);
        else
            Kernel16First(a + 96, w + nw - 8);
    } else {
        Kernel8First(a, w + nw - 16);
        Kernel8Second(a + 16, w + nw - 16);
        Kernel8First(a + 32, w + nw - 16);
        if (secondKind)
            Kernel8Second(a + 48, w + nw - 16);
        else
            Kernel8First(a + 48, w + nw - 16);
    }
}

// Prepared middle-stage twiddles of the small, numerous blocks (64, 128 and
// 256 floats), built once per transform; null entries run uncached.
struct StageCache {
    const double *Kind[3][2] = {};            // [log2(block) - 6][second kind]
    static constexpr uint32_t Doubles = 1920; // 256- and 64-float levels
};

void Step(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind,
          const StageCache &cache);

// Children of a split block: kinds 1,2,1 then 1 or 2.
void Children(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind,
              const StageCache &cache) {
    if (n > LeafBlock) {
        uint32_t m = n >> 2;
        Step(m, a, nw, w, false, cache);
        Step(m, a + m, nw, w, true, cache);
        Step(m, a + 2 * m, nw, w, false, cache);
        Step(m, a + 3 * m, nw, w, secondKind, cache);
    } else {
        Leaf(n, a, nw, w, secondKind);
    }
}

void Step(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind,
          const StageCache &cache) {
    const uint32_t level = std::countr_zero(n) - 6;
    const double *prepared = n >= 64 && n <= 256 ? cache.Kind[level][secondKind] : nullptr;
    if (prepared) {
        const uint32_t m = n >> 2;
        const FftButterflies *simd = ActiveFftButterflies();
        float kept[2][8];
        KeepEdges(a, m, kept);
        (secondKind ? simd->RunStage2 : simd->RunStage1)(a, m, prepared);
        RestoreEdges(a, m, kept);
        if (secondKind)
            Butterfly2Edges(a, m, w + nw - n);
        else
            Butterfly1Edges<false>(a, m, w[nw - n / 2 + 1]);
    } else if (secondKind) {
        Middle2(n, a, w + nw - n);
    } else {
        Middle1(n, a, w + nw - n / 2);
    }
    Children(n, a, nw, w, secondKind, cache);
}

// Fills the cache for the levels below a transform of n floats.
void PrepareStages(uint32_t n, uint32_t nw, const float *w, double *storage, StageCache &cache) {
    const FftButterflies *simd = ActiveFftButterflies();
    if (!simd) return;
    for (uint32_t block = n >> 2; block >= 64; block >>= 2) {
        if (block > 256) continue;
        const uint32_t m = block >> 2, level = std::countr_zero(block) - 6;
        simd->PrepareStage1(storage, w + nw - block / 2, m);
        cache.Kind[level][0] = storage;
        storage += Stage1CacheDoubles(m);
        simd->PrepareStage2(storage, w + nw - block, m);
        cache.Kind[level][1] = storage;
        storage += Stage2CacheDoubles(m);
    }
}

constexpr std::array<uint8_t, 256> ByteReversal = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}();

inline uint32_t Reverse32(uint32_t i) {
    return uint32_t{ByteReversal[i & 255]} << 24 | uint32_t{ByteReversal[(i >> 8) & 255]} << 16 |
           uint32_t{ByteReversal[(i >> 16) & 255]} << 8 | ByteReversal[i >> 24];
}

// Natural order from bit-reversed order over n/2 = 2^b complex values; Conj
// also conjugates every value. With i = (x, c, y) split into high half x,
// middle bit c (odd b) and low half y, reversal maps i to (r(y), c, r(x)),
// so the swaps are the pairs x < u of (x, c, r(u)) and (u, c, r(x)).
template <bool Conj>
void BitReverse(uint32_t n, float *a) {
    const uint32_t count = n >> 1;
    const int b = std::countr_zero(count);
    const int half = b / 2;
    const uint32_t side = 1u << half;        // values of x, y
    const uint32_t stride = side << (b & 1); // distance between x steps
    uint32_t r[1u << 10];                    // reversed low halves (n up to 2^21 floats)
    for (uint32_t i = 0; i < side; ++i) r[i] = half ? Reverse32(i) >> (32 - half) : 0;
    for (uint32_t c = 0; c <= static_cast<uint32_t>(b & 1); ++c) {
        const uint32_t middle = c * side;
        for (uint32_t u = 1; u < side; ++u) {
            const uint32_t high = u * stride + middle, lowOfU = r[u] + middle;
            for (uint32_t x = 0; x < u; ++x) {
                // A complex value moves as one 64-bit word.
                float *pi = a + 2 * (x * stride + lowOfU), *pj = a + 2 * (high + r[x]);
                uint64_t vi, vj;
                std::memcpy(&vi, pi, 8);
                std::memcpy(&vj, pj, 8);
                std::memcpy(pi, &vj, 8);
                std::memcpy(pj, &vi, 8);
            }
        }
    }
    if (Conj) {
        // Flips the sign bit of every imaginary part (the high float).
        for (uint32_t i = 0; i < n; i += 2) {
            uint64_t v;
            std::memcpy(&v, a + i, 8);
            v ^= uint64_t{1} << 63;
            std::memcpy(a + i, &v, 8);
        }
    }
}

// The fixed 8- and 16-point permutations; Negate takes X[k] from -k.
template <uint32_t Count, bool Negate>
void SmallPermute(float *a) {
    float t[2 * Count];
    for (uint32_t i = 0; i < 2 * Count; ++i) t[i] = a[i];
    constexpr uint32_t bits = Count == 16 ? 4 : 3;
    for (uint32_t k = 0; k < Count; ++k) {
        uint32_t src = Negate ? (Count - k) & (Count - 1) : k;
        uint32_t r = 0;
        for (uint32_t b = 0; b < bits; ++b) r |= ((src >> b) & 1u) << (bits - 1 - b);
        a[2 * k] = t[2 * r];
        a[2 * k + 1] = t[2 * r + 1];
    }
}

template <bool Backward>
void ComplexFft(uint32_t n, float *a, uint32_t nw, const float *w) {
    if (n > 32) {
        FirstStage<Backward>(n, a, w + nw - (n >> 2));
        StageCache cache;
        alignas(32) double storage[StageCache::Doubles];
        if (n > LeafBlock) PrepareStages(n, nw, w, storage, cache);
        Children(n, a, nw, w, false, cache);
        BitReverse<Backward>(n, a);
    } else if (n == 32) {
        Kernel16First(a, w + nw - 8);
        SmallPermute<16, Backward>(a);
    } else if (n == 16) {
        Kernel8First(a, w);
        SmallPermute<8, Backward>(a);
    } else if (n == 8) {
        Kernel4<Backward>(a);
    } else if (n == 4) {
        Kernel2(a);
    }
}

} // namespace

void ComplexFftForward(uint32_t n, float *a, uint32_t nw, const float *w) {
    ComplexFft<false>(n, a, nw, w);
}

void ComplexFftBackward(uint32_t n, float *a, uint32_t nw, const float *w) {
    ComplexFft<true>(n, a, nw, w);
}

} // namespace velk
