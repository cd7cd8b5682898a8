/* A generated movie with real audio and video for playback tests: 300
 * frames of 16x16 at 30 fps, one 22050 Hz stereo track (a sweep and a tone
 * with a little noise) coded in the given decoder mode, a 0.75 s audio
 * pre-roll in frame 1 and sound in every second or third frame after it.
 * Pcm is what decoding every audio packet in order gives. */
#ifndef VELK_TESTS_ENGINE_GENERATED_MOVIE_H
#define VELK_TESTS_ENGINE_GENERATED_MOVIE_H

#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

using Bytes = std::vector<uint8_t>;

namespace generated {
constexpr uint32_t Frames = 300, Fps = 30, Rate = 22050, Channels = 2;
}

struct GeneratedMovie {
    Bytes Stream;
    Bytes Pcm;
};

GeneratedMovie GenerateMovie(uint32_t mode);

uint32_t Le32(const Bytes &b, size_t at);

/* The movie as a file of its own in the test's temporary directory,
 * removed on destruction. */
struct MovieFile {
    explicit MovieFile(const Bytes &bytes);
    ~MovieFile();
    MovieFile(const MovieFile &) = delete;
    MovieFile &operator=(const MovieFile &) = delete;
    std::string Path;
};

} // namespace velk::test

#endif
