// Writer -> real decoder round trips: packets driven through DecodeAudioBlock
// the way frame decoding drives it, against the input signal and against the
// test-side reference decoder.
#include "audio/audio_decoder.h"
#include "audio_reference.h"
#include "audio_signal.h"
#include "encoder/audio/audio_writer.h"
#include "encoder/audio/block_encoder.h"
#include "velk/movie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace velk {
namespace {

struct Track {
    uint32_t rate, channels, mode;
};

// Appends the kept PCM of one payload (DecodedBytes word, then blocks);
// returns the bytes of blocks consumed.
size_t DecodePayload(AudioDecoder *d, const std::vector<uint8_t> &payload,
                     std::vector<int16_t> &pcm) {
    uint32_t missing;
    std::memcpy(&missing, payload.data(), 4);
    const uint8_t *p = payload.data() + 4, *end = payload.data() + payload.size();
    while (missing > 0 && p < end) {
        const int16_t *samples = nullptr;
        uint32_t bytes = 0;
        const uint8_t *next = nullptr;
        DecodeAudioBlock(d, p, end, &samples, &bytes, &next);
        const uint32_t keep = std::min(bytes, missing);
        pcm.insert(pcm.end(), samples, samples + keep / 2);
        missing -= keep;
        p = next;
    }
    return size_t(p - payload.data());
}

class AudioDecoderRoundTrip : public ::testing::TestWithParam<Track> {};

// A 1 kHz sine at -6 dBFS, packed the way movies carry audio: a long
// pre-roll packet, then short packets of whole blocks and of odd sizes.
TEST_P(AudioDecoderRoundTrip, SineSurvivesTheDecoder) {
    const Track t = GetParam();
    std::unique_ptr<AudioWriter, void (*)(AudioWriter *)> w(
        CreateAudioWriter(t.rate, t.channels, t.mode), DestroyAudioWriter);
    ASSERT_TRUE(w);
    std::unique_ptr<AudioDecoder, void (*)(void *)> d(
        CreateAudioDecoder(t.rate, t.channels, t.mode), AlignedFree);
    ASSERT_TRUE(d);
    test::ReferenceDecoder ref;
    ASSERT_TRUE(ComputeBlockLayout(ref.Layout, t.rate, t.channels, t.mode));

    const size_t frames = t.rate; // one second
    const std::vector<int16_t> pcm = test::MakeSine(t.rate, t.channels, frames, 1000, -6);
    AudioWriterPush(w.get(), pcm.data(), frames);
    AudioWriterFinish(w.get());
    const uint32_t yield = AudioWriterBlockYield(w.get()), frameBytes = 2 * t.channels;
    const uint32_t sizes[] = {18 * yield,       yield,          2 * yield,
                              333 * frameBytes, 1 * frameBytes, 3 * yield};

    std::vector<int16_t> decoded, modelled;
    for (uint32_t decodedBytes : sizes) {
        std::vector<uint8_t> payload;
        ASSERT_GT(AudioWriterPacket(w.get(), decodedBytes, payload), 0u);
        const size_t before = decoded.size();
        EXPECT_EQ(DecodePayload(d.get(), payload, decoded), payload.size())
            << "blocks end at the packet end";
        EXPECT_EQ(decoded.size() - before, decodedBytes / 2);
        size_t pos = 4, missing = decodedBytes / 2;
        while (missing > 0) {
            const size_t b = modelled.size();
            pos +=
                ref.Decode(payload.data() + pos, payload.size() - pos, modelled, missing, nullptr);
            missing -= modelled.size() - b;
        }
    }
    ASSERT_EQ(decoded.size(), modelled.size());
    int maxDiff = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(int(decoded[i]) - int(modelled[i])));
    // Single- against double-precision synthesis: at most one step apart.
    EXPECT_LE(maxDiff, 1);
    const double snr = test::SnrDb(pcm, decoded, 0, decoded.size());
    RecordProperty("SnrDb", std::to_string(snr));
    EXPECT_GE(snr, 50.0);
}

INSTANTIATE_TEST_SUITE_P(Tracks, AudioDecoderRoundTrip,
                         ::testing::Values(Track{22050, 2, 1}, Track{22050, 2, 0},
                                           Track{44100, 2, 1}, Track{44100, 2, 0},
                                           Track{48000, 2, 1}, Track{48000, 2, 0},
                                           Track{22050, 1, 1}, Track{48000, 1, 0},
                                           Track{8000, 1, 1}, Track{11025, 2, 0}, Track{4000, 1, 1},
                                           Track{65535, 2, 0}),
                         [](const ::testing::TestParamInfo<Track> &info) {
                             const Track &p = info.param;
                             return std::to_string(p.rate) + (p.channels == 2 ? "Stereo" : "Mono") +
                                    "Mode" + std::to_string(p.mode);
                         });

// A block whose last field ends exactly at a word end takes no further
// word: the decoder must report its end there, not four bytes later.
TEST(AudioDecoderRoundTripBlocks, BlockEndingAtAWordEnd) {
    for (uint32_t mode : {0u, 1u}) {
        BlockEncoder enc;
        ASSERT_TRUE(InitBlockEncoder(enc, 22050, 2, mode, 30.0f));
        std::vector<uint8_t> block;
        test::ReferenceBlock ref;
        uint32_t seed = 0;
        do {
            ASSERT_LT(++seed, 2000u) << "no block ending at a word end found";
            const std::vector<int16_t> noise =
                test::MakeNoise(enc.Layout.BlockValues, 2000.0, seed);
            const std::vector<double> values(noise.begin(), noise.end());
            block.clear();
            EncodeBlock(enc, values.data(), block);
            ref = test::ReadReferenceBlock(enc.Layout, block.data(), block.size());
        } while (ref.FillerBits != 0);
        ASSERT_EQ(ref.Bytes, block.size());
        block.insert(block.end(), {0xFF, 0xFF, 0xFF, 0xFF}); // must stay unread
        std::unique_ptr<AudioDecoder, void (*)(void *)> d(CreateAudioDecoder(22050, 2, mode),
                                                          AlignedFree);
        ASSERT_TRUE(d);
        const uint8_t *end = nullptr;
        DecodeAudioBlock(d.get(), block.data(), block.data() + block.size(), nullptr, nullptr,
                         &end);
        EXPECT_EQ(end, block.data() + ref.Bytes) << "mode " << mode << " seed " << seed;
    }
}

// Signals at the edges of the coding range: silence must come back as exact
// zeros, full-scale square waves and loud noise need the widest magnitudes
// and the clamping of overshoots to the 16-bit range.
TEST(AudioDecoderRoundTripSignals, SilenceNoiseAndFullScale) {
    struct Case {
        const char *name;
        uint32_t rate, channels, mode;
        double minSnr;
    } cases[] = {
        {"silence", 22050, 2, 1, 0}, {"square", 44100, 2, 1, 50}, {"square", 48000, 1, 0, 50},
        {"noise", 22050, 2, 0, 50},  {"noise", 8000, 1, 1, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate) + " mode " +
                     std::to_string(c.mode));
        const size_t frames = c.rate / 2, values = frames * c.channels;
        std::vector<int16_t> pcm(values, 0);
        if (std::string(c.name) == "square") {
            for (size_t i = 0; i < values; ++i) pcm[i] = (i / c.channels / 37) % 2 ? 32767 : -32768;
        } else if (std::string(c.name) == "noise") {
            pcm = test::MakeNoise(values, 8000.0, c.rate);
        }
        std::unique_ptr<AudioWriter, void (*)(AudioWriter *)> w(
            CreateAudioWriter(c.rate, c.channels, c.mode), DestroyAudioWriter);
        std::unique_ptr<AudioDecoder, void (*)(void *)> d(
            CreateAudioDecoder(c.rate, c.channels, c.mode), AlignedFree);
        ASSERT_TRUE(w && d);
        AudioWriterPush(w.get(), pcm.data(), frames);
        AudioWriterFinish(w.get());
        std::vector<uint8_t> payload;
        ASSERT_GT(AudioWriterPacket(w.get(), uint32_t(2 * values), payload), 0u);
        std::vector<int16_t> decoded;
        EXPECT_EQ(DecodePayload(d.get(), payload, decoded), payload.size());
        ASSERT_EQ(decoded.size(), values);
        if (c.minSnr == 0)
            EXPECT_EQ(decoded, pcm);
        else
            EXPECT_GE(test::SnrDb(pcm, decoded, 0, values), c.minSnr);
    }
}

} // namespace
} // namespace velk
