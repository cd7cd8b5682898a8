// The coefficient search must find the exact minimum of error + lambda * bits:
// checked against exhaustive search on sparse blocks and against plain
// rounding on dense ones. The plain rounding's vector version matches its
// reference.
#include "base/cpu.h"
#include "encoder/bitstream/coefficient_writer.h"
#include "encoder/video/coefficient_search.h"
#include "encoder/video/fdct.h"
#include "video/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Recomputes the search's objective separately and compares costs. Block holds one block of
// transform coefficients with its factors, weights and lambda; Cost prices a candidate as weighted
// squared error plus lambda times its bit count. MakeBlock fills in all but T, which the tests
// draw in units of Step so that inputs keep their size in steps at every quantiser level. The two
// search tests compare costs, not coefficients, so a different choice of equal cost passes; the
// rounding test compares coefficients byte for byte.
struct Block {
    float T[64] = {};
    const uint32_t *Factors;
    float Weights[64];
    float Lambda;

    velk::CoefficientLevel Level() const {
        velk::CoefficientLevel level;
        velk::PrepareCoefficientLevel(Factors, Weights, &level);
        return level;
    }
    // Factors are in 1/2048 units here: a factor of 4096 is a step of 2.0.
    float Step(int i) const { return float(Factors[i]) / 2048.0f; }
    float Cost(const int16_t q[64]) const {
        float d = 0;
        // Starts at 1, so the DC adds no error; the tests keep q[0] at 0 in every candidate they
        // price.
        for (int i = 1; i < 64; ++i) {
            const float e = T[i] - float(q[i]) * Step(i);
            d += Weights[i] * e * e;
        }
        return d + Lambda * float(velk::bitstream::CoefficientBits(q));
    }
};

Block MakeBlock(int level, float lambda, bool intra) {
    Block b;
    const velk::QuantTables &tables = velk::GetQuantTables();
    b.Factors = intra ? tables.Intra[level] : tables.Inter[level];
    for (int i = 0; i < 64; ++i) b.Weights[i] = velk::TransformWeight(i);
    b.Lambda = lambda;
    return b;
}

} // namespace

TEST(CoefficientSearchTest, SparseBlocksMatchExhaustiveSearch) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int round = 0; round < 300; ++round) {
        Block b = MakeBlock(int(rng() % 16), 2.0f + 60 * unit(rng), round % 2);
        // Up to five nonzero inputs, anywhere, of up to 6.5 steps: the
        // optimum takes each from 0 to its rounded magnitude.
        std::vector<int> at;
        const int count = 1 + int(rng() % 5);
        while (int(at.size()) < count) {
            // Draws 1 to 63, never the DC. A repeated position is drawn again, so each entry of
            // pick drives its own coefficient.
            const int i = 1 + int(rng() % 63);
            if (std::find(at.begin(), at.end(), i) == at.end()) at.push_back(i);
        }
        std::vector<int> top;
        for (int i : at) {
            // An input of -2.7 steps gives a top of 3, so the levels 0, -1, -2 and -3 are tried
            // for it.
            const float u = 6.5f * unit(rng) * (rng() & 1 ? 1 : -1);
            b.T[i] = u * b.Step(i);
            top.push_back(int(std::lround(std::fabs(u))));
        }
        float best = INFINITY;
        std::vector<int> pick(at.size(), 0);
        // Counts through every combination like an odometer: a digit past its top returns to 0 and
        // carries. Tops of {1, 2} give 00, 10, 01, 11, 02, 12; then both digits carry, k reaches
        // the end and the loop stops.
        for (;;) {
            int16_t q[64] = {};
            for (size_t k = 0; k < at.size(); ++k)
                q[at[k]] = int16_t(b.T[at[k]] < 0 ? -pick[k] : pick[k]);
            best = std::min(best, b.Cost(q));
            size_t k = 0;
            while (k < at.size() && ++pick[k] > top[k]) pick[k++] = 0;
            if (k == at.size()) break;
        }
        int16_t chosen[64] = {};
        const uint32_t bits = velk::ChooseCoefficients(b.T, b.Level(), b.Lambda, chosen);
        ASSERT_EQ(bits, velk::bitstream::CoefficientBits(chosen));
        // The slack is for float sums: a best of 100 allows 0.101.
        ASSERT_NEAR(b.Cost(chosen), best, 1e-3f * best + 1e-3f) << "round " << round;
    }
}

TEST(CoefficientSearchTest, DenseBlocksBeatRounding) {
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0, 1);
    for (int round = 0; round < 200; ++round) {
        Block b = MakeBlock(int(rng() % 16), 1.0f + float(rng() % 100), round % 2);
        const float spread = 1.0f + float(rng() % 40);
        // The spread shrinks with frequency: at 30 it is 15 steps for index 1 and 2 steps for
        // index 63.
        for (int i = 1; i < 64; ++i)
            b.T[i] = noise(rng) * spread / (1.0f + float(i / 8 + i % 8)) * b.Step(i);
        int16_t chosen[64] = {}, rounded[64] = {};
        velk::ChooseCoefficients(b.T, b.Level(), b.Lambda, chosen);
        // A smaller bias leaves more values at zero: 0.7 steps becomes 1 with 0.5 or 0.36, but 0
        // with 0.2.
        for (float bias : {0.5f, 0.36f, 0.2f}) {
            velk::QuantiseCoefficients(b.T, b.Factors, bias, 0, 0, rounded);
            rounded[0] = 0;
            EXPECT_LE(b.Cost(chosen), b.Cost(rounded) * 1.0001f) << "round " << round;
        }
        int16_t none[64] = {};
        EXPECT_LE(b.Cost(chosen), b.Cost(none) * 1.0001f);
    }
}

// Encoder output may not depend on the processor: every level's rounding
// gives the reference's coefficients, huge values clamped, the DC kept.
TEST(CoefficientSearchTest, RoundingAtEveryLevelMatchesTheReference) {
    const velk::RoundCoefficientsFn reference = velk::RoundCoefficientsFor(0);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0, 1);
    for (uint32_t level = 1; level <= velk::CpuLevel(velk::CpuProbedFeatures()); ++level) {
        const velk::RoundCoefficientsFn round =
            velk::RoundCoefficientsFor(velk::CpuMaskOfLevel(level));
        for (int trial = 0; trial < 300; ++trial) {
            const Block b = MakeBlock(int(rng() % 16), 1, trial % 2);
            float t[64];
            for (int i = 0; i < 64; ++i)
                t[i] = noise(rng) * b.Step(i) * (trial % 7 == 0 ? 1e5f : 1 + float(rng() % 60));
            // A negative zero has its sign bit set yet must still round to plain 0.
            if (trial % 5 == 0) t[1 + rng() % 63] = -0.0f;
            const float rounding = trial % 3 == 0 ? 0.5f : trial % 3 == 1 ? 0.36f : 0.25f;
            int16_t a[64], r[64];
            // Only index 0 is set beforehand; the comparison relies on both functions writing all
            // the others.
            a[0] = r[0] = int16_t(trial);
            round(t, b.Level(), rounding, a);
            reference(t, b.Level(), rounding, r);
            ASSERT_EQ(std::memcmp(a, r, sizeof a), 0) << "level " << level << " trial " << trial;
        }
    }
}
