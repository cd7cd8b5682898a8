/* WAV input: RIFF/WAVE with 8- or 16-bit PCM, mono or stereo, up to 48000 Hz,
 * read whole into interleaved signed 16-bit samples. */
#ifndef VELK_ENCODER_INPUT_WAV_READER_H
#define VELK_ENCODER_INPUT_WAV_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace velk {

struct WavAudio {
    uint32_t Rate = 0;
    uint32_t Channels = 0;
    uint32_t BitsPerSample = 0;   // of the source: 8 or 16
    std::vector<int16_t> Samples; // interleaved
    uint32_t FrameCount() const { return Channels ? uint32_t(Samples.size() / Channels) : 0; }
};

bool ReadWav(const std::string &path, WavAudio *audio, std::string *error);
bool ParseWav(const uint8_t *data, size_t size, WavAudio *audio, std::string *error);

} // namespace velk

#endif
