/* The integer 8x8 inverse transform with dequantisation folded into its
 * column pass, in its three output forms. Coefficients are 64 signed 16-bit
 * values in natural order; factors are one level of IntraQuant/InterQuant.
 * Results wrap to 8 bits: there is no clamping anywhere. */
#ifndef VELK_VIDEO_IDCT_H
#define VELK_VIDEO_IDCT_H

#include <cstdint>

namespace velk {

/* A variant of the transform (see idct_simd.h); null = the one chosen for
 * this processor. All variants give the same bytes. */
using InverseTransformFn = void (*)(const int16_t coefficients[64], const uint32_t factors[64],
                                    uint8_t out[64]);

/* The 64 result bytes, row-major. */
void InverseTransform(const int16_t coefficients[64], const uint32_t factors[64], uint8_t out[64]);

/* put: writes the 8x8 result at dst. */
void InverseTransformPut(const int16_t coefficients[64], const uint32_t factors[64], uint8_t *dst,
                         uint32_t pitch, InverseTransformFn variant = nullptr);

/* doubled put: each result pixel becomes a 2x2 square of a 16x16 area. */
void InverseTransformPutDoubled(const int16_t coefficients[64], const uint32_t factors[64],
                                uint8_t *dst, uint32_t pitch, InverseTransformFn variant = nullptr);

/* add: dst = prediction (64 bytes, row-major) + result, modulo 256. */
void InverseTransformAdd(const int16_t coefficients[64], const uint32_t factors[64],
                         const uint8_t prediction[64], uint8_t *dst, uint32_t pitch,
                         InverseTransformFn variant = nullptr);

} // namespace velk

#endif
