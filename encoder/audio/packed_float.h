// Packing of the 29-bit float used for the two lowest coefficients of a
// block: bits 0-4 exponent e (0-23 written), 5-27 mantissa m, 28 sign; the
// value is m * 2^(e - 23).
#ifndef VELK_ENCODER_AUDIO_PACKED_FLOAT_H
#define VELK_ENCODER_AUDIO_PACKED_FLOAT_H

#include <cstdint>

namespace velk {

// Nearest representable value with the finest exponent that holds it;
// magnitudes beyond the largest value saturate to (2^23 - 1). NaN packs as 0.
uint32_t PackFloat29(double value);

} // namespace velk

#endif
