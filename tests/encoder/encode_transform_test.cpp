// The forward transform is the inverse of the decoder's integer transform:
// coefficients turned into pixels by the decoder come back unchanged.
#include "base/cpu.h"
#include "encoder/video/fdct.h"
#include "video/idct.h"
#include "video/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace velk {
namespace {

TEST(EncodeTransform, RecoversCoefficientsFromDecodedPixels) {
    const QuantTables &q = GetQuantTables();
    std::mt19937 rng(3);
    for (const auto &[inter, level] : {std::pair{false, 9}, {false, 12}, {true, 9}, {true, 15}}) {
        const uint32_t *factors = inter ? q.Inter[level] : q.Intra[level];
        for (int trial = 0; trial < 200; ++trial) {
            int16_t coef[64] = {};
            // DC near mid-grey (intra) or zero (inter), a few small ACs.
            const int scale = level == 9 ? 8 : level == 12 ? 22 : 44; // the level's scale
            coef[0] = int16_t(inter ? int(rng() % 9) - 4 : 120 * 8 / scale + int(rng() % 5) - 2);
            for (int k = 0; k < 4; ++k) coef[1 + rng() % 20] = int16_t(int(rng() % 5) - 2);
            uint8_t pixels[64];
            uint8_t zero[64] = {};
            if (inter)
                InverseTransformAdd(coef, factors, zero, pixels, 8);
            else
                InverseTransform(coef, factors, pixels);
            float in[64], t[64];
            for (int i = 0; i < 64; ++i)
                in[i] = inter ? float(int8_t(pixels[i])) : float(pixels[i]);
            ForwardTransform(in, t);
            int16_t back[64];
            QuantiseCoefficients(t, factors, 0.5f, -2047, 2047, back);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(back[i], coef[i]) << "index " << i << " level " << level
                                            << (inter ? " inter" : " intra") << " trial " << trial;
        }
    }
}

// Every coefficient, high frequencies included, is 256 times the block's
// projection onto the decoder's basis image (worked out here in double).
TEST(EncodeTransform, EveryCoefficientIsTheProjection) {
    double basis[8][8], norm2[8] = {};
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n) {
            basis[k][n] = TransformBasis(k, n);
            norm2[k] += basis[k][n] * basis[k][n];
        }
    std::mt19937 rng(5);
    for (int trial = 0; trial < 100; ++trial) {
        float in[64], t[64];
        for (float &v : in) v = float(int(rng() % 511) - 255);
        ForwardTransform(in, t);
        for (int i = 0; i < 64; ++i) {
            const int r = i / 8, j = i % 8;
            double p = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) p += in[y * 8 + x] * basis[r][y] * basis[j][x];
            p *= 256.0 / (norm2[r] * norm2[j]);
            ASSERT_NEAR(t[i], p, 2e-3 + 1e-5 * std::fabs(p)) << "coefficient " << i;
        }
    }
}

// Encoder output may not depend on the processor: every level's transform
// gives the reference's floats to the bit.
TEST(EncodeTransform, EveryLevelMatchesTheReference) {
    const ForwardTransformFn reference = ForwardTransformFor(0);
    std::mt19937 rng(9);
    for (uint32_t level = 1; level <= CpuLevel(CpuProbedFeatures()); ++level) {
        const ForwardTransformFn transform = ForwardTransformFor(CpuMaskOfLevel(level));
        for (int trial = 0; trial < 300; ++trial) {
            float in[64], a[64], b[64];
            for (float &v : in)
                v = trial % 3 == 0 ? float(rng() % 256) : float(int(rng() % 511) - 255);
            transform(in, a);
            reference(in, b);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "level " << level << " trial " << trial;
        }
    }
}

TEST(EncodeTransform, QuantiserRoundsTowardsZeroAndClampsDc) {
    const QuantTables &q = GetQuantTables();
    float t[64] = {};
    // One unit of each coefficient's factor, scaled to the transform's units.
    for (int i = 0; i < 64; ++i) t[i] = float(q.Intra[0][i]) / 2048.0f * (i % 2 ? 0.7f : -1.6f);
    t[0] = 1e6f;
    int16_t c[64];
    QuantiseCoefficients(t, q.Intra[0], 0.25f, 0, 2047, c);
    EXPECT_EQ(c[0], 2047);
    EXPECT_EQ(c[1], 0);  // 0.7 + 0.25 < 1
    EXPECT_EQ(c[2], -1); // 1.6 + 0.25 -> 1
    QuantiseCoefficients(t, q.Intra[0], 0.5f, 0, 2047, c);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[2], -2);
}

} // namespace
} // namespace velk
