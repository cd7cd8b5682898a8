/* The video decoder's kernels: the inverse transform's scalar reference and
 * an AVX2 form that gives identical bytes. A kernel table per processor
 * level is filled on first use (thread-safe) and never changed; the
 * decoder takes the table of its movie's mask (base/cpu.h). */
#ifndef VELK_VIDEO_IDCT_SIMD_H
#define VELK_VIDEO_IDCT_SIMD_H

#include <cstdint>

#include "base/cpu.h"
#include "video/idct.h"

namespace velk {

void InverseTransformScalar(const int16_t coefficients[64], const uint32_t factors[64],
                            uint8_t out[64]);
#if VELK_X86
/* Needs a processor with AVX2. */
void InverseTransformAvx2(const int16_t coefficients[64], const uint32_t factors[64],
                          uint8_t out[64]);
#endif

struct VideoKernels {
    InverseTransformFn InverseTransform;
};

/* The kernels for a mask, limited to what the processor has. */
const VideoKernels &VideoKernelsFor(uint32_t cpuMask);

/* The variant InverseTransform uses: that of CpuMask(). */
InverseTransformFn SelectedInverseTransform();

} // namespace velk

#endif
