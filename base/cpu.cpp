/* Probes with the compiler's processor checks, which also ask the operating
 * system whether it saves the wide registers. */
#include "base/cpu.h"

#include <cstdlib>
#include <cstring>

#include "velk/movie.h"

namespace velk {
namespace {

// Probes the processor once, narrows the result by the environment variable and keeps that mask
// for the process. CpuMaskFor then gives each caller either the mask or 0. A name's index here is
// its feature's bit number, which both ParseCpuMask and CpuFeatureName rely on.
constexpr const char *FeatureNames[CpuFeatureCount] = {"sse2", "ssse3", "sse4.1", "avx2"};

uint32_t Probe() {
    uint32_t found = 0;
#if VELK_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) found |= CpuSse2;
    if (__builtin_cpu_supports("ssse3")) found |= CpuSsse3;
    if (__builtin_cpu_supports("sse4.1")) found |= CpuSse41;
    if (__builtin_cpu_supports("avx2")) found |= CpuAvx2;
#endif
    return CpuLadder(found);
}

} // namespace

uint32_t CpuProbedFeatures() {
    static const uint32_t probed = Probe();
    return probed;
}

uint32_t CpuMaskFromEnvironment() {
    return ParseCpuMask(std::getenv("VELK_CPU_MASK"), CpuProbedFeatures());
}

uint32_t CpuMask() {
    static const uint32_t mask = CpuMaskFromEnvironment();
    return mask;
}

uint32_t CpuMaskFor(uint32_t flags) {
    return flags & NoMmx ? 0 : CpuMask();
}

uint32_t ParseCpuMask(const char *text, uint32_t probed) {
    if (!text || !*text) return probed;
    char *end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 0);
    // The text counts as a number only if strtoul consumed all of it. With all four features
    // probed, 0xD lacks bit 1, so the ladder keeps just bit 0.
    if (*end == 0) return CpuLadder(probed & uint32_t(number));
    if (std::strcmp(text, "none") == 0) return 0;
    // A name selects its own bit and those below: "sse4.1" is bit 2, and (2 << 2) - 1 = 7 covers
    // bits 0 to 2.
    for (uint32_t bit = 0; bit < CpuFeatureCount; ++bit)
        if (std::strcmp(text, FeatureNames[bit]) == 0) return probed & ((2u << bit) - 1);
    return probed;
}

const char *CpuFeatureName(uint32_t feature) {
    for (uint32_t bit = 0; bit < CpuFeatureCount; ++bit)
        if (feature == 1u << bit) return FeatureNames[bit];
    return "?";
}

} // namespace velk
