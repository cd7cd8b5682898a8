/* Processor features: the one mask from which every subsystem picks its
 * vector kernels. The processor is probed once per process (thread-safe);
 * the environment variable VELK_CPU_MASK, read at that moment, can narrow
 * what is used (debugging, benchmarks), and a movie or copy opened with
 * NoMmx uses none. Features form a ladder: a mask holds a feature only
 * together with every feature below it, so each mask is one level and
 * kernels of a level may rely on everything beneath it. Any thread may call
 * these functions; nothing here fails. */
#ifndef VELK_BASE_CPU_H
#define VELK_BASE_CPU_H

#include <cstdint>

/* VELK_X86: an x86-64 build, which holds the vector kernels (SSE2 is its
 * baseline, so SSE2 code needs no marking). A function marked
 * VELK_AVX2 (or, for helpers that must inline into one, VELK_AVX2_INLINE)
 * may use AVX2 and is reached only through a kernel table filled for a mask
 * with CpuAvx2. */
#if defined(__x86_64__)
#define VELK_X86 1
#define VELK_AVX2 __attribute__((target("avx2")))
#define VELK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#else
#define VELK_X86 0
#endif

namespace velk {

enum CpuFeature : uint32_t {
    CpuSse2 = 1u << 0,
    CpuSsse3 = 1u << 1,
    CpuSse41 = 1u << 2,
    CpuAvx2 = 1u << 3,
};
constexpr uint32_t CpuFeatureCount = 4;

/* The features of the processor and of this build, before any narrowing. */
uint32_t CpuProbedFeatures();

/* The features kernels may use: probed, narrowed by VELK_CPU_MASK; the
 * first answer holds for the whole process. */
uint32_t CpuMask();

/* What the environment asks for at this moment (CpuMask's first answer). */
uint32_t CpuMaskFromEnvironment();

/* The mask for a movie or a copy with these flags: none under NoMmx. */
uint32_t CpuMaskFor(uint32_t flags);

/* Keeps a mask's features from the bottom up to its first gap. */
constexpr uint32_t CpuLadder(uint32_t mask) {
    uint32_t kept = 0;
    for (uint32_t bit = 0; bit < CpuFeatureCount && (mask >> bit & 1); ++bit) kept |= 1u << bit;
    return kept;
}

/* The number of features of a ladder mask: 0 (none) to CpuFeatureCount. */
constexpr uint32_t CpuLevel(uint32_t mask) {
    uint32_t level = 0;
    while (level < CpuFeatureCount && (mask >> level & 1)) ++level;
    return level;
}

/* The ladder mask of a level, and every level a processor with these
 * features offers is CpuMaskOfLevel(0 .. CpuLevel(features)). */
constexpr uint32_t CpuMaskOfLevel(uint32_t level) {
    return (1u << level) - 1;
}

/* A VELK_CPU_MASK value applied to probed: a number (0x... for hex) of
 * CpuFeature bits, kept as a ladder; a feature name ("sse4.1"), meaning it
 * and everything below; or "none". Other text leaves probed unchanged. */
uint32_t ParseCpuMask(const char *text, uint32_t probed);

/* The feature's name ("sse2", ...), or "?" for a value that is not one. */
const char *CpuFeatureName(uint32_t feature);

} // namespace velk

#endif
