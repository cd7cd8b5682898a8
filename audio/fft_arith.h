/* Arithmetic helpers of the transforms: compound expressions are carried in
 * double and rounded once when stored, so results do not depend on how the
 * compiler schedules single-precision operations. */
#ifndef VELK_AUDIO_FFT_ARITH_H
#define VELK_AUDIO_FFT_ARITH_H

namespace velk::fft {

/* a*b - c*d and a*b + c*d */
inline float Mms(float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * b - static_cast<double>(c) * d);
}
inline float Mma(float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * b + static_cast<double>(c) * d);
}
/* w*(a-b) and w*(a+b) */
inline float Wd(float w, float a, float b) {
    return static_cast<float>(static_cast<double>(w) * (static_cast<double>(a) - b));
}
inline float Ws(float w, float a, float b) {
    return static_cast<float>(static_cast<double>(w) * (static_cast<double>(a) + b));
}

} // namespace velk::fft

#endif
