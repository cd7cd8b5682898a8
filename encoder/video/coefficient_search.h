/* Rate-distortion choice of a block's transform coefficients for one
 * quantiser level: the 63 AC values that minimise the weighted squared error
 * plus lambda times the exact bits of the embedded coding. That coding's
 * cost depends only on which positions are nonzero and on the bit length of
 * each group's largest value (not on the values themselves), so the search
 * picks a width per group, exactly, by dynamic programming over the coding's
 * tree. Pure function; any thread. */
#ifndef VELK_ENCODER_VIDEO_COEFFICIENT_SEARCH_H
#define VELK_ENCODER_VIDEO_COEFFICIENT_SEARCH_H

#include <cstdint>

namespace velk {

// One quantiser level's steps and error weights, by scan position.
struct CoefficientLevel {
    float InverseStep[64]; // 2048 / factor
    float Weight[64];      // squared pixel error of one step
};

// factors: the level's 64 dequantisation factors (1/2048 units); weights:
// squared pixel error of a unit error in each coefficient (natural order).
void PrepareCoefficientLevel(const uint32_t factors[64], const float weights[64],
                             CoefficientLevel *level);

// transformed: ForwardTransform's output. Writes coefficients 1-63 (natural
// order, [0] untouched) and returns their coded bits.
uint32_t ChooseCoefficients(const float transformed[64], const CoefficientLevel &level,
                            float lambda, int16_t coefficients[64]);

// The plain alternative: coefficients 1-63 as floor(|v| / step + rounding)
// with their sign (rounding below 0.5 leans towards zero); [0] untouched.
// SSE2 where the processor mask has it, with the reference's results.
void RoundCoefficients(const float transformed[64], const CoefficientLevel &level, float rounding,
                       int16_t coefficients[64]);
using RoundCoefficientsFn = void (*)(const float transformed[64], const CoefficientLevel &level,
                                     float rounding, int16_t coefficients[64]);
// The rounding for a processor mask (RoundCoefficientsFor(0): the reference).
RoundCoefficientsFn RoundCoefficientsFor(uint32_t cpuMask);

} // namespace velk

#endif
