/* Fuzzes velkenc's WAV reader: the input is the whole file. Whatever it
 * says, the reader fails with a message or delivers whole sample frames. */
#include <cstddef>
#include <cstdint>
#include <string>

#include "encoder/input/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velk::WavAudio audio;
    std::string error;
    if (!velk::ParseWav(data, size, &audio, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (audio.Channels < 1 || audio.Channels > 2 || audio.Samples.size() % audio.Channels)
        __builtin_trap();
    /* Each sample came from at least one input byte. */
    if (audio.Samples.size() > size) __builtin_trap();
    return 0;
}
