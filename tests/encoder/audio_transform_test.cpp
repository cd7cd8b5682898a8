// Forward transforms of the audio writer against direct evaluation of the
// decoder's inverse definitions, and the packed float.
#include "audio/audio_tables.h"
#include "audio_reference.h"
#include "encoder/audio/forward_transform.h"
#include "encoder/audio/packed_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velk {
namespace {

class ForwardTransformTest : public ::testing::TestWithParam<uint32_t> {};

// forward(inverse(x)) must give back x for both transforms; x is random so
// every coefficient position and both DC/Nyquist slots are exercised.
TEST_P(ForwardTransformTest, InvertsTheDecoderDefinitions) {
    const uint32_t n = GetParam();
    ForwardTransformPlan plan;
    ASSERT_TRUE(BuildForwardTransformPlan(plan, n));
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> d(-1000.0, 1000.0);
    for (uint32_t mode : {0u, 1u}) {
        std::vector<double> x(n), back(n);
        for (auto &v : x) v = d(rng);
        const std::vector<double> y = test::ReferenceInverse(mode, x.data(), n);
        if (mode == 1)
            ForwardDct(plan, y.data(), back.data());
        else
            ForwardRealDft(plan, y.data(), back.data());
        double maxErr = 0;
        for (uint32_t j = 0; j < n; ++j) maxErr = std::fmax(maxErr, std::fabs(back[j] - x[j]));
        EXPECT_LT(maxErr, 1e-7) << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ForwardTransformTest,
                         ::testing::Values(4u, 8u, 16u, 32u, 64u, 128u, 512u, 1024u, 2048u, 4096u));

TEST(ForwardTransform, RejectsLengthsThatAreNotPowersOfTwo) {
    ForwardTransformPlan plan;
    for (uint32_t n : {0u, 2u, 6u, 12u, 1000u})
        EXPECT_FALSE(BuildForwardTransformPlan(plan, n)) << n;
}

TEST(PackedFloat, KnownFields) {
    struct Case {
        double value;
        uint32_t field;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},                   // no negative zero
        {1.0, 1u | (1u << 22) << 5}, // e = 1 keeps 22 fraction bits
        {-0.5, 0u | (1u << 22) << 5 | 1u << 28},
        {std::ldexp(1.0, -23), 0u | 1u << 5}, // smallest step
        {8388607.0, 23u | 8388607u << 5},     // largest value
        {1e9, 23u | 8388607u << 5},           // saturates
        {-1e9, 23u | 8388607u << 5 | 1u << 28},
    };
    for (const Case &c : cases) EXPECT_EQ(PackFloat29(c.value), c.field) << c.value;
}

TEST(PackedFloat, RoundTripKeepsTwentyThreeBits) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> exp(-30.0, 23.0);
    for (int i = 0; i < 2000; ++i) {
        const double v = std::ldexp(1.0, 0) * std::pow(2.0, exp(rng)) * (i & 1 ? -1 : 1);
        const uint32_t f = PackFloat29(v);
        ASSERT_LT(f, 1u << 29);
        // Below 1.0 the absolute step is 2^-23; above, 23 significant bits.
        const double tol = std::fmax(std::ldexp(1.0, -24), std::fabs(v) * std::ldexp(1.0, -22));
        EXPECT_NEAR(test::ReferencePackedFloat(f), v, tol) << v;
        EXPECT_EQ(double(DecodePackedFloat29(f)), test::ReferencePackedFloat(f));
    }
}

} // namespace
} // namespace velk
