// Quantiser tables and the inverse transform: the published rows, the
// wrap-around output, the three write forms, and agreement with a
// floating-point inverse DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "video/idct.h"
#include "video/idct_simd.h"
#include "video/tables.h"

namespace velk {
namespace {

TEST(QuantTables, TellingRows) {
    const QuantTables &q = GetQuantTables();
    // Entries are 16.16 fixed point: 65536 is a factor of 1.0, and 2883584, the first entry of
    // level 15, is 44.0.
    const uint32_t intra0[] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
    const uint32_t intra15[] = {2883584, 3999646, 3767584, 4026499};
    const uint32_t inter0[] = {65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q.Intra[0][i], intra0[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q.Intra[15][i], intra15[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q.Inter[0][i], inter0[i]) << i;
    // Intra and inter share the first entry at each level: the level's scale times 65536, rounded,
    // so 4/3 gives 87381 at level 1.
    const uint32_t dc[] = {65536,  87381,  109227, 131072,  174763,  229376,  262144,  327680,
                           393216, 524288, 786432, 1114112, 1441792, 1835008, 2228224, 2883584};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(q.Intra[k][0], dc[k]) << k;
        EXPECT_EQ(q.Inter[k][0], dc[k]) << k;
    }
}

// The "one greater" entries: each listed entry exceeds the formula's
// nearest integer by one, a neighbour that is not listed does not.
TEST(QuantTables, OneGreaterEntries) {
    const QuantTables &q = GetQuantTables();
    const double pi = 3.14159265358979323846;
    // Scale times base/16 times one cosine weight for the row (i / 8) and one for the column (i %
    // 8), in 16.16. The weights are part of the table, so the integer transform has no separate
    // step for them.
    auto formula = [&](double s, uint8_t base, int i) {
        auto a = [&](int j) { return j == 0 ? 1.0 : std::sqrt(2.0) * std::cos(j * pi / 16); };
        return std::lround(65536.0 * s * (base / 16.0) * a(i / 8) * a(i % 8));
    };
    struct Case {
        bool intra;
        int level;
        int index;
        int bump;
    };
    // Rows with bump 0 are the controls: index 34 beside 33 at intra level 5, and index 33 again
    // at level 0, must match plain rounding.
    const Case cases[] = {{true, 5, 33, 1},  {true, 5, 34, 0},   {true, 14, 42, 1},
                          {true, 11, 2, 1},  {true, 0, 33, 0},   {false, 0, 18, 1},
                          {false, 0, 19, 0}, {false, 15, 55, 1}, {false, 11, 43, 1}};
    const double scale[] = {1.0, 4.0 / 3, 5.0 / 3, 2,  8.0 / 3, 3.5, 4,  5,
                            6,   8,       12,      17, 22,      28,  34, 44};
    for (const Case &c : cases) {
        const uint8_t base = c.intra ? IntraBase[c.index] : InterBase[c.index];
        const uint32_t got = c.intra ? q.Intra[c.level][c.index] : q.Inter[c.level][c.index];
        EXPECT_EQ(long(got), formula(scale[c.level], base, c.index) + c.bump)
            << (c.intra ? "intra " : "inter ") << c.level << ":" << c.index;
    }
}

// The first factor is exactly 1.0, so the block is flat and each pixel is the DC over 8, modulo
// 256: 1024 gives 128.
void DcBlock(int16_t dc, uint8_t out[64]) {
    int16_t coefficients[64] = {};
    coefficients[0] = dc;
    InverseTransform(coefficients, GetQuantTables().Intra[0], out);
}

TEST(InverseTransform, DcOnlyWrapsInsteadOfSaturating) {
    // 2044 / 8 = 255.5 still gives 255, while 2045 rounds up to 256 and wraps to 0, which pins the
    // rounding point. -8 gives -1, stored as 255.
    const struct {
        int16_t dc;
        uint8_t pixel;
    } cases[] = {{1024, 128}, {0, 0},    {2040, 255}, {2041, 255}, {2044, 255},
                 {2045, 0},   {2047, 0}, {-8, 255},   {8, 1},      {-2, 0}};
    for (const auto &c : cases) {
        uint8_t out[64];
        DcBlock(c.dc, out);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.pixel) << "dc " << c.dc << " pixel " << i;
    }
}

// A floating-point inverse DCT of the dequantised coefficients: the integer
// transform must stay within a couple of levels of it.
TEST(InverseTransform, AgreesWithFloatingPointIdct) {
    const double pi = 3.14159265358979323846;
    std::mt19937 rng(7);
    const QuantTables &q = GetQuantTables();
    for (int trial = 0; trial < 200; ++trial) {
        const int level = trial % 4;
        int16_t coefficients[64] = {};
        coefficients[0] = int16_t(600 + rng() % 800);
        // The index starts at 1 so the DC is kept. Draws may repeat an index, leaving fewer than
        // six.
        for (int n = 0; n < 6; ++n) coefficients[1 + rng() % 63] = int16_t(int(rng() % 41) - 20);
        // The table's cosine weights are left out because the reference below applies full cosines
        // itself; only scale and base remain.
        double d[64];
        for (int i = 0; i < 64; ++i)
            d[i] = coefficients[i] *
                   (level == 0   ? 1.0
                    : level == 1 ? 4.0 / 3
                    : level == 2 ? 5.0 / 3
                                 : 2.0) *
                   IntraBase[i] / 16.0;
        uint8_t out[64];
        InverseTransform(coefficients, q.Intra[level], out);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        // Orthonormal 8-point basis: a lone DC contributes d[0] / 8 to every
                        // pixel.
                        const double cu = u ? 0.5 : std::sqrt(0.125),
                                     cv = v ? 0.5 : std::sqrt(0.125);
                        s += cu * cv * d[8 * v + u] * std::cos((2 * x + 1) * u * pi / 16) *
                             std::cos((2 * y + 1) * v * pi / 16);
                    }
                // Adding 1024, four times 256, keeps fmod's argument non-negative without changing
                // the residue: -3 becomes 1021, then 253.
                const double expect = std::fmod(std::floor(s + 0.5) + 1024.0, 256.0);
                const double diff = std::fabs(out[8 * y + x] - expect);
                // Distance is measured around the circle of 256 values: 255 against 1 differs by
                // 254, which counts as 2.
                ASSERT_LE(std::fmin(diff, 256 - diff), 2.0)
                    << "trial " << trial << " at " << x << "," << y;
            }
    }
}

TEST(InverseTransform, OutputForms) {
    std::mt19937 rng(3);
    int16_t coefficients[64] = {};
    coefficients[0] = 900;
    coefficients[1] = -13;
    coefficients[9] = 7;
    coefficients[56] = 4;
    const uint32_t *f = GetQuantTables().Intra[2];
    uint8_t ref[64];
    InverseTransform(coefficients, f, ref);

    uint8_t put[10 * 12];
    std::memset(put, 0xEE, sizeof put);
    // The block starts at row 1, column 1 of a 12-byte pitch, so guard bytes surround it on all
    // four sides and a stray write shows up.
    InverseTransformPut(coefficients, f, put + 12 + 1, 12);
    for (int r = 0; r < 10; ++r)
        for (int q = 0; q < 12; ++q) {
            const bool inside = r >= 1 && r <= 8 && q >= 1 && q <= 8;
            EXPECT_EQ(put[12 * r + q], inside ? ref[8 * (r - 1) + q - 1] : 0xEE) << r << "," << q;
        }

    uint8_t doubled[16 * 20];
    std::memset(doubled, 0xEE, sizeof doubled);
    // Each reference pixel becomes a 2x2 square: row 5, column 3 comes from ref[8 * 2 + 1]. The
    // last four columns are guards.
    InverseTransformPutDoubled(coefficients, f, doubled, 20);
    for (int r = 0; r < 16; ++r)
        for (int q = 0; q < 20; ++q)
            EXPECT_EQ(doubled[20 * r + q], q < 16 ? ref[8 * (r / 2) + q / 2] : 0xEE)
                << r << "," << q;

    uint8_t prediction[64], added[64];
    for (uint8_t &p : prediction) p = uint8_t(rng());
    InverseTransformAdd(coefficients, f, prediction, added, 8);
    // The sum wraps like the plain output: 250 + 10 is stored as 4.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(added[i], uint8_t(prediction[i] + ref[i])) << i;

    int16_t zero[64] = {};
    // A zero residual must reproduce the prediction. The buffer still holds the previous sums, so
    // a call that skipped writing would fail here.
    InverseTransformAdd(zero, GetQuantTables().Inter[9], prediction, added, 8);
    EXPECT_EQ(0, std::memcmp(added, prediction, 64));
}

} // namespace
} // namespace velk
