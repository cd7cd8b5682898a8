/* Kernels of the motion searches: sums of absolute differences of one 8x8
 * block and of a run of bytes, and a row halved both ways (for the global
 * search's reduced pictures). Each has a scalar reference and an SSE2
 * version, chosen once from the processor mask (base/cpu; VELK_CPU_MASK=none
 * keeps the references); all give the same results. Pure functions; any
 * thread. */
#ifndef VELK_ENCODER_VIDEO_MOTION_KERNELS_H
#define VELK_ENCODER_VIDEO_MOTION_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace velk {

struct MotionKernels {
    uint32_t (*Block8x8)(const uint8_t *a, size_t aPitch, const uint8_t *b, size_t bPitch);
    uint32_t (*Run)(const uint8_t *a, const uint8_t *b, size_t n);
    // out[x] = (top[2x] + top[2x + 1] + bottom[2x] + bottom[2x + 1] + 2) / 4.
    void (*HalveRow)(const uint8_t *top, const uint8_t *bottom, size_t width, uint8_t *out);
};

// The kernels for a processor mask (MotionKernelsFor(0): the references).
const MotionKernels &MotionKernelsFor(uint32_t cpuMask);
// The kernels for this process's mask.
const MotionKernels &CurrentMotionKernels();

} // namespace velk

#endif
