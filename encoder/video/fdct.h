/* Forward transform matched to the decoder's scaled integer inverse
 * transform: the basis images of the inverse (dequantisation included) are
 * orthogonal, so projecting a block onto them gives the coefficients whose
 * inverse comes closest to it. Quantisation divides by the level's factors. */
#ifndef VELK_ENCODER_VIDEO_FDCT_H
#define VELK_ENCODER_VIDEO_FDCT_H

#include <cstdint>

namespace velk {

// Unquantised transform of a block of 64 values (pixel units, natural
// order): out[i] is the weight of basis image i in units of one decoder
// output step with a dequantisation factor of 2048 (i.e. before the level's
// factor is divided out).
// AVX2 where the processor mask has it, with the same results as the
// scalar reference.
void ForwardTransform(const float in[64], float out[64]);
using ForwardTransformFn = void (*)(const float in[64], float out[64]);
// The transform for a processor mask (ForwardTransformFor(0): the reference).
ForwardTransformFn ForwardTransformFor(uint32_t cpuMask);

// Coefficients for one level's 64 dequantisation factors (units of 1/2048):
// the DC rounds to nearest and is clamped to [minDc, maxDc]; the others are
// floor(|v| + rounding) with their sign (rounding below 0.5 biases towards
// zero, which is what rate-distortion wants).
void QuantiseCoefficients(const float transformed[64], const uint32_t factors[64], float rounding,
                          int32_t minDc, int32_t maxDc, int16_t coefficients[64]);

// Squared pixel error of a unit error in coefficient i of ForwardTransform's
// output (the inverse's basis images are orthogonal, so errors add).
float TransformWeight(int i);

// The float response of the decoder's 8-point transform to unit input k at
// output n (the 1-D basis); exposed for tests.
float TransformBasis(int k, int n);

} // namespace velk

#endif
