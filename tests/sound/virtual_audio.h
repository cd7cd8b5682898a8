/* Test helpers for the sound back ends: the deterministic test device on a
 * virtual clock (the engine clock and the device advance together; a sleep
 * of the audio layer advances both), hand-made movie records, and a feeder
 * that follows the engine's call protocol for one track. */
#ifndef VELK_TESTS_SOUND_VIRTUAL_AUDIO_H
#define VELK_TESTS_SOUND_VIRTUAL_AUDIO_H

#include <cstdint>
#include <vector>

#include "velk/movie.h"

namespace velk::test {

/* For its lifetime: the process uses the test device at `rate` (frames per
 * second of virtual time) and EngineClock reads the virtual clock. */
class VirtualAudio {
  public:
    explicit VirtualAudio(uint32_t rate = 44100);
    ~VirtualAudio();
    /* Plays ms of virtual time on the device and advances the clock. */
    static void Advance(uint32_t ms);
    /* Moves the clock only: the device plays nothing meanwhile. */
    static void AdvanceClockOnly(uint32_t ms);
    static uint32_t Now();
};

/* A movie record with what the back ends read: frame count and rate. */
Movie MovieOf(uint32_t frames, uint32_t numerator, uint32_t denominator);

/* Offers bytes to a track as FeedSound does (whole areas while the device
 * is ready, clipped to what is left); returns the bytes taken. */
uint32_t FeedTrack(AudioTrack *track, const uint8_t *bytes, uint32_t size);
/* `size` bytes of a recognisable 16-bit pattern (never silence). */
std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed = 1);

/* A recording from its first non-silent sample on; whether it is silent. */
std::vector<int16_t> FromFirstSound(const std::vector<int16_t> &recording);
bool AllSilent(const std::vector<int16_t> &recording);

} // namespace velk::test

#endif
