/* The audio transforms' vector kernels, through the transforms that run
 * them: every length, both directions, tables built for the length or for a
 * longer one. The kernels cover most of each transform and leave the edge
 * butterflies to scalar code, so whole transforms are what must agree. */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "audio/fft_simd.h"
#include "audio/transform.h"
#include "tests/dsp/checker.h"

namespace {

using velk::FftButterflies;

/* The scalar reference has no table: this stands for it. */
const int ScalarMark = 0;
const void *Opaque(const FftButterflies *k) {
    return k ? static_cast<const void *>(k) : &ScalarMark;
}
const FftButterflies *AsKernels(const void *k) {
    return k == &ScalarMark ? nullptr : static_cast<const FftButterflies *>(k);
}

enum class Op { RealDft, Dct, Forward, Backward };
constexpr uint32_t Longest = 8192;

/* Finite values with signed zeros, tiny magnitudes and the decoder's range. */
std::vector<float> RandomInput(uint32_t n, std::mt19937 &rng, int trial) {
    std::uniform_real_distribution<float> wide(-3e4f, 3e4f), tiny(-1e-30f, 1e-30f);
    std::vector<float> in(n);
    for (float &x : in) {
        const uint32_t pick = rng() % 16;
        x = trial == 0  ? wide(rng)
            : pick == 0 ? 0.0f
            : pick == 1 ? -0.0f
            : pick == 2 ? tiny(rng)
                        : wide(rng);
    }
    return in;
}

/* One transform of n floats; tables (work, table) are the caller's, so a
 * longer transform's tables can serve a shorter one. */
void Run(Op op, uint32_t n, float *a, std::vector<int32_t> &work, std::vector<float> &table,
         const FftButterflies *k) {
    switch (op) {
    case Op::RealDft:
        velk::InverseRealDft(n, a, work.data(), table.data(), k);
        break;
    case Op::Dct:
        velk::InverseDct(n, a, work.data(), table.data(), k);
        break;
    case Op::Forward:
    case Op::Backward:
        if (uint32_t(work[0]) < n / 4) velk::BuildTwiddles(n / 4, work.data(), table.data());
        (op == Op::Forward ? velk::ComplexFftForward
                           : velk::ComplexFftBackward)(n, a, uint32_t(work[0]), table.data(), k);
        break;
    }
}

std::string FirstDifference(const std::vector<float> &got, const std::vector<float> &want,
                            const std::string &what) {
    for (size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i]))
            return what + " i=" + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " +
                   std::to_string(want[i]);
    return "";
}

std::string Check(Op op, const FftButterflies *k, std::mt19937 &rng) {
    for (bool sharedTables : {false, true}) {
        std::vector<int32_t> workK(velk::TransformWorkEntries(Longest), 0), workRef = workK;
        std::vector<float> tableK(velk::DctTableFloats(Longest)), tableRef = tableK;
        if (sharedTables) { /* built for the longest, then used at every shorter length */
            std::vector<float> a(Longest, 1.0f);
            Run(op, Longest, a.data(), workK, tableK, k);
            Run(op, Longest, a.data(), workRef, tableRef, nullptr);
        }
        for (uint32_t n = sharedTables ? Longest / 2 : 4; n >= 4 && n <= Longest;
             n = sharedTables ? n / 2 : n * 2) {
            for (int trial = 0; trial < 3; ++trial) {
                const std::vector<float> in = RandomInput(n, rng, trial);
                std::vector<float> got = in, want = in;
                if (!sharedTables) workK.assign(workK.size(), 0), workRef.assign(workRef.size(), 0);
                Run(op, n, got.data(), workK, tableK, k);
                Run(op, n, want.data(), workRef, tableRef, nullptr);
                const std::string diff = FirstDifference(
                    got, want,
                    "n=" + std::to_string(n) + (sharedTables ? " (longer tables)" : "") +
                        " trial " + std::to_string(trial));
                if (!diff.empty()) return diff;
            }
        }
    }
    return "";
}

void Time(Op op, uint32_t n, const FftButterflies *k, uint32_t iterations) {
    std::mt19937 rng(3);
    const std::vector<float> in = RandomInput(n, rng, 0);
    std::vector<int32_t> work(velk::TransformWorkEntries(n), 0);
    std::vector<float> table(velk::DctTableFloats(n)), a = in;
    Run(op, n, a.data(), work, table, k);
    for (uint32_t i = 0; i < iterations; ++i) {
        a = in;
        Run(op, n, a.data(), work, table, k);
    }
}

dsp::KernelSlot Slot(const char *name, Op op, uint32_t benchLength) {
    return {name, Opaque(nullptr), [](uint32_t mask) { return Opaque(velk::FftKernelsFor(mask)); },
            [op](const void *k, std::mt19937 &rng) { return Check(op, AsKernels(k), rng); },
            [op, benchLength](const void *k, uint32_t iterations) {
                Time(op, benchLength, AsKernels(k), iterations);
            }};
}

DSP_SLOT(Slot("audio.inverse_real_dft", Op::RealDft, 4096));
DSP_SLOT(Slot("audio.inverse_dct", Op::Dct, 2048));
DSP_SLOT(Slot("audio.complex_fft_forward", Op::Forward, 2048));
DSP_SLOT(Slot("audio.complex_fft_backward", Op::Backward, 2048));

TEST(Dsp, AudioKernelsMatchScalarUnderEveryMask) {
    if (dsp::CheckSlots("audio.") == 0) GTEST_SKIP() << "only the scalar kernels on this processor";
}

} // namespace
