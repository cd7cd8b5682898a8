/*
 * Turns a WAV file into interleaved 16-bit samples. ReadWav loads the whole file into memory and
 * hands it to ParseWav, which walks the chunks in file order and skips those it does not know. The
 * format chunk must come before the data chunk, because the sample layout is needed to decode it,
 * and parsing ends at the first data chunk. On failure the audio struct may already hold the
 * format fields, so use it only after a true result.
 */
#include "encoder/input/wav_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velk {

static uint32_t Le32(const uint8_t *p) {
    // The top byte is widened before its shift, as shifting it as an int could reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
static uint16_t Le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

bool ParseWav(const uint8_t *data, size_t size, WavAudio *audio, std::string *error) {
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) {
        *error = "not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    size_t pos = 12;
    // Requiring a full 8-byte chunk header also means size - body below cannot wrap.
    while (pos + 8 <= size) {
        const uint8_t *chunk = data + pos;
        const uint32_t length = Le32(chunk + 4);
        const size_t body = pos + 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // The length is compared with what remains rather than added to body, so a huge length
            // cannot overflow the test.
            if (length < 16 || length > size - body) {
                *error = "bad WAV format chunk";
                return false;
            }
            uint16_t tag = Le16(chunk + 8);
            const uint16_t channels = Le16(chunk + 10);
            const uint32_t rate = Le32(chunk + 12);
            // Offsets count from the chunk header, so +20 and +22 are bytes 12 and 14 of the
            // format body.
            const uint16_t align = Le16(chunk + 20), bits = Le16(chunk + 22);
            // WAVE_FORMAT_EXTENSIBLE: the real tag is the first word of the sub-format.
            if (tag == 0xFFFE && length >= 40) tag = Le16(chunk + 32);
            if (tag != 1) {
                *error = "unsupported WAV encoding (only PCM)";
                return false;
            }
            if (channels != 1 && channels != 2) {
                *error = "unsupported WAV channel count " + std::to_string(channels) +
                         " (mono or stereo only)";
                return false;
            }
            if (bits != 8 && bits != 16) {
                *error =
                    "unsupported WAV sample size " + std::to_string(bits) + " bits (8 or 16 only)";
                return false;
            }
            if (rate == 0 || rate > 48000) {
                *error = "unsupported WAV sample rate " + std::to_string(rate) + " Hz (1 to 48000)";
                return false;
            }
            // One sample for each channel, packed without padding: 16-bit stereo must give 4.
            if (align != channels * bits / 8) {
                *error = "bad WAV block alignment";
                return false;
            }
            audio->Rate = rate;
            audio->Channels = channels;
            audio->BitsPerSample = bits;
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = "WAV data before its format chunk";
                return false;
            }
            if (length > size - body) {
                *error = "truncated WAV data";
                return false;
            }
            const uint32_t bytesPerFrame = audio->Channels * audio->BitsPerSample / 8;
            // Division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames, 4
            // samples. The format checks keep the divisor above zero.
            const size_t frames = length / bytesPerFrame;
            const size_t count = frames * audio->Channels;
            audio->Samples.resize(count);
            const uint8_t *src = data + body;
            // 8-bit WAV samples are unsigned around 128, so 0 becomes -32768, 128 becomes 0 and
            // 255 becomes 32512.
            for (size_t i = 0; i < count; ++i)
                audio->Samples[i] = audio->BitsPerSample == 8 ? int16_t((src[i] - 128) * 256)
                                                              : int16_t(Le16(src + 2 * i));
            return true;
        }
        // Chunks are padded to even length.
        const size_t next = body + size_t(length) + (length & 1);
        // The second test catches wrap-around where size_t is 32 bits. Either way the walk ends
        // and the error below tells which chunk was never found.
        if (next > size || next < body) break;
        pos = next;
    }
    *error = haveFormat ? "WAV file has no data chunk" : "WAV file has no format chunk";
    return false;
}

bool ReadWav(const std::string &path, WavAudio *audio, std::string *error) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // The error flag has to be read before fclose, after which the stream is gone.
    const bool failed = ferror(f);
    fclose(f);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    if (!ParseWav(bytes.data(), bytes.size(), audio, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

} // namespace velk
