/*
 * Packs a double as m * 2^(e - 23), with e in bits 0-4, m in the next 23 and the sign in bit 28.
 * For 1.0, e = 0 would need m = 2^23, one too many, so it becomes e = 1, m = 2^22.
 */
#include "encoder/audio/packed_float.h"

#include <cmath>

namespace velk {

uint32_t PackFloat29(double value) {
    const uint32_t kMaxMantissa = (1u << 23) - 1;
    if (!(value == value)) return 0;
    uint32_t sign = std::signbit(value) ? 1u : 0u;
    double mag = std::fabs(value);
    uint32_t e = 0;
    uint64_t m = 0;
    // Smallest exponent whose rounded mantissa still fits keeps the most bits.
    for (e = 0; e <= 23; ++e) {
        double scaled = std::ldexp(mag, 23 - int(e));
        if (scaled < double(kMaxMantissa) + 0.5) {
            m = uint64_t(std::nearbyint(scaled));
            break;
        }
    }
    // Values too large for e = 23, infinity included, saturate.
    if (e > 23) {
        e = 23;
        m = kMaxMantissa;
    }
    if (m == 0) sign = 0;
    return e | uint32_t(m) << 5 | sign << 28;
}

} // namespace velk
