#include "audio/fft_simd.h"

namespace velk {

namespace {
const FftButterflies *const Chosen = Avx2FftButterflies();
const FftButterflies *Active = Chosen;
} // namespace

const FftButterflies *ActiveFftButterflies() {
    return Active;
}

void UseFftSimd(bool enabled) {
    Active = enabled ? Chosen : nullptr;
}

} // namespace velk
