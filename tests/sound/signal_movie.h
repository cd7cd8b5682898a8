/* A writer-built movie with a known two-track signal, and what its tracks
 * decode to, for the end-to-end tests: track 0 is 22050 Hz 16-bit stereo
 * (two chirps), track 1 22050 Hz mono played on an 8-bit device (the
 * movie's format word says 8-bit). Both end in a quarter second of
 * silence. Made once per test program with the encoder, decoded with
 * velkdec --audio. */
#ifndef VELK_TESTS_SOUND_SIGNAL_MOVIE_H
#define VELK_TESTS_SOUND_SIGNAL_MOVIE_H

#include <cstdint>
#include <string>
#include <vector>

#include "velk/movie.h"

namespace velk::test {

struct SignalMovie {
    std::string Path;
    uint32_t Frames = 0, Rate = 22050;
    /* Decoded PCM as the device gets it, interleaved stereo: track 0 as it
     * is, track 1 duplicated to both sides with its low byte cleared. */
    std::vector<int16_t> Track[2];
    std::string Error;
};
const SignalMovie &TheSignalMovie();

/* Under ThreadSanitizer everything runs several times slower, so tests
 * that play in real time check for races there, not for timing. */
#if defined(__SANITIZE_THREAD__)
constexpr bool kRealTimeIsReliable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRealTimeIsReliable = false;
#else
constexpr bool kRealTimeIsReliable = true;
#endif
#else
constexpr bool kRealTimeIsReliable = true;
#endif

/* The silence at the end of each track's signal, in stereo samples. */
constexpr size_t kTailSamples = 22050 / 4 * 2;

/* Where `part` (stereo samples) starts within `played` when everything
 * before it is silence: -1 when it is not found so. Compares exactly
 * except for the final kTailSamples, which may be silenced (an underrun
 * detected at the end covers them). */
ptrdiff_t FindPlayed(const std::vector<int16_t> &played, const std::vector<int16_t> &part,
                     std::string *why);

/* SetSoundSystem through one forwarding getter for the whole program (the
 * engine refuses a second getter once tracks were opened), so each test can
 * select its back end. Returns SetSoundSystem's result. */
uint32_t SelectBackEnd(SoundSystemGetter getter);

/* Drives an opened movie to its end as a player would, on a clock it is
 * given: wait(ms) lets time pass. After the last frame it keeps feeding for
 * drainMs without leaving the last frame, then returns. */
void PlayToEnd(Movie *movie, void (*wait)(uint32_t ms), uint32_t drainMs);

} // namespace velk::test

#endif
