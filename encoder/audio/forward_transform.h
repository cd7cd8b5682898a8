// Forward transforms of the audio writer, in double precision: the exact
// inverses of the decoder's InverseDct (DCT-III, DC weight 1) and
// InverseRealDft (a[0] = DC, a[1] = Nyquist, a[2k], a[2k+1] = Re, Im of bin
// k). Both run on one half-length complex FFT with tables built at plan
// creation; transforming allocates nothing.
#ifndef VELK_ENCODER_AUDIO_FORWARD_TRANSFORM_H
#define VELK_ENCODER_AUDIO_FORWARD_TRANSFORM_H

#include <complex>
#include <cstdint>
#include <vector>

namespace velk {

struct ForwardTransformPlan {
    uint32_t Length = 0;                       // n, a power of two >= 4
    std::vector<uint32_t> BitReverse;          // n/2 entries
    std::vector<std::complex<double>> Twiddle; // e^(-2πik/(n/2)), k < n/4
    std::vector<std::complex<double>> Split;   // e^(-2πik/n), k <= n/2
    std::vector<std::complex<double>> Shift;   // e^(-iπk/(2n)), k < n (DCT)
    std::vector<std::complex<double>> Work;    // n/2 + 1 complex values
    std::vector<double> Reorder;               // n reals (DCT)
};

// False when n is not a power of two of at least 4.
bool BuildForwardTransformPlan(ForwardTransformPlan &plan, uint32_t n);

// out[0..n) such that InverseDct(out) = in (up to rounding).
void ForwardDct(ForwardTransformPlan &plan, const double *in, double *out);

// out[0..n) in the InverseRealDft layout such that InverseRealDft(out) = in.
void ForwardRealDft(ForwardTransformPlan &plan, const double *in, double *out);

} // namespace velk

#endif
