/* Arithmetic the two sound back ends share: sizes at the device format and
 * the whole movie's sound, and access to the track words that the engine
 * reads on another thread. */
#ifndef VELK_SOUND_TRACK_SIZES_H
#define VELK_SOUND_TRACK_SIZES_H

#include <atomic>
#include <cstdint>

#include "velk/movie.h"

namespace velk::sound {

inline uint64_t RoundUp(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

inline uint32_t BytesPerSecond(uint32_t rate, uint32_t bits, uint32_t channels) {
    return uint32_t(uint64_t(rate) * (bits / 8) * channels);
}

/* The movie's sound at the device format over its playback rate; 0 when the
 * rate has a zero numerator or denominator (the caller substitutes a unit). */
inline uint64_t TotalSoundBytes(uint32_t bytesPerSecond, const Movie *movie) {
    if (!movie || !movie->FrameRateNumerator || !movie->FrameRateDenominator) return 0;
    return uint64_t(bytesPerSecond) * movie->FrameCount * movie->FrameRateDenominator /
           movie->FrameRateNumerator;
}

inline void SetUnderrun(AudioTrack *track) {
    std::atomic_ref<uint32_t>(track->Underrun).store(1, std::memory_order_relaxed);
}

inline uint32_t LoadWord(const uint32_t &word) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(word)).load(std::memory_order_relaxed);
}

} // namespace velk::sound

#endif
