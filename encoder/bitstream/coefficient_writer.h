/* Embedded bit-plane coding of transform coefficients and residue
 * corrections: the writer simulates the reader's working-list walk and
 * emits, at every bit the reader will take, the bit that leads it to the
 * wanted values. */
#ifndef VELK_ENCODER_BITSTREAM_COEFFICIENT_WRITER_H
#define VELK_ENCODER_BITSTREAM_COEFFICIENT_WRITER_H

#include "encoder/bitstream/bit_writer.h"

#include <cstdint>

namespace velk::bitstream {

/* Writes coefficients 1 to 63 (natural order; [0], the DC, is ignored).
 * Magnitudes must be at most 32767; false (nothing written) otherwise. */
bool WriteCoefficients(BitWriter &out, const int16_t coefficients[64]);

/* Writes a residue: the 7-bit change budget, the 3-bit top plane and the
 * planes, for one signed 8-bit correction per pixel (natural order).
 * False (nothing written) when it needs more than 128 changes. */
bool WriteResidue(BitWriter &out, const int8_t corrections[64]);

/* Bits WriteCoefficients / WriteResidue would write (the residue's count
 * includes its 7-bit budget), without writing them; UINT32_MAX when they
 * would refuse. For pricing candidate blocks. */
uint32_t CoefficientBits(const int16_t coefficients[64]);
/* With a limit, a count above it may stop short (still above it). */
uint32_t ResidueBits(const int8_t corrections[64], uint32_t limit = UINT32_MAX);

/* CoefficientBits for a processor mask (SSE2 where it has it; 0: the
 * reference); CoefficientBits takes this process's. Same results. */
using CoefficientBitsFn = uint32_t (*)(const int16_t coefficients[64]);
CoefficientBitsFn CoefficientBitsFor(uint32_t cpuMask);

/* Changes the residue coding spends on these corrections (one per set bit
 * of each magnitude). */
uint32_t ResidueChangeCount(const int8_t corrections[64]);

} // namespace velk::bitstream

#endif
