// The vector butterflies against the scalar reference: every transform
// length and direction must give the same bits, zero signs included.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/fft_simd.h"
#include "audio/transform.h"

namespace velk {
namespace {

// Turns the vector butterflies off for one scope. The destructor switches them on unconditionally
// instead of restoring an earlier setting, so two of these must not nest: the inner one's end
// would put the outer scope back on the vector path.
struct ScalarOnly {
    ScalarOnly() { UseFftSimd(false); }
    ~ScalarOnly() { UseFftSimd(true); }
};

enum class Op { RealDft, Dct, Forward, Backward };

// Takes the input by value and returns the transformed copy, so the caller can run the same data
// twice. The zeroed work array makes the call build its own tables.
std::vector<float> Transform(Op op, uint32_t n, std::vector<float> a) {
    std::vector<int32_t> work(TransformWorkEntries(n), 0);
    std::vector<float> table(DctTableFloats(n));
    switch (op) {
    case Op::RealDft:
        InverseRealDft(n, a.data(), work.data(), table.data());
        break;
    case Op::Dct:
        InverseDct(n, a.data(), work.data(), table.data());
        break;
    case Op::Forward:
        // The raw complex FFTs take no work array, so their twiddles must be built first; n / 4 is
        // the count for n floats, that is n / 2 complex values.
        BuildTwiddles(n / 4, work.data(), table.data());
        ComplexFftForward(n, a.data(), n / 4, table.data());
        break;
    case Op::Backward:
        BuildTwiddles(n / 4, work.data(), table.data());
        ComplexFftBackward(n, a.data(), n / 4, table.data());
        break;
    }
    return a;
}

TEST(FftSimd, MatchesScalarReferenceBitForBit) {
    // Without AVX2 there is no vector result to hold against the scalar one.
    if (!Avx2FftButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> wide(-3e4f, 3e4f);
    for (Op op : {Op::RealDft, Op::Dct, Op::Forward, Op::Backward}) {
        for (uint32_t n = 4; n <= 8192; n *= 2) {
            for (int trial = 0; trial < 3; ++trial) {
                std::vector<float> in(n);
                // The third trial replaces about half the samples with zero, so the butterflies
                // also add and subtract zeros, where the sign of the result matters. The extra
                // rng() draw happens in that trial alone.
                for (float &x : in) x = trial == 2 && (rng() & 1) ? 0.0f : wide(rng);
                const std::vector<float> vector = Transform(op, n, in);
                std::vector<float> scalar;
                {
                    ScalarOnly guard;
                    scalar = Transform(op, n, in);
                }
                // Compares bit patterns because float equality would accept +0 against -0.
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(vector[i]),
                              std::bit_cast<uint32_t>(scalar[i]))
                        << "op " << int(op) << " n=" << n << " i=" << i << ": " << vector[i]
                        << " vs " << scalar[i];
            }
        }
    }
}

// Tables built for a longer transform stay in use for shorter ones, whose
// vector paths then step through the cosines with a stride and take their
// twiddles from deeper in the table.
TEST(FftSimd, MatchesScalarReferenceWithLargerTables) {
    if (!Avx2FftButterflies()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-3e4f, 3e4f);
    constexpr uint32_t largest = 8192;
    for (bool dct : {false, true}) {
        std::vector<int32_t> work(TransformWorkEntries(largest), 0);
        std::vector<float> table(DctTableFloats(largest));
        auto run = [&](uint32_t n, std::vector<float> a) {
            if (dct)
                InverseDct(n, a.data(), work.data(), table.data());
            else
                InverseRealDft(n, a.data(), work.data(), table.data());
            return a;
        };
        // Fills the shared tables at the longest length; work and table are captured by reference,
        // so they carry over to the shorter runs below.
        run(largest, std::vector<float>(largest, 1.0f));
        for (uint32_t n = largest / 2; n >= 4; n /= 2) {
            std::vector<float> in(n);
            for (float &x : in) x = wide(rng);
            const std::vector<float> vector = run(n, in);
            std::vector<float> scalar;
            {
                ScalarOnly guard;
                scalar = run(n, in);
            }
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(vector[i]), std::bit_cast<uint32_t>(scalar[i]))
                    << (dct ? "dct" : "real dft") << " n=" << n << " i=" << i;
        }
        // The header must still show 8192 / 4 = 2048. A rebuild for n = 4096 would have put 1024
        // there.
        ASSERT_EQ(work[0], int32_t(largest / 4)) << "tables were rebuilt";
    }
}

} // namespace
} // namespace velk
