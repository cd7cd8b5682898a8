/* The inverse transform's variants behind one function pointer: the scalar
 * reference and an AVX2 form that gives identical bytes, chosen once per
 * process from the processor's features. */
#ifndef VELK_VIDEO_IDCT_SIMD_H
#define VELK_VIDEO_IDCT_SIMD_H

#include <cstdint>

#include "video/idct.h"

namespace velk {

void InverseTransformScalar(const int16_t coefficients[64], const uint32_t factors[64],
                            uint8_t out[64]);
/* Needs a processor with AVX2 (CpuHasAvx2). */
void InverseTransformAvx2(const int16_t coefficients[64], const uint32_t factors[64],
                          uint8_t out[64]);
bool CpuHasAvx2();

/* The variant InverseTransform uses. */
InverseTransformFn SelectedInverseTransform();

} // namespace velk

#endif
