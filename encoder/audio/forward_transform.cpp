/*
 * Computes real DFTs and DCTs of length n through a complex FFT of half that length. RealSpectrum
 * packs neighbouring samples into complex values, runs ComplexFft and separates the result into
 * bins 0 to n/2; ForwardRealDft and ForwardDct add their own input order and output scaling.
 * BuildForwardTransformPlan must have succeeded first. The transforms overwrite the plan's
 * buffers, so one plan cannot serve two of them at once.
 */
#include "encoder/audio/forward_transform.h"

#include <cmath>
#include <numbers>

namespace velk {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 FFT with e^(-2πi jk/m), m = n/2, natural order output.
void ComplexFft(ForwardTransformPlan &plan, Complex *z) {
    const uint32_t m = plan.Length / 2;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t r = plan.BitReverse[i];
        // Swapping only when r > i handles a pair once; a second swap would undo the first.
        if (r > i) std::swap(z[i], z[r]);
    }
    for (uint32_t size = 2; size <= m; size *= 2) {
        // The twiddle table is made for size m, so smaller stages step through it: with m = 8 and
        // size = 4, stride is 2.
        const uint32_t half = size / 2, stride = m / size;
        for (uint32_t base = 0; base < m; base += size) {
            for (uint32_t k = 0; k < half; ++k) {
                Complex t = plan.Twiddle[k * stride] * z[base + half + k];
                z[base + half + k] = z[base + k] - t;
                z[base + k] += t;
            }
        }
    }
}

// X[k] = sum_j x[j] e^(-2πi jk/n) for k = 0 .. n/2, into plan.Work.
void RealSpectrum(ForwardTransformPlan &plan, const double *x) {
    const uint32_t n = plan.Length, m = n / 2;
    Complex *z = plan.Work.data();
    for (uint32_t j = 0; j < m; ++j) z[j] = Complex(x[2 * j], x[2 * j + 1]);
    ComplexFft(plan, z);
    // Split the packed even/odd spectra; pairs (k, m-k) are done together.
    const Complex z0 = z[0];
    // Bins 0 and n/2 are both real and both come from z[0], which is why it was saved. Bin n/2
    // goes into the extra slot at the end of Work.
    z[m] = Complex(z0.real() - z0.imag(), 0.0);
    z[0] = Complex(z0.real() + z0.imag(), 0.0);
    // Both values are read before either is written. At k = m/2 they are the same bin, and the two
    // assignments agree.
    for (uint32_t k = 1; k <= m / 2; ++k) {
        const Complex a = z[k], b = z[m - k];
        // ea and oa are bin k of the even and the odd samples' spectra; eb and ob are the same for
        // bin m-k.
        const Complex ea = (a + std::conj(b)) * 0.5, oa = (a - std::conj(b)) * Complex(0, -0.5);
        const Complex eb = (b + std::conj(a)) * 0.5, ob = (b - std::conj(a)) * Complex(0, -0.5);
        z[k] = ea + plan.Split[k] * oa;
        z[m - k] = eb + plan.Split[m - k] * ob;
    }
}

} // namespace

bool BuildForwardTransformPlan(ForwardTransformPlan &plan, uint32_t n) {
    if (n < 4 || (n & (n - 1)) != 0) return false;
    const double pi = std::numbers::pi;
    const uint32_t m = n / 2;
    plan.Length = n;
    plan.BitReverse.assign(m, 0);
    unsigned bits = 0;
    while ((1u << bits) < m) ++bits;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t r = 0;
        // Mirrors the low bits of i: with m = 8, index 3 (011) becomes 6 (110).
        for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        plan.BitReverse[i] = r;
    }
    plan.Twiddle.resize(m / 2 > 0 ? m / 2 : 1);
    for (uint32_t k = 0; k < plan.Twiddle.size(); ++k)
        plan.Twiddle[k] = std::polar(1.0, -2.0 * pi * k / m);
    plan.Split.resize(m + 1);
    for (uint32_t k = 0; k <= m; ++k) plan.Split[k] = std::polar(1.0, -2.0 * pi * k / n);
    plan.Shift.resize(n);
    for (uint32_t k = 0; k < n; ++k) plan.Shift[k] = std::polar(1.0, -pi * k / (2.0 * n));
    plan.Work.assign(m + 1, Complex());
    plan.Reorder.assign(n, 0.0);
    return true;
}

void ForwardRealDft(ForwardTransformPlan &plan, const double *in, double *out) {
    const uint32_t n = plan.Length, m = n / 2;
    RealSpectrum(plan, in);
    const Complex *X = plan.Work.data();
    const double s = 2.0 / n;
    out[0] = s * X[0].real();
    out[1] = s * X[m].real();
    for (uint32_t k = 1; k < m; ++k) {
        out[2 * k] = s * X[k].real();
        // The minus sign turns the imaginary part into a sine amplitude: a unit sine in bin k has
        // X[k] = -i * n/2, which gives 1 here.
        out[2 * k + 1] = -s * X[k].imag();
    }
}

void ForwardDct(ForwardTransformPlan &plan, const double *in, double *out) {
    // Even samples ascending then odd samples descending turn the DCT-II
    // into one real DFT of the same length (Makhoul).
    const uint32_t n = plan.Length, m = n / 2;
    double *v = plan.Reorder.data();
    // For n = 8 the samples are taken in the order 0 2 4 6 7 5 3 1.
    for (uint32_t k = 0; k < m; ++k) {
        v[k] = in[2 * k];
        v[n - 1 - k] = in[2 * k + 1];
    }
    RealSpectrum(plan, v);
    const Complex *V = plan.Work.data();
    const double s = 2.0 / n;
    // Half the scale of the other outputs, so a constant input of 1 gives out[0] = 1.
    out[0] = 0.5 * s * V[0].real();
    for (uint32_t j = 1; j < n; ++j) {
        // RealSpectrum stops at bin n/2. Real input makes the upper bins conjugates of the lower
        // ones, so for n = 8, bin 5 is conj(V[3]).
        const Complex Vj = j <= m ? V[j] : std::conj(V[n - j]);
        out[j] = s * (plan.Shift[j] * Vj).real();
    }
}

} // namespace velk
