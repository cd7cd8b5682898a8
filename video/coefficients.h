/* The embedded bit-plane coding of transform coefficients and of residue
 * corrections, driven by the working list of pending coefficient groups. */
#ifndef VELK_VIDEO_COEFFICIENTS_H
#define VELK_VIDEO_COEFFICIENTS_H

#include <cstdint>

#include "video/bitreader.h"

namespace velk {

/* Reads coefficients 1-63 (natural order) of a block whose DC the caller
 * has set in coefficients[0]. */
void ReadCoefficients(BitReader &bits, int16_t coefficients[64]);

/* Reads a residue with change budget 0-127: one signed 8-bit correction per
 * pixel (natural order), as bytes to add modulo 256. */
void ReadResidue(BitReader &bits, uint32_t budget, uint8_t corrections[64]);

} // namespace velk

#endif
