// WAV input: accepted PCM forms and clear refusals.
#include "encoder/input/wav_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk {
namespace {

void Put16(std::vector<uint8_t> &v, uint32_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
void Put32(std::vector<uint8_t> &v, uint32_t x) { Put16(v, x & 0xFFFF); Put16(v, x >> 16); }

std::vector<uint8_t> Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t> &data, bool extraChunk = false, int32_t dataSizeDelta = 0)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    if (extraChunk) {
        v.insert(v.end(), {'L', 'I', 'S', 'T'});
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
    Put32(v, uint32_t(int32_t(data.size()) + dataSizeDelta));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

TEST(WavReader, ReadsPcmForms)
{
    WavAudio a;
    std::string error;
    auto eight = Wav(1, 1, 8000, 8, {0, 128, 255}, true);
    ASSERT_TRUE(ParseWav(eight.data(), eight.size(), &a, &error)) << error;
    EXPECT_EQ(a.Rate, 8000u);
    ASSERT_EQ(a.Samples.size(), 3u);
    EXPECT_EQ(a.Samples[0], -32768);
    EXPECT_EQ(a.Samples[1], 0);
    EXPECT_EQ(a.Samples[2], 127 * 256);

    auto sixteen = Wav(1, 2, 48000, 16, {0x01, 0x80, 0xff, 0x7f, 0x10, 0x00}); // 1.5 frames
    ASSERT_TRUE(ParseWav(sixteen.data(), sixteen.size(), &a, &error)) << error;
    EXPECT_EQ(a.Channels, 2u);
    ASSERT_EQ(a.FrameCount(), 1u); // a partial frame at the end is dropped
    EXPECT_EQ(a.Samples[0], -32767);
    EXPECT_EQ(a.Samples[1], 32767);
}

TEST(WavReader, RefusesWhatCannotBeCoded)
{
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
        EXPECT_NE(error.find(c.Message), std::string::npos) << "wanted '" << c.Message << "', got: " << error;
    }
    // A format chunk but no data chunk.
    auto noData = Wav(1, 1, 8000, 16, {});
    noData.resize(noData.size() - 8);
    WavAudio a;
    std::string error;
    EXPECT_FALSE(ParseWav(noData.data(), noData.size(), &a, &error));
    EXPECT_NE(error.find("no data chunk"), std::string::npos) << error;
}

} // namespace
} // namespace velk
