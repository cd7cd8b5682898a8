// Audio writer: block layout, block syntax as the decoder reads it, packet
// framing and quality, checked against the test-side reference decoder.
#include "audio_reference.h"
#include "audio_signal.h"
#include "encoder/audio/audio_writer.h"
#include "encoder/audio/bit_writer.h"
#include "encoder/audio/block_encoder.h"
#include "velk/movie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace velk {
namespace {

using WriterPtr = std::unique_ptr<AudioWriter, void (*)(AudioWriter *)>;

// The unique_ptr takes ownership with DestroyAudioWriter as its deleter. A refused track arrives
// as null, for which unique_ptr never calls the deleter, so callers check the pointer before using
// it.
WriterPtr MakeWriter(uint32_t rate, uint32_t channels, uint32_t mode) {
    return WriterPtr(CreateAudioWriter(rate, channels, mode), DestroyAudioWriter);
}

// Copying the bytes lets p have any alignment. They are taken in host order, so the expected
// numbers assume a little-endian host.
uint32_t Le32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Band starts count pairs of coefficients, and each list closes with the end of its last band,
// which is half the transform length. At 22050 Hz stereo, mode 1 has n = 1024 and ends at 512,
// while mode 0 doubles n to 2048, so its bands run on from 441 through 557 and 719 to 1024.
TEST(AudioBlockLayout, BandStartsAndFrameLengths) {
    struct Case {
        uint32_t rate, channels, mode, frameLength, n;
        std::vector<uint32_t> starts;
    } cases[] = {
        {22050, 2, 1, 1024, 1024, {1,  4,  9,   13,  18,  23,  29,  35,  42,  50,  58,  68,
                                   79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 512}},
        {22050, 2, 0, 1024, 2048, {1,   4,   9,   13,  18,  23,  29,  35,  42,
                                   50,  58,  68,  79,  92,  107, 125, 146, 171,
                                   204, 246, 297, 357, 441, 557, 719, 1024}},
        {8000,
         1,
         1,
         512,
         512,
         {1, 6, 12, 19, 25, 32, 40, 49, 58, 69, 81, 94, 110, 128, 148, 172, 201, 236, 256}},
    };
    for (const Case &c : cases) {
        BlockLayout L;
        ASSERT_TRUE(ComputeBlockLayout(L, c.rate, c.channels, c.mode));
        EXPECT_EQ(L.FrameLength, c.frameLength);
        EXPECT_EQ(L.TransformLength, c.n);
        // One entry more than there are bands, because the closing edge is stored too: the first
        // list has 24 entries for 23 bands.
        ASSERT_EQ(L.BandCount + 1, c.starts.size()) << c.rate << " mode " << c.mode;
        EXPECT_EQ(std::vector<uint32_t>(L.BandStarts, L.BandStarts + L.BandCount + 1), c.starts);
    }
    // The rates straddle the two switch points, so a comparison that is off by one at 22050 or
    // 44100 shows up.
    for (auto [rate, frameLength] :
         {std::pair{22049u, 512u}, {22050u, 1024u}, {44099u, 1024u}, {44100u, 2048u}}) {
        BlockLayout L;
        ASSERT_TRUE(ComputeBlockLayout(L, rate, 1, 1));
        EXPECT_EQ(L.FrameLength, frameLength) << rate;
    }
    BlockLayout L;
    ASSERT_TRUE(ComputeBlockLayout(L, 22050, 1, 1));
    // 0.0625 and 1.0 are exact floats and are compared exactly. The two larger scales are rounded
    // decimals, so they get the few units in the last place that EXPECT_FLOAT_EQ allows.
    EXPECT_EQ(L.OutputScale, 0.0625f);
    EXPECT_EQ(QuantiserScale(0), 1.0f);
    EXPECT_FLOAT_EQ(QuantiserScale(20), 21.281389f);
    EXPECT_FLOAT_EQ(QuantiserScale(71), 51808.371f);
}

TEST(AudioWriter, RejectsBadTracksAndRequests) {
    for (auto [rate, ch, mode] : {std::tuple{0u, 1u, 1u},
                                  {70000u, 1u, 1u},
                                  {22050u, 0u, 1u},
                                  {22050u, 3u, 0u},
                                  {22050u, 1u, 2u}})
        EXPECT_EQ(CreateAudioWriter(rate, ch, mode), nullptr) << rate << " " << ch << " " << mode;

    WriterPtr w = MakeWriter(22050, 2, 1);
    ASSERT_TRUE(w);
    // The format word holds the sample rate with the flags OR-ed in, so the rate must stay clear
    // of the flag bits.
    EXPECT_EQ(AudioWriterTrackFormat(w.get()),
              22050u | TrackFormatMode1 | TrackFormatStereo | TrackFormat16Bit);
    // The block spans 1024 frames x 2 channels x 2 bytes = 4096 bytes but yields 3840. The other
    // 256 bytes, a sixteenth, are the overlap with the next block.
    EXPECT_EQ(AudioWriterBlockYield(w.get()), 3840u);
    std::vector<uint8_t> out;
    EXPECT_EQ(AudioWriterPacket(w.get(), 0, out), 0u);
    EXPECT_EQ(AudioWriterPacket(w.get(), 3842, out), 0u); // half a stereo frame
    // Not enough PCM yet: a full block needs its overlap look-ahead as well.
    const std::vector<int16_t> pcm = test::MakeSine(22050, 2, 1000, 1000, -6);
    // 1000 frames are 4000 bytes: more than the 3840 requested, yet short of the 4096 that the
    // block spans. The 24 frames pushed later make up exactly the missing 96 bytes.
    AudioWriterPush(w.get(), pcm.data(), 1000);
    EXPECT_EQ(AudioWriterBytesNeeded(w.get(), 3840), 4096u);
    EXPECT_EQ(AudioWriterPacket(w.get(), 3840, out), 0u);
    EXPECT_TRUE(out.empty());
    AudioWriterPush(w.get(), pcm.data(), 24);
    // The result must exceed 4 because the leading size word already takes four bytes without any
    // audio.
    EXPECT_GT(AudioWriterPacket(w.get(), 3840, out), 4u);

    WriterPtr mono = MakeWriter(8000, 1, 0);
    EXPECT_EQ(AudioWriterTrackFormat(mono.get()), 8000u | TrackFormatMode0 | TrackFormat16Bit);
}

TEST(AudioBitWriter, FieldsFillWordsFromTheLowBit) {
    std::vector<uint8_t> out;
    AudioBitWriter bw(out);
    bw.Put(1, 1);
    bw.Put(0x5, 3);        // bits 1-3
    bw.Put(0x1ABCDEF, 28); // bits 4-31: ends exactly at the word end
    // A completed word reaches the output at once, without waiting for Flush.
    EXPECT_EQ(out.size(), 4u);
    bw.Flush(); // nothing open: no extra word
    // The three fields build 1 | 5 << 1 | 0x1ABCDEF << 4 = 0x1ABCDEFB, stored low byte first.
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFB, 0xDE, 0xBC, 0x1A}));
    bw.Put(0x3FFFF, 18);
    bw.Put(0x7FFF, 15); // straddles into a third word
    bw.Flush();
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(Le32(&out[4]), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(&out[8]), 1u);
    // Counts the bits put, 32 + 18 + 15, and not the 31 padding bits that Flush added.
    EXPECT_EQ(bw.BitCount(), 65u);
}

// Feeding PCM a little at a time and writing each packet as soon as the
// writer can must give the same bytes as feeding everything first: the
// look-ahead rule is exact and trimming old PCM loses nothing still needed.
TEST(AudioWriter, StreamingMatchesWholeInput) {
    const uint32_t rate = 22050, channels = 2;
    const size_t frames = 40000;
    const std::vector<int16_t> pcm = test::MakeNoise(frames * channels, 5000.0, 11);
    // All sizes are multiples of the 4-byte stereo frame, since other sizes are refused. 44 bytes
    // is far below one block and 5000 is no multiple of the block yield.
    const uint32_t sizes[] = {3840 * 9, 44, 3840, 5000, 3840 * 2, 7000};
    std::vector<uint8_t> whole, streamed;
    WriterPtr a = MakeWriter(rate, channels, 1), b = MakeWriter(rate, channels, 1);
    AudioWriterPush(a.get(), pcm.data(), frames);
    AudioWriterFinish(a.get());
    size_t fed = 0, k = 0;
    while (AudioWriterBytesWritten(a.get()) < 2 * pcm.size()) {
        const uint64_t left = 2 * pcm.size() - AudioWriterBytesWritten(a.get());
        // The last packet is cut to what remains, so both writers end exactly at the end of the
        // input. Here the rotation leaves 308 bytes for it.
        const uint32_t bytes = uint32_t(std::min<uint64_t>(sizes[k++ % 6], left));
        ASSERT_GT(AudioWriterPacket(a.get(), bytes, whole), 0u);
        // This is a total counted from the start of the stream, so it is compared below with
        // everything fed so far and not with the latest push.
        const uint64_t needed = AudioWriterBytesNeeded(b.get(), bytes);
        while (AudioWriterPacket(b.get(), bytes, streamed) == 0) {
            // Without this check, a writer that still refuses after the whole input was fed would
            // keep the loop running forever.
            ASSERT_LT(fed, frames);
            const size_t step = std::min<size_t>(333, frames - fed);
            AudioWriterPush(b.get(), &pcm[fed * channels], step);
            fed += step;
            if (fed == frames) AudioWriterFinish(b.get());
        }
        // Refused until the announced amount (or the end) was there.
        EXPECT_TRUE(fed == frames ||
                    (2 * fed * channels >= needed && 2 * (fed - 333) * channels < needed));
    }
    EXPECT_EQ(whole, streamed);
}

// The quality option moves noise and size together: each 18 dB more asks
// for about 18 dB less noise and costs bits.
TEST(AudioWriter, QualityTradesSizeForNoise) {
    const uint32_t rate = 22050, channels = 1;
    const std::vector<int16_t> pcm = test::MakeNoise(20000, 4000.0, 5);
    // Starting from zero lets the first round pass the growth checks; after that the qualities
    // must be listed in rising order.
    double lastSnr = 0;
    size_t lastBytes = 0;
    for (float q : {24.0f, 42.0f, 60.0f}) {
        AudioWriterOptions options;
        options.QualityDb = q;
        WriterPtr w(CreateAudioWriter(rate, channels, 1, &options), DestroyAudioWriter);
        ASSERT_TRUE(w);
        AudioWriterPush(w.get(), pcm.data(), pcm.size());
        AudioWriterFinish(w.get());
        std::vector<uint8_t> payload;
        ASSERT_GT(AudioWriterPacket(w.get(), uint32_t(2 * pcm.size()), payload), 0u);
        test::ReferenceDecoder ref;
        ASSERT_TRUE(ComputeBlockLayout(ref.Layout, rate, channels, 1));
        std::vector<int16_t> decoded;
        // Decoding starts behind the 4-byte size word. Each call returns the bytes it used and
        // appends at most the number of values still missing, so the loop ends exactly at the
        // input length.
        for (size_t pos = 4; decoded.size() < pcm.size();)
            pos += ref.Decode(payload.data() + pos, payload.size() - pos, decoded,
                              pcm.size() - decoded.size(), nullptr);
        const double snr = test::SnrDb(pcm, decoded, 0, pcm.size());
        EXPECT_NEAR(snr, q + 11.0, 3.0) << q;
        // This is stricter than the tolerance above, which by itself would accept a gain of just
        // 18 - 6 = 12 dB between two qualities.
        EXPECT_GT(snr, lastSnr + 15.0) << q;
        EXPECT_GT(payload.size(), lastBytes) << q;
        lastSnr = snr;
        lastBytes = payload.size();
    }
}

struct RoundTrip {
    uint32_t rate, channels, mode;
};

class AudioWriterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Packets of uneven sizes (some shorter than one block, most not a multiple
// of the block yield) decode to one continuous signal: the kept output of
// every packet follows the previous one without a seam.
TEST_P(AudioWriterRoundTrip, PacketsDecodeToTheInput) {
    const RoundTrip p = GetParam();
    WriterPtr w = MakeWriter(p.rate, p.channels, p.mode);
    ASSERT_TRUE(w);
    const uint32_t frameBytes = 2 * p.channels;
    const uint32_t yield = AudioWriterBlockYield(w.get());
    const size_t frames = p.rate / 2;
    const std::vector<int16_t> pcm = test::MakeSine(p.rate, p.channels, frames, 1000, -6);
    AudioWriterPush(w.get(), pcm.data(), frames);
    AudioWriterFinish(w.get());

    // One decoder serves all packets, so whatever it carries from block to block also crosses the
    // packet borders.
    test::ReferenceDecoder ref;
    ASSERT_TRUE(ComputeBlockLayout(ref.Layout, p.rate, p.channels, p.mode));
    std::vector<int16_t> decoded;
    // These cover a whole number of blocks, a fraction of one, and one block plus a remainder. All
    // are built from frameBytes or the yield, so no packet splits a stereo frame.
    const uint32_t sizes[] = {3 * yield, 7 * frameBytes, yield + 100 * frameBytes, 2 * yield,
                              1234 * frameBytes};
    for (uint32_t decodedBytes : sizes) {
        std::vector<uint8_t> packet;
        const size_t written = AudioWriterPacket(w.get(), decodedBytes, packet);
        ASSERT_EQ(written, packet.size());
        ASSERT_EQ(Le32(packet.data()), decodedBytes);
        ASSERT_EQ(packet.size() % 4, 0u);
        // pos skips the size word, and missing counts 16-bit values, hence half the byte count.
        size_t pos = 4, missing = decodedBytes / 2, blocks = 0;
        while (missing > 0) {
            const size_t before = decoded.size();
            bool overrun = false;
            pos += ref.Decode(packet.data() + pos, packet.size() - pos, decoded, missing, &overrun);
            ASSERT_FALSE(overrun);
            missing -= decoded.size() - before;
            ++blocks;
        }
        // The last block may be decoded in part, but its coded bytes are consumed in full, so a
        // leftover here would mean a surplus block.
        EXPECT_EQ(pos, packet.size()) << "exactly enough blocks";
        // Rounds up: at 22050 Hz stereo, 1234 frames are 4936 bytes, and with a yield of 3840 that
        // takes two blocks.
        EXPECT_EQ(blocks, (decodedBytes + yield - 1) / yield);
    }
    // The writer's counter is in decoded PCM bytes; size words and coded data do not enter into
    // it.
    EXPECT_EQ(AudioWriterBytesWritten(w.get()), 2 * decoded.size());
    const double snr = test::SnrDb(pcm, decoded, 0, decoded.size());
    EXPECT_GE(snr, 50.0);
    // Puts the measured value into the test report, so a slow loss of quality can be seen while
    // the limit of 50 dB still holds.
    RecordProperty("SnrDb", std::to_string(snr));
}

INSTANTIATE_TEST_SUITE_P(Tracks, AudioWriterRoundTrip,
                         ::testing::Values(RoundTrip{22050, 2, 1}, RoundTrip{22050, 2, 0},
                                           RoundTrip{44100, 2, 1}, RoundTrip{48000, 1, 0},
                                           RoundTrip{8000, 1, 1}, RoundTrip{11025, 2, 0}),
                         [](const ::testing::TestParamInfo<RoundTrip> &info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. The first track becomes 22050StereoMode1.
                             const RoundTrip &p = info.param;
                             return std::to_string(p.rate) + (p.channels == 2 ? "Stereo" : "Mono") +
                                    "Mode" + std::to_string(p.mode);
                         });

// One block read field by field: mode 1 begins with two filler bits, the
// block ends at the word holding its last field, and every coefficient is
// within half a quantiser step of the writer's transform of the input.
TEST(AudioBlockEncoder, BlockFieldsMatchTheTransform) {
    for (uint32_t mode : {0u, 1u}) {
        BlockEncoder enc;
        ASSERT_TRUE(InitBlockEncoder(enc, 22050, 2, mode, 42.0f));
        const BlockLayout &L = enc.Layout;
        const std::vector<int16_t> noise = test::MakeNoise(L.BlockValues, 3000.0, 3 + mode);
        std::vector<double> values(noise.begin(), noise.end());
        std::vector<uint8_t> block;
        // EncodeBlock leaves its unquantised coefficients and the chosen band quantisers in enc;
        // the comparison below depends on both.
        EncodeBlock(enc, values.data(), block);
        ASSERT_EQ(block.size() % 4, 0u);
        if (mode == 1) {
            EXPECT_EQ(block[0] & 3, 0);
        }
        test::ReferenceBlock ref = test::ReadReferenceBlock(L, block.data(), block.size());
        EXPECT_FALSE(ref.Overrun);
        EXPECT_EQ(ref.Bytes, block.size());
        const uint32_t n = L.TransformLength;
        for (uint32_t t = 0; t < L.TransformChannels; ++t) {
            for (uint32_t j = 0; j < n; ++j) {
                const double want = enc.Coefficients[t * n + j];
                // Finds the band of coefficient j. Starts are doubled because they count pairs:
                // with starts 1, 4, 9, coefficient 9 lies between 8 and 18 and so falls in band 1.
                // The last band takes everything that remains.
                uint32_t b = 0;
                while (b + 1 < L.BandCount && j >= 2 * L.BandStarts[b + 1]) ++b;
                // The first two coefficients lie below the first band and are stored as floats, so
                // their tolerance is mostly relative. The others may be off by half a step, with
                // 0.5001 leaving room for rounding.
                const double half =
                    j < 2 ? std::fabs(want) * 1e-6 + 1e-6
                          : 0.5001 * QuantiserScale(enc.BandIndex[t * L.BandCount + b]);
                ASSERT_NEAR(ref.Coefficients[t * n + j], want, half)
                    << "mode " << mode << " j " << j;
            }
        }
    }
}

// Loud noise needs the full 15-bit width in low bands; quantisers must keep
// magnitudes in range rather than wrap, and silence codes as the minimum.
TEST(AudioBlockEncoder, ExtremeInputsStayInRange) {
    BlockEncoder enc;
    // 120 dB asks for finer steps than full-scale input permits, so the limit on magnitudes has to
    // win over the requested quality.
    ASSERT_TRUE(InitBlockEncoder(enc, 44100, 1, 1, 120.0f));
    const BlockLayout &L = enc.Layout;
    for (double amplitude : {0.0, 32767.0}) {
        std::vector<double> values(L.BlockValues);
        // 7919 leaves remainder 2 when divided by 3, so the sign is plus exactly when i is a
        // multiple of 3: a full-scale +, -, - pattern.
        for (uint32_t i = 0; i < L.BlockValues; ++i)
            values[i] = amplitude * ((i * 7919u) % 3 == 0 ? 1 : -1);
        std::vector<uint8_t> block;
        EncodeBlock(enc, values.data(), block);
        test::ReferenceDecoder ref;
        ref.Layout = L;
        std::vector<int16_t> pcm;
        bool overrun = false;
        EXPECT_EQ(ref.Decode(block.data(), block.size(), pcm, L.BlockValues, &overrun),
                  block.size());
        EXPECT_FALSE(overrun);
        // The input is cut to the length that was decoded, because a block may give back fewer
        // values than it spans.
        std::vector<int16_t> want(values.begin(), values.begin() + ptrdiff_t(pcm.size()));
        // Silence must come back exactly: SnrDb returns 200 when there is no noise at all, while a
        // single wrong value would give minus infinity.
        EXPECT_GE(test::SnrDb(want, pcm, 0, pcm.size()), amplitude == 0 ? 200.0 : 60.0);
        if (amplitude == 0) {
            EXPECT_LT(block.size(), 200u); // 58 + 8 x bands + one zero run per 512 coefficients
        }
    }
}

} // namespace
} // namespace velk
