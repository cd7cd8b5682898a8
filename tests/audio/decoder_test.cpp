// AudioDecoder creation and block decoding: layout by rate and mode, the
// block syntax (runs, band rule, signs, ignored bits), 16-bit conversion,
// the cross-fade and the reader's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_tables.h"
#include "audio/transform.h"
#include "block_builder.h"
#include "velk/movie.h"

namespace velk {
namespace {

using test::BlockBuilder;

// Checks decoder creation and block decoding on blocks whose samples can be worked out by hand.
// BlockBuilder and DcBlock make the bits, Make creates the decoder, and Decode runs one block and
// gathers its results. Because a decoder fades each later block in from the tail of the one
// before, a test creates a new decoder wherever a block must come out unmixed. The last block test
// feeds random bytes instead and checks the bounds and the fixed yield.
struct DecoderDeleter {
    void operator()(AudioDecoder *d) const { AlignedFree(d); }
};
using DecoderPtr = std::unique_ptr<AudioDecoder, DecoderDeleter>;

DecoderPtr Make(uint32_t rate, uint32_t channels, uint32_t mode) {
    DecoderPtr d(CreateAudioDecoder(rate, channels, mode));
    EXPECT_NE(d, nullptr);
    return d;
}

// BandStarts has one entry more than there are bands; the last is half the transform length.
std::vector<uint32_t> Starts(const AudioDecoder &d) {
    return std::vector<uint32_t>(d.BandStarts, d.BandStarts + d.BandCount + 1);
}

TEST(AudioDecoderLayout, BandStartsOfTheDocumentedTracks) {
    struct Case {
        uint32_t rate, channels, mode, n;
        std::vector<uint32_t> starts;
    } cases[] = {
        {22050, 2, 1, 1024, {1,  4,  9,   13,  18,  23,  29,  35,  42,  50,  58,  68,
                             79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 512}},
        {22050, 2, 0, 2048, {1,  4,   9,   13,  18,  23,  29,  35,  42,  50,  58,  68,  79,
                             92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 557, 719, 1024}},
        {8000,
         1,
         0,
         512,
         {1, 6, 12, 19, 25, 32, 40, 49, 58, 69, 81, 94, 110, 128, 148, 172, 201, 236, 256}},
    };
    // Starts count pairs of coefficients. For 8000 Hz the second is 100 * 256 / 4000 = 6, rounded
    // down. Stereo in mode 0 doubles both the length and the frequency range of the single
    // transform, so its lower starts equal those of mode 1 and further bands follow.
    for (const Case &c : cases) {
        DecoderPtr d = Make(c.rate, c.channels, c.mode);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->TransformLength, c.n);
        EXPECT_EQ(d->BandCount, c.starts.size() - 1);
        EXPECT_EQ(Starts(*d), c.starts) << c.rate << " Hz mode " << c.mode;
        EXPECT_EQ(d->TransformChannels, c.mode ? c.channels : 1u);
        EXPECT_EQ(d->FirstBlock, 1u);
        // The transforms build their tables on first use and record it here, so a new decoder must
        // start with 0.
        EXPECT_EQ(d->TransformWork[0], 0);
        EXPECT_EQ(d->DecoderFlags, c.mode);
    }
}

TEST(AudioDecoderLayout, FrameLengthAndSizesByRate) {
    struct Case {
        uint32_t rate, channels, mode, frame;
    } cases[] = {{22049, 1, 1, 512},  {22050, 1, 1, 1024}, {44099, 2, 0, 1024},
                 {44100, 2, 1, 2048}, {48000, 2, 0, 2048}, {8000, 2, 0, 512}};
    for (const Case &c : cases) {
        DecoderPtr d = Make(c.rate, c.channels, c.mode);
        ASSERT_TRUE(d);
        // Mode 0 codes the channels together in one transform, so 44099 Hz stereo with a frame of
        // 1024 has a length of 2048.
        const uint32_t n = c.mode ? c.frame : c.frame * c.channels;
        EXPECT_EQ(d->TransformLength, n) << c.rate;
        // Two bytes a sample: a mono frame of 1024 gives 2048 bytes, of which the overlap is 128
        // bytes or 64 samples.
        EXPECT_EQ(d->BlockBytes, 2 * c.frame * c.channels);
        EXPECT_EQ(d->OverlapBytes, d->BlockBytes / 16);
        EXPECT_EQ(d->OutputScale, static_cast<float>(2 / std::sqrt(static_cast<double>(n))));
    }
    DecoderPtr d = Make(22050, 1, 1);
    EXPECT_EQ(d->OutputScale, 0.0625f);
}

TEST(AudioDecoderLayout, FlagsAboveModeAreKeptAndChannelsChecked) {
    DecoderPtr d = Make(22050, 2, 0xABCD0001u);
    EXPECT_EQ(d->DecoderFlags, 0xABCD0001u);
    EXPECT_EQ(d->TransformChannels, 2u);
    EXPECT_EQ(CreateAudioDecoder(22050, 0, 0), nullptr);
    EXPECT_EQ(CreateAudioDecoder(22050, 3, 0), nullptr);
}

TEST(AudioDecoderLayout, AllocationFailureGivesNull) {
    SetAllocationHooks([](size_t) -> void * { return AllocHookFailed; }, nullptr);
    AudioDecoder *d = CreateAudioDecoder(44100, 2, 1);
    // Removed before the check so that later tests allocate normally whatever the result.
    SetAllocationHooks(nullptr, nullptr);
    EXPECT_EQ(d, nullptr);
}

TEST(AudioTables, QuantiserValues) {
    EXPECT_EQ(BandQuantiser(0), 1.0f);
    EXPECT_FLOAT_EQ(BandQuantiser(20), 21.281389f);
    EXPECT_FLOAT_EQ(BandQuantiser(71), 51808.371f);
    // The step is 0.0664 rounded to float and then widened; the power is taken in double and
    // rounded once. An exponent from the unrounded decimal could differ in the last bit.
    EXPECT_EQ(BandQuantiser(20), static_cast<float>(std::pow(10.0, 20 * 0.066399998962879181)));
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(BandQuantiserTable[i], BandQuantiser(i));
}

TEST(AudioTables, PackedFloat29) {
    struct Case {
        uint32_t mantissa, exponent;
        bool sign;
        float value;
    } cases[] = {
        {80, 23, false, 80.0f},
        {80, 23, true, -80.0f},
        {1, 0, false, 0x1p-23f},
        {0x7FFFFF, 23, false, 8388607.0f},
        {0x400000, 0, false, 0.5f},
        {0, 23, true, -0.0f},
        // Exponents past the table continue the powers of two.
        {3, 24, false, 6.0f},
        {1, 31, true, -256.0f},
        {0x7FFFFF, 31, false, 8388607.0f * 256},
    };
    for (const Case &c : cases) {
        // Exponent in bits 0 to 4, mantissa in 5 to 27, sign in 28. Mantissa 0x400000 with
        // exponent 0 is 2^22 * 2^-23 = 0.5.
        uint32_t v = c.exponent | c.mantissa << 5 | (c.sign ? 1u << 28 : 0u);
        EXPECT_EQ(DecodePackedFloat29(v), c.value) << std::hex << v;
    }
    // Minus zero compares equal to zero, so the loop above cannot see a lost sign.
    EXPECT_TRUE(std::signbit(DecodePackedFloat29(23 | 1u << 28)));
}

// 22050 Hz mono in mode 0: N = 1024, OutputScale 1/16, 23 bands, overlap of
// 64 values. A DC-only block makes every transform output R0/2 exactly.
constexpr uint32_t MonoRate = 22050;
// Must match the decoder's BandCount, since a block carries one 8-bit index for each band and a
// wrong count would shift the bits behind it.
constexpr uint32_t MonoBands = 23;

// With exponent 23 the mantissa is the value itself. Halved by the transform and scaled by 1/16,
// R0 becomes a sample of R0 / 32, so 80 gives 2.5 before rounding. Quantiser indices are present
// but have no effect, because both runs have width 0.
std::vector<uint8_t> DcBlock(uint32_t mantissa, bool negative = false) {
    BlockBuilder b;
    b.Float(mantissa, 23, negative).Float(0, 0);
    for (uint32_t i = 0; i < MonoBands; ++i) b.Bits(0, 8);
    b.Run(15, 0).Run(15, 0); // 2..513, then 514..1023 (cut at N)
    return b.Bytes();
}

// samples points into the decoder's own buffer, which the next decode overwrites, and end points
// into the block passed in.
struct Decoded {
    const int16_t *samples = nullptr;
    uint32_t bytes = 0;
    const uint8_t *end = nullptr;
};

Decoded Decode(AudioDecoder *d, const std::vector<uint8_t> &block) {
    Decoded r;
    DecodeAudioBlock(d, block.data(), block.data() + block.size(), &r.samples, &r.bytes, &r.end);
    return r;
}

TEST(AudioBlock, ConversionRoundsHalfToEvenAndClamps) {
    struct Case {
        uint32_t r0;
        bool negative;
        int16_t sample;
    } cases[] = {
        {80, false, 2},          // 2.5
        {112, false, 4},         // 3.5
        {88, false, 3},          // 2.75
        {80, true, -2},          // -2.5
        {1280013, false, 32767}, // 40000.40625
        {1280000, true, -32768}, // -40000
        {1048560, false, 32767}, // 32767.5 rounds to even, stays in range
    };
    for (const Case &c : cases) {
        DecoderPtr d = Make(MonoRate, 1, 0);
        Decoded out = Decode(d.get(), DcBlock(c.r0, c.negative));
        // The yield leaves out the 128 overlap bytes, though all 1024 samples can be read through
        // the pointer.
        ASSERT_EQ(out.bytes, 2048u - 128u);
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_EQ(out.samples[i], c.sample) << "R0=" << c.r0 << " i=" << i;
    }
}

TEST(AudioBlock, CrossFadeFloorsAndKeepsTheTail) {
    // tail value, new value: (tail (64 - i) + new i) / 64 rounded down.
    struct Case {
        uint32_t first, second;
        bool firstNegative, secondNegative;
        int tail, next;
    } cases[] = {{32, 0, true, false, -1, 0},
                 {96, 160, false, true, 3, -5},
                 {3200, 1152, false, false, 100, 36}};
    for (const Case &c : cases) {
        DecoderPtr d = Make(MonoRate, 1, 0);
        // The first block's samples have to be checked before the second decode reuses the buffer.
        Decoded first = Decode(d.get(), DcBlock(c.first, c.firstNegative));
        for (uint32_t i = 0; i < 1024; ++i)
            ASSERT_EQ(first.samples[i], c.tail) << "first block is output as decoded";
        EXPECT_EQ(d->FirstBlock, 0u);
        Decoded second = Decode(d.get(), DcBlock(c.second, c.secondNegative));
        EXPECT_EQ(second.samples, d->BlockSamples);
        for (int i = 0; i < 64; ++i) {
            // For tail -1 and next 0 at i = 1 this is -63 / 64, which the floor takes to -1 where
            // integer division would give 0.
            int expected = static_cast<int>(std::floor((c.tail * (64 - i) + c.next * i) / 64.0));
            ASSERT_EQ(second.samples[i], expected) << "i=" << i;
        }
        for (int i = 64; i < 1024; ++i) ASSERT_EQ(second.samples[i], c.next);
        // The tail is the end of the new block, beyond the faded part, ready for a third block.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(d->OverlapTail[i], c.next);
    }
}

// Coefficient values the block below must produce, by the band rule.
TEST(AudioBlock, RunsSignsAndTheBandRule) {
    DecoderPtr d = Make(MonoRate, 1, 0);
    const uint32_t n = 1024;
    BlockBuilder b;
    b.Float(0, 0).Float(0, 0);
    uint32_t index[MonoBands];
    for (uint32_t i = 0; i < MonoBands; ++i) {
        // A different index for each band makes a coefficient scaled by the wrong band's quantiser
        // visible.
        index[i] = 3 * i + 1;
        b.Bits(index[i], 8);
    }
    std::vector<float> expected(n, 0.0f);
    auto q = [&](uint32_t band) { return BandQuantiser(index[band]); };
    // 2..9, width 3: enters band 0 at 2 and band 1 at 8. Zero magnitudes
    // carry no sign bit.
    b.Run(-1, 3);
    const int values[8] = {5, -3, 0, 7, -1, 0, 2, -6};
    for (int j = 0; j < 8; ++j) {
        int v = values[j];
        b.Bits(static_cast<uint32_t>(std::abs(v)), 3);
        if (v) b.Bits(v < 0, 1);
        // Band 1 starts at pair 4, which is coefficient 8, so j = 6 and 7 already use its
        // quantiser.
        float x = static_cast<float>(std::abs(v)) * q(j + 2 < 8 ? 0 : 1);
        expected[j + 2] = v < 0 ? -x : x;
    }
    // 10..33 zero: passes the starts of bands 2 (18) and 3 (26).
    b.Run(1, 0);
    // 34..41, width 4: 34 and 35 lie in band 3, band 4 starts at 36.
    b.Run(-1, 4);
    for (uint32_t j = 34; j < 42; ++j) {
        // Gives 4 to 11, which fit in 4 bits and include no zero, so a sign bit always follows.
        uint32_t v = j - 30;
        b.Bits(v, 4).Bits(j & 1, 1);
        float x = static_cast<float>(v) * q(j < 36 ? 3 : 4);
        expected[j] = (j & 1) ? -x : x;
    }
    b.Run(15, 0).Run(15, 0); // 42..553, 554..1023 (cut at N)
    std::vector<uint8_t> bytes = b.Bytes();
    Decoded out = Decode(d.get(), bytes);
    EXPECT_EQ(out.end, bytes.data() + bytes.size());

    // Own work and table arrays keep the expected transform apart from the decoder's state; the
    // transform works in place on expected.
    std::vector<int32_t> work(TransformWorkEntries(n), 0);
    std::vector<float> table(RealDftTableFloats(n));
    InverseRealDft(n, expected.data(), work.data(), table.data());
    for (uint32_t i = 0; i < n; ++i) {
        double v = std::clamp(static_cast<double>(expected[i]) * 0.0625, -32768.0, 32767.0);
        ASSERT_EQ(out.samples[i], static_cast<int16_t>(std::nearbyint(v))) << "i=" << i;
    }
}

TEST(AudioBlock, BlockEndsAtItsLastFetchedWord) {
    // 242 header bits + runs of 5 + 5 + 9 x 4 bits = 288 bits: exactly nine
    // words; the reader must not fetch a tenth.
    BlockBuilder exact;
    exact.Float(0, 0).Float(0, 0);
    for (uint32_t i = 0; i < MonoBands; ++i) exact.Bits(0, 8);
    exact.Run(-1, 0).Run(-1, 0).Run(14, 0).Run(14, 0).Run(14, 0).Run(15, 0);
    ASSERT_EQ(exact.BitCount(), 288u);
    // Two blocks back to back at an odd address: the second starts where
    // the first ends.
    std::vector<uint8_t> exactBytes = exact.Bytes();
    std::vector<uint8_t> dc = DcBlock(80);
    std::vector<uint8_t> packet(1);
    packet.insert(packet.end(), exactBytes.begin(), exactBytes.end());
    packet.insert(packet.end(), dc.begin(), dc.end());
    DecoderPtr d = Make(MonoRate, 1, 0);
    const uint8_t *end = nullptr;
    DecodeAudioBlock(d.get(), packet.data() + 1, packet.data() + packet.size(), nullptr, nullptr,
                     &end);
    EXPECT_EQ(end, packet.data() + 1 + 36);
    const int16_t *samples = nullptr;
    uint32_t bytes = 0;
    DecodeAudioBlock(d.get(), end, packet.data() + packet.size(), &samples, &bytes, &end);
    EXPECT_EQ(end, packet.data() + packet.size());
    EXPECT_EQ(bytes, 1920u);
    // The last sample lies behind the cross-fade, so it shows the second block alone: 80 / 32 =
    // 2.5, rounded to the even 2.
    EXPECT_EQ(samples[1023], 2);
}

TEST(AudioBlock, ModeOneSkipsTwoBitsAndInterleavesChannels) {
    // 22050 Hz stereo, mode 1: one DCT of 1024 per channel, scale 1/16.
    DecoderPtr d = Make(22050, 2, 1);
    BlockBuilder b;
    // Both bits are set so that a decoder reading them as part of the first float would produce
    // wrong samples.
    b.Bits(3, 2); // ignored
    for (int channel = 0; channel < 2; ++channel) {
        // Left: x[0] = 16000, all outputs 16000. Right: x[1] = 16000,
        // outputs 16000 cos(pi (k + 1/2) / N).
        if (channel == 0)
            b.Float(16000, 23).Float(0, 0);
        else
            b.Float(0, 0).Float(16000, 23);
        for (uint32_t i = 0; i < MonoBands; ++i) b.Bits(0, 8);
        b.Run(15, 0).Run(15, 0);
    }
    std::vector<uint8_t> bytes = b.Bytes();
    Decoded out = Decode(d.get(), bytes);
    EXPECT_EQ(out.end, bytes.data() + bytes.size());
    EXPECT_EQ(out.bytes, 4096u - 256u);
    for (uint32_t k = 0; k < 1024; ++k) {
        // 16000 / 16 = 1000; left values are at even positions, and the tolerance of 1 allows for
        // rounding in the transform.
        ASSERT_NEAR(out.samples[2 * k], 1000, 1) << k;
        ASSERT_NEAR(out.samples[2 * k + 1], 1000 * std::cos(M_PI * (k + 0.5) / 1024), 1) << k;
    }
}

TEST(AudioBlock, ModeZeroStereoOutputsAreAlreadyInterleaved) {
    // 8000 Hz stereo, mode 0: one real DFT of 1024 over both channels.
    DecoderPtr d = Make(8000, 2, 0);
    ASSERT_EQ(d->TransformLength, 1024u);
    BlockBuilder b;
    b.Float(0, 0).Float(8000, 23); // Nyquist: +-4000 alternating -> +-250
    for (uint32_t i = 0; i < d->BandCount; ++i) b.Bits(0, 8);
    b.Run(15, 0).Run(15, 0);
    Decoded out = Decode(d.get(), b.Bytes());
    // The alternation falls on the channels: even positions are left at 250, odd ones right at
    // -250, with no interleaving step.
    for (uint32_t j = 0; j < 1024; ++j) ASSERT_EQ(out.samples[j], (j & 1) ? -250 : 250) << j;
}

// Damaged and truncated data: the reader stays inside [block, packetEnd)
// (checked under ASan with exactly sized heap buffers), bits past the end
// read as zero and every call reports the fixed yield.
TEST(AudioBlock, HostileInputStaysInBounds) {
    struct Config {
        uint32_t rate, channels, mode;
    } configs[] = {{8000, 1, 0}, {22050, 2, 1}, {44100, 2, 0}, {48000, 2, 1}, {11025, 2, 0}};
    std::mt19937 rng(1234);
    for (const Config &c : configs) {
        DecoderPtr d = Make(c.rate, c.channels, c.mode);
        // One decoder serves all trials of a layout, so damaged blocks also pass through the
        // cross-fade.
        for (int trial = 0; trial < 60; ++trial) {
            size_t size = rng() % 700;
            std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
            for (size_t i = 0; i < size; ++i)
                data[i] = static_cast<uint8_t>(rng() >> (trial & 1 ? 0 : 3));
            const uint8_t *end = nullptr;
            uint32_t bytes = 0;
            const int16_t *samples = nullptr;
            DecodeAudioBlock(d.get(), data.get(), data.get() + size, &samples, &bytes, &end);
            ASSERT_EQ(bytes, d->BlockBytes - d->OverlapBytes);
            ASSERT_EQ(samples, d->BlockSamples);
            // Whole 32-bit words are consumed, and the header alone needs at least one, even when
            // the packet is empty.
            ASSERT_GE(end, data.get() + 4);
            ASSERT_EQ((end - data.get()) % 4, 0);
        }
    }
    // Past the end everything is zero: a block with no bytes is silence.
    DecoderPtr d = Make(MonoRate, 1, 0);
    // Non-zero on purpose: block and end are the same address, and if this byte were read it could
    // show in the samples.
    uint8_t nothing = 0xFF;
    const int16_t *samples = nullptr;
    DecodeAudioBlock(d.get(), &nothing, &nothing, &samples, nullptr, nullptr);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(samples[i], 0);
}

} // namespace
} // namespace velk
