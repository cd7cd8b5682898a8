/* Sums of absolute differences for the motion searches: one 8x8 block, and
 * a run of bytes. Each has a scalar reference and an SSE2 version, chosen
 * once from the processor mask (base/cpu; VELK_CPU_MASK=none keeps the
 * reference); all give the same sums. Pure functions; any thread. */
#ifndef VELK_ENCODER_VIDEO_SAD_H
#define VELK_ENCODER_VIDEO_SAD_H

#include <cstddef>
#include <cstdint>

namespace velk {

struct SadKernels {
    uint32_t (*Block8x8)(const uint8_t *a, size_t aPitch, const uint8_t *b, size_t bPitch);
    uint32_t (*Run)(const uint8_t *a, const uint8_t *b, size_t n);
};

// The kernels for a processor mask (SadKernelsFor(0): the references).
const SadKernels &SadKernelsFor(uint32_t cpuMask);
// The kernels for this process's mask.
const SadKernels &Sad();

} // namespace velk

#endif
