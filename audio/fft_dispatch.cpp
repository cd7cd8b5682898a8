/*
 * Reduces a CPU mask to a feature level and uses it to index butterfly tables built once, on first
 * use.
 */
#include <array>

#include "audio/fft_simd.h"
#include "audio/transform.h"

namespace velk {

namespace {

/* From the baseline up: each level replaces what it does faster. */
const FftButterflies *MakeFftKernels(uint32_t mask) {
    const FftButterflies *k = nullptr;
#if VELK_X86
    // Null is a normal result: the mask lacks AVX2, or VELK_X86 is off.
    if (!(mask & CpuAvx2)) return k;
    k = &Avx2FftButterflies;
#endif
    (void)mask;
    return k;
}

} // namespace

const FftButterflies *FftKernelsFor(uint32_t cpuMask) {
    static const auto tables = [] {
        std::array<const FftButterflies *, CpuFeatureCount + 1> t{};
        for (uint32_t level = 0; level < t.size(); ++level)
            t[level] = MakeFftKernels(CpuMaskOfLevel(level));
        return t;
    }();
    // The intersection lets a caller's mask turn features off but never select one the probe did
    // not report.
    return tables[CpuLevel(cpuMask & CpuProbedFeatures())];
}

const FftButterflies *DefaultFftKernels() {
    return FftKernelsFor(CpuMask());
}

} // namespace velk
