/* The built-in end card: a one-frame movie of 224 x 252 pixels at 10 frames
 * per second without audio, drawn and coded at build time and embedded in
 * the player. Open it with OpenMovieFromMemory. Read-only,
 * any thread. */
#ifndef VELK_VELKPLAY_END_CARD_H
#define VELK_VELKPLAY_END_CARD_H

#include <cstddef>
#include <cstdint>

namespace velk {

extern const uint8_t EndCardMovie[];
extern const size_t EndCardMovieSize;

/* How long the card stays, in milliseconds of the engine clock. */
inline constexpr uint32_t EndCardMilliseconds = 2250;

} // namespace velk

#endif
