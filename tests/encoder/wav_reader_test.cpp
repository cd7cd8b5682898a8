// WAV input: accepted PCM forms and clear refusals.
#include "encoder/input/wav_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velk {
namespace {

// WAV fields are little-endian, so the low byte goes first and bits above 15 are dropped by the
// casts.
void Put16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t> &v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// Assembles a WAV in memory. The RIFF size stays 0, so the accepted files below also show that the
// reader does not depend on it. No pad byte follows odd-length data.
std::vector<uint8_t> Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t> &data, bool extraChunk = false,
                         int32_t dataSizeDelta = 0) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    if (extraChunk) {
        v.insert(v.end(), {'L', 'I', 'S', 'T'});
        // The size says 3 although 4 bytes follow, because RIFF pads chunks to even length without
        // counting the pad. A reader that skipped only 3 bytes would look for the next chunk one
        // byte early.
        Put32(v, 3);
        v.insert(v.end(), {1, 2, 3, 0}); // odd length, padded
    }
    v.insert(v.end(), {'f', 'm', 't', ' '});
    Put32(v, 16);
    Put16(v, tag);
    Put16(v, channels);
    Put32(v, rate);
    Put32(v, rate * channels * bits / 8);
    Put16(v, uint16_t(channels * bits / 8));
    Put16(v, bits);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    // Only the declared size shifts, not the bytes stored: 2 data bytes with a delta of 100
    // declare 102, which makes the file look truncated.
    Put32(v, uint32_t(int32_t(data.size()) + dataSizeDelta));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

TEST(WavReader, ReadsPcmForms) {
    WavAudio a;
    std::string error;
    // 8-bit WAV samples are unsigned around 128 and widen as (x - 128) * 256, so 255 becomes 32512
    // rather than 32767.
    auto eight = Wav(1, 1, 8000, 8, {0, 128, 255}, true);
    ASSERT_TRUE(ParseWav(eight.data(), eight.size(), &a, &error)) << error;
    EXPECT_EQ(a.Rate, 8000u);
    ASSERT_EQ(a.Samples.size(), 3u);
    EXPECT_EQ(a.Samples[0], -32768);
    EXPECT_EQ(a.Samples[1], 0);
    EXPECT_EQ(a.Samples[2], 127 * 256);

    // Bytes 01 80 form 0x8001, which is -32767. Parsing into the same WavAudio also checks that
    // the earlier three samples are replaced, not appended to.
    auto sixteen = Wav(1, 2, 48000, 16, {0x01, 0x80, 0xff, 0x7f, 0x10, 0x00}); // 1.5 frames
    ASSERT_TRUE(ParseWav(sixteen.data(), sixteen.size(), &a, &error)) << error;
    EXPECT_EQ(a.Channels, 2u);
    ASSERT_EQ(a.FrameCount(), 1u); // a partial frame at the end is dropped
    EXPECT_EQ(a.Samples[0], -32767);
    EXPECT_EQ(a.Samples[1], 32767);
}

TEST(WavReader, RefusesWhatCannotBeCoded) {
    const struct {
        std::vector<uint8_t> Bytes;
        const char *Message;
    } cases[] = {
        {Wav(3, 1, 8000, 32, {0, 0, 0, 0}), "only PCM"},
        {Wav(1, 1, 8000, 24, {0, 0, 0}), "24 bits"},
        {Wav(1, 3, 8000, 16, {0, 0, 0, 0, 0, 0}), "channel count 3"},
        {Wav(1, 2, 96000, 16, {0, 0, 0, 0}), "96000 Hz"},
        {Wav(1, 1, 8000, 16, {0, 0}, false, 100), "truncated"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF WAVE"},
    };
    for (const auto &c : cases) {
        WavAudio a;
        std::string error;
        EXPECT_FALSE(ParseWav(c.Bytes.data(), c.Bytes.size(), &a, &error)) << c.Message;
        // Matching a fragment of the message proves that the file was refused for the intended
        // reason and not by some earlier check.
        EXPECT_NE(error.find(c.Message), std::string::npos)
            << "wanted '" << c.Message << "', got: " << error;
    }
    // A format chunk but no data chunk.
    auto noData = Wav(1, 1, 8000, 16, {});
    // With no samples the data chunk is just its 8-byte id and size, so cutting 8 bytes leaves the
    // format chunk last.
    noData.resize(noData.size() - 8);
    WavAudio a;
    std::string error;
    EXPECT_FALSE(ParseWav(noData.data(), noData.size(), &a, &error));
    EXPECT_NE(error.find("no data chunk"), std::string::npos) << error;
}

} // namespace
} // namespace velk

namespace velk {
namespace {

TEST(WavReader, DamagedFilesNeverReadOutOfBounds) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 400; ++i) data.push_back(uint8_t(i * 7));
    // The headers take 12 + 12 + 24 + 8 = 56 bytes, so edits within the first 64 hit chunk ids,
    // sizes, format fields or the first few samples.
    const std::vector<uint8_t> good = Wav(1, 2, 22050, 16, data, true);
    // A fixed seed gives the same damage on every run, so a failing trial can be repeated.
    uint32_t state = 5;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    int accepted = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<uint8_t> bad = good;
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e)
            bad[(next() >> 8) % 64] = uint8_t(next() >> 24); // headers and chunk sizes
        bad.resize(bad.size() - (next() >> 8) % 64);
        // An exact-size copy, so that any read past the end is caught by ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bad.size()]);
        std::copy(bad.begin(), bad.end(), exact.get());
        WavAudio a;
        std::string error;
        if (ParseWav(exact.get(), bad.size(), &a, &error)) {
            ++accepted;
            EXPECT_TRUE(a.Channels == 1 || a.Channels == 2);
            // Source bytes behind the samples cannot exceed the input: 200 samples of 16 bits need
            // 400 bytes.
            EXPECT_LE(a.Samples.size() * a.BitsPerSample / 8, bad.size());
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // Without this, a reader that refused everything would pass the loop.
    EXPECT_GT(accepted, 0);
}

} // namespace
} // namespace velk
