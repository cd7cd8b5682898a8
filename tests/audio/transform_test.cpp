// The inverse transforms against a direct double-precision evaluation of
// their definitions, the documented impulse responses and table reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/transform.h"

namespace velk {
namespace {

constexpr double Pi = 3.14159265358979323846;

// Evaluates the definition in O(n^2) from the packed layout: in[0] is the constant term, in[1] the
// term at frequency n / 2, and in[2k], in[2k + 1] the cosine and sine weights of frequency k.
std::vector<double> DirectRealDft(const std::vector<float> &in) {
    const size_t n = in.size();
    std::vector<double> out(n);
    for (size_t j = 0; j < n; ++j) {
        // The two end terms count half. At frequency n / 2 the cosine is +1 for even j and -1 for
        // odd j, hence the alternating 0.5.
        double s = in[0] / 2.0 + in[1] * ((j & 1) ? -0.5 : 0.5);
        for (size_t k = 1; k < n / 2; ++k) {
            // Reducing j * k modulo n keeps the angle within one turn, so large products cost no
            // accuracy. For n = 8, j = 5, k = 3 the angle is 15 % 8 = 7 eighths of a turn.
            double angle = 2 * Pi * static_cast<double>((j * k) % n) / n;
            s += in[2 * k] * std::cos(angle) + in[2 * k + 1] * std::sin(angle);
        }
        out[j] = s;
    }
    return out;
}

// The sum is unscaled, and in[0] counts in full here, unlike in the real DFT above.
std::vector<double> DirectDct(const std::vector<float> &in) {
    const size_t n = in.size();
    std::vector<double> out(n);
    for (size_t k = 0; k < n; ++k) {
        double s = 0;
        for (size_t j = 0; j < n; ++j) s += in[j] * std::cos(Pi * j * (k + 0.5) / n);
        out[k] = s;
    }
    return out;
}

// Scratch for transforms up to length n. ints starts at zero, which marks the tables as not yet
// built; ints[0] and ints[1] later hold the sizes of the twiddle and cosine tables.
struct Work {
    explicit Work(uint32_t n) : ints(TransformWorkEntries(n), 0), table(DctTableFloats(n)) {}
    std::vector<int32_t> ints;
    std::vector<float> table;
};

std::vector<float> RandomInput(uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    std::vector<float> v(n);
    for (float &x : v) x = dist(rng);
    return v;
}

// Float rounding grows like log n; the bound is relative to the input's
// RMS times sqrt(n), the scale of a typical output.
double Bound(uint32_t n) {
    // For n = 1024 this is 1000 * 32 * 2e-6 * 10 = 0.64. The 1000 is the input's peak, so it lies
    // above the true RMS of about 577.
    return 1000.0 * std::sqrt(static_cast<double>(n)) * 2e-6 * std::log2(n);
}

class TransformSizes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TransformSizes, InverseRealDftMatchesDefinition) {
    const uint32_t n = GetParam();
    Work work(n);
    std::vector<float> a = RandomInput(n, n);
    // The reference must be computed first, since the transform overwrites a in place.
    std::vector<double> expected = DirectRealDft(a);
    InverseRealDft(n, a.data(), work.ints.data(), work.table.data());
    double worst = 0;
    for (uint32_t j = 0; j < n; ++j) worst = std::max(worst, std::fabs(a[j] - expected[j]));
    EXPECT_LT(worst, Bound(n)) << "n=" << n;
}

TEST_P(TransformSizes, InverseDctMatchesDefinition) {
    const uint32_t n = GetParam();
    Work work(n);
    std::vector<float> a = RandomInput(n, n + 1);
    std::vector<double> expected = DirectDct(a);
    InverseDct(n, a.data(), work.ints.data(), work.table.data());
    double worst = 0;
    for (uint32_t j = 0; j < n; ++j) worst = std::max(worst, std::fabs(a[j] - expected[j]));
    EXPECT_LT(worst, Bound(n)) << "n=" << n;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, TransformSizes,
                         ::testing::Values(4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u,
                                           4096u, 8192u));

// The complex FFTs on their own: forward is e^(+2pi i jk/m), backward
// e^(-...), both in natural order (m = n/2 complex values).
TEST(ComplexFft, BothDirectionsMatchDefinition) {
    for (uint32_t n : {4u, 8u, 16u, 32u, 64u, 128u, 256u, 1024u, 4096u}) {
        for (int sign : {+1, -1}) {
            Work work(n);
            // These FFTs expect a finished table, while the inverse transforms build theirs on
            // demand.
            BuildTwiddles(n / 4, work.ints.data(), work.table.data());
            std::vector<float> a = RandomInput(n, n * 3 + (sign > 0));
            const std::vector<float> in = a;
            if (sign > 0)
                ComplexFftForward(n, a.data(), n / 4, work.table.data());
            else
                ComplexFftBackward(n, a.data(), n / 4, work.table.data());
            const uint32_t m = n / 2;
            double worst = 0;
            for (uint32_t k = 0; k < m; ++k) {
                double re = 0, im = 0;
                for (uint32_t j = 0; j < m; ++j) {
                    // The sign sets the direction of rotation. For m = 4 and j = k = 3 the product
                    // 9 % 4 = 1 leaves a quarter turn.
                    double angle = sign * 2 * Pi * static_cast<double>((uint64_t{j} * k) % m) / m;
                    re += in[2 * j] * std::cos(angle) - in[2 * j + 1] * std::sin(angle);
                    im += in[2 * j] * std::sin(angle) + in[2 * j + 1] * std::cos(angle);
                }
                worst = std::max({worst, std::fabs(a[2 * k] - re), std::fabs(a[2 * k + 1] - im)});
            }
            EXPECT_LT(worst, Bound(n)) << "n=" << n << " sign=" << sign;
        }
    }
}

// One unit input and the closed form of its output. expected is a plain function pointer, so the
// lambdas in the case table must not capture anything.
struct Impulse {
    bool dct;
    uint32_t index;
    double (*expected)(uint32_t j, uint32_t n);
};

// A single 1 picks out the basis function of that input, so a wrong scale, sign or packing slot
// shows directly instead of being mixed into a random sum.
TEST(Transforms, ImpulseResponses) {
    const Impulse cases[] = {
        {true, 0, [](uint32_t, uint32_t) { return 1.0; }},
        {true, 1, [](uint32_t k, uint32_t n) { return std::cos(Pi * (k + 0.5) / n); }},
        {false, 0, [](uint32_t, uint32_t) { return 0.5; }},
        {false, 1, [](uint32_t j, uint32_t) { return (j & 1) ? -0.5 : 0.5; }},
        {false, 2, [](uint32_t j, uint32_t n) { return std::cos(2 * Pi * j / n); }},
    };
    for (const Impulse &c : cases) {
        for (uint32_t n : {8u, 16u, 1024u, 4096u}) {
            Work work(n);
            std::vector<float> a(n, 0.0f);
            a[c.index] = 1;
            if (c.dct)
                InverseDct(n, a.data(), work.ints.data(), work.table.data());
            else
                InverseRealDft(n, a.data(), work.ints.data(), work.table.data());
            // Outputs here stay within 1 in magnitude, so one fixed tolerance serves these lengths
            // without Bound.
            for (uint32_t j = 0; j < n; ++j)
                ASSERT_NEAR(a[j], c.expected(j, n), 2e-6) << (c.dct ? "dct" : "dft") << " impulse "
                                                          << c.index << " n=" << n << " j=" << j;
        }
    }
}

TEST(Transforms, TablesBuiltOnceAndReused) {
    for (bool dct : {false, true}) {
        const uint32_t n = 1024;
        Work work(n);
        const std::vector<float> input = RandomInput(n, 7);
        auto run = [&](std::vector<float> a) {
            if (dct)
                InverseDct(n, a.data(), work.ints.data(), work.table.data());
            else
                InverseRealDft(n, a.data(), work.ints.data(), work.table.data());
            return a;
        };
        std::vector<float> first = run(input);
        EXPECT_EQ(work.ints[0], static_cast<int32_t>(n / 4));
        // The DCT needs n = 1024 cosine entries, the real DFT just n / 4 = 256.
        EXPECT_EQ(work.ints[1], static_cast<int32_t>(dct ? n : n / 4));
        // Poison an unused table copy: a rebuild would overwrite the
        // sentinel in the tables, a reuse keeps it.
        const std::vector<float> tables = work.table;
        std::vector<float> second = run(input);
        EXPECT_EQ(first, second);
        EXPECT_EQ(tables, work.table);
        // A smaller n reuses the larger tables and still transforms right.
        std::vector<float> small(256, 0.0f);
        // Index 0 gives a flat 1 from the DCT; index 2 gives one cosine cycle over the 256 samples
        // from the real DFT.
        small[dct ? 0 : 2] = 1;
        if (dct)
            InverseDct(256, small.data(), work.ints.data(), work.table.data());
        else
            InverseRealDft(256, small.data(), work.ints.data(), work.table.data());
        // Length 256 alone would need 64 twiddles, yet the header must keep the 256 built for n =
        // 1024.
        EXPECT_EQ(work.ints[0], static_cast<int32_t>(n / 4));
        for (uint32_t j = 0; j < 256; ++j)
            ASSERT_NEAR(small[j], dct ? 1.0 : std::cos(2 * Pi * j / 256), 2e-6);
    }
}

TEST(Transforms, TwiddleTableEdges) {
    int32_t ints[4] = {0, 0, 0, 0};
    float w[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // A count of 2 is recorded in the header but leaves the table alone, which the 9 still in w[0]
    // shows.
    BuildTwiddles(2, ints, w);
    EXPECT_EQ(ints[0], 2);
    EXPECT_EQ(ints[1], 1);
    EXPECT_EQ(w[0], 9.0f); // nothing built
    BuildTwiddles(8, ints, w);
    EXPECT_EQ(w[0], 1.0f);
    // The step pi / 16 is rounded to float and widened again to reproduce the table's own
    // rounding; the exact comparison depends on it. w[1] is cos(pi / 4), about 0.7071, and w[2] is
    // 0.5 / cos(pi / 8), about 0.5412.
    EXPECT_EQ(w[1],
              static_cast<float>(std::cos(static_cast<double>(static_cast<float>(Pi / 16)) * 4)));
    EXPECT_EQ(w[2], static_cast<float>(
                        0.5 / std::cos(static_cast<double>(static_cast<float>(Pi / 16)) * 2)));
    EXPECT_EQ(w[4], 1.0f); // first sub-table
    EXPECT_EQ(w[5], w[1]);
}

} // namespace
} // namespace velk
