// The encoder's reconstruction must be exactly what the decoder makes of its
// packets, for every header variant; key frames must not predict.
#include "encode_decoder_model.h"
#include "encoder/encoder.h"
#include "encoder/input/test_pattern.h"
#include "encoder/video/frame_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velk {
namespace {

// Codes generated pictures with FrameCoder, feeds the packets in order to ModelDecoder and
// compares its planes with the coder's reconstruction. The coder is driven in two ways:
// EncodeFrame returns a frame's packet at once, while StartFrame, Lookahead, WaitDecided and
// TakePacket let one frame be decided as the last one's packet is written. Both must give the same
// bytes at each tested thread count. Either way, Commit follows a decided frame before the next
// one starts. Other tests read the block statistics to see which types were tried or won, and
// measure PSNR against the source.
struct RoundTripCase {
    const char *Name;
    char Revision;
    bool Alpha, Gray;
    uint32_t Width, Height;
    int Effort;
    int Quality;
};

class EncodeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncodeRoundTrip, DecoderReproducesReconstruction) {
    const RoundTripCase &c = GetParam();
    bitstream::VideoFormat format;
    format.Width = c.Width;
    format.Height = c.Height;
    format.Revision = c.Revision;
    format.Alpha = c.Alpha;
    format.Grayscale = c.Gray;
    FrameCoderOptions options;
    options.Effort = c.Effort;
    options.Threads = 3;
    FrameCoder coder(format, options);
    test::ModelDecoder decoder(format);
    int level;
    float lambda;
    QualityToLevel(c.Quality, &level, &lambda);
    Picture picture, alpha;
    picture.Resize(c.Width, c.Height);
    alpha.Resize(c.Width, c.Height);
    for (uint32_t f = 0; f < 7; ++f) {
        RenderTestPattern(f, picture);
        RenderTestAlpha(f, alpha);
        // The pattern is drawn in colour, so grey formats get neutral chroma instead.
        if (c.Gray) {
            std::fill(picture.U.begin(), picture.U.end(), 128);
            std::fill(picture.V.begin(), picture.V.end(), 128);
        }
        // Frame 4 is a key frame with earlier frames behind it, so prediction wrongly left on
        // would have something to use; at frame 0 there is no history yet.
        const bool key = f == 0 || f == 4;
        std::vector<uint8_t> packet;
        FrameStats stats;
        const char *error = nullptr;
        ASSERT_TRUE(coder.EncodeFrame(picture, &alpha, key, level, lambda, packet, &stats, &error))
            << (error ? error : "");
        coder.Commit();
        if (key) {
            // The numbers index the same order as the names in
            // EveryBlockTypeIsUsedAcrossQualities: unchanged, motion, residue and inter.
            for (int t : {0, 2, 4, 7})
                EXPECT_EQ(stats.Blocks.Types[t], 0u)
                    << "key frame " << f << " uses predicting type " << t;
        }
        const uint8_t *decoded = decoder.Decode(packet, key);
        const std::string diff = test::CompareFrames(format, coder.Reconstruction(), decoded,
                                                     coder.AlphaReconstruction(), decoder.Alpha());
        // Stops at the first difference, since later frames may predict from this one and would
        // only repeat it.
        ASSERT_EQ(diff, "") << "frame " << f;
    }
}

// The sizes matter too: 53x37 is no multiple of 8 either way, and 328 is 41 blocks of 8, an odd
// number.
const RoundTripCase Cases[] = {
    {"rev_i", 'i', false, false, 96, 64, 1, 70},
    {"rev_h", 'h', false, false, 96, 64, 1, 70},
    {"rev_g", 'g', false, false, 96, 64, 1, 70},
    {"rev_f_alpha", 'f', true, false, 96, 64, 0, 50},
    {"rev_i_alpha", 'i', true, false, 80, 48, 1, 85},
    {"gray", 'i', false, true, 64, 64, 1, 70},
    {"gray_alpha_h", 'h', true, true, 64, 48, 2, 60},
    {"odd_size", 'i', false, false, 53, 37, 1, 70},
    {"width_328", 'i', false, false, 328, 40, 0, 40},
    {"slow_high_quality", 'i', false, false, 64, 48, 2, 95},
    {"low_quality", 'i', false, false, 64, 48, 1, 5},
};

// The case's Name becomes the test's suffix, so two cases may not share one.
INSTANTIATE_TEST_SUITE_P(Formats, EncodeRoundTrip, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(EncodeDecisions, RowsOfRawBlocksStayWithinOneColourBatch) {
    // 512 raw blocks would need 32768 colours in one batch, one more than the
    // 15-bit count can say: the encoder codes a few blocks without colours.
    bitstream::VideoFormat format;
    // 4096 / 8 = 512 blocks in a single row, each of 64 pixels: 32768 colours if all were raw.
    format.Width = 4096;
    format.Height = 8;
    format.Grayscale = true;
    FrameCoder coder(format, FrameCoderOptions{});
    test::ModelDecoder decoder(format);
    Picture picture;
    picture.Resize(format.Width, format.Height);
    std::mt19937 rng(11);
    for (uint8_t &v : picture.Y) v = uint8_t(rng());
    std::vector<uint8_t> packet;
    FrameStats stats;
    const char *error = nullptr;
    // With lambda at 0.01 bits cost next to nothing, so noise drives nearly every block to raw and
    // the batch limit is reached.
    ASSERT_TRUE(coder.EncodeFrame(picture, nullptr, true, 0, 0.01f, packet, &stats, &error))
        << (error ? error : "");
    // 511 raw blocks hold 32704 colours and fit in 15 bits, so few blocks need to give way; those
    // that do must show up as intra.
    EXPECT_GT(stats.Blocks.Types[bitstream::BlockRaw], 500u);
    EXPECT_GT(stats.Blocks.Types[bitstream::BlockIntra], 0u);
    EXPECT_EQ(test::CompareFrames(format, coder.Reconstruction(), decoder.Decode(packet, true),
                                  nullptr, nullptr),
              "");
}

// Test pattern frames, each decided while the last one's packet is written
// and (but every seventh) the next one is prepared, as velkenc does (a key
// frame every keyEvery); the packets in order.
std::vector<uint8_t> CodeOverlapped(FrameCoder &coder, const bitstream::VideoFormat &format,
                                    uint32_t frames, uint32_t keyEvery) {
    Picture picture, next;
    picture.Resize(format.Width, format.Height);
    next.Resize(format.Width, format.Height);
    RenderTestPattern(0, picture);
    std::vector<uint8_t> all, packet;
    for (uint32_t f = 0; f < frames; ++f) {
        // Starts frame f before the packet of f - 1 is taken, which makes the two overlap. Four
        // frames run as start 0, start 1, take 0, start 2, take 1, start 3, take 2, and take 3
        // after the loop.
        coder.StartFrame(picture, nullptr, f % keyEvery == 0, 6, 20.0f);
        if (f > 0) {
            // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
            // this function returns one.
            EXPECT_TRUE(coder.TakePacket(packet, nullptr));
            all.insert(all.end(), packet.begin(), packet.end());
        }
        RenderTestPattern(f + 1, next);
        // Without this call the next StartFrame gets a picture that was not prepared, as for
        // frames 4, 11 and 18; the output must not change.
        if (f % 7 != 3) coder.Lookahead(next);
        coder.WaitDecided(nullptr);
        coder.Commit();
        // The swap also keeps frame f's pixels intact while its packet is written: they are
        // overwritten only in the next round, after TakePacket has returned that packet.
        std::swap(picture, next);
    }
    EXPECT_TRUE(coder.TakePacket(packet, nullptr));
    all.insert(all.end(), packet.begin(), packet.end());
    return all;
}

TEST(EncodeThreads, OutputDoesNotDependOnTheThreadCount) {
    bitstream::VideoFormat format;
    format.Width = 120;
    format.Height = 100;
    std::vector<uint8_t> reference;
    for (uint32_t threads : {1u, 2u, 5u}) {
        FrameCoderOptions options;
        options.Threads = threads;
        FrameCoder coder(format, options);
        Picture picture;
        picture.Resize(format.Width, format.Height);
        std::vector<uint8_t> all, packet;
        for (uint32_t f = 0; f < 4; ++f) {
            RenderTestPattern(f, picture);
            ASSERT_TRUE(
                coder.EncodeFrame(picture, nullptr, f == 0, 6, 20.0f, packet, nullptr, nullptr));
            coder.Commit();
            all.insert(all.end(), packet.begin(), packet.end());
        }
        // The one-thread run comes first and sets the bytes that the other runs must match.
        if (reference.empty())
            reference = all;
        else
            EXPECT_EQ(all, reference) << threads << " threads";
        // A new coder, since the first already holds the history of four frames. A key frame every
        // 4 of 4 frames means frame 0 alone, as in the loop above.
        FrameCoder overlapped(format, options);
        EXPECT_EQ(CodeOverlapped(overlapped, format, 4, 4), reference)
            << threads << " threads, overlapped";
    }
}

TEST(EncodeThreads, ManySmallFramesOverlappedMatchOneThread) {
    // Tiny planes finish their bands within microseconds of being queued,
    // so one frame's last tasks are still leaving as the next one starts.
    bitstream::VideoFormat format;
    format.Width = 64;
    format.Height = 48;
    auto code = [&](uint32_t threads) {
        FrameCoderOptions options;
        options.Threads = threads;
        options.Effort = 0;
        FrameCoder coder(format, options);
        return CodeOverlapped(coder, format, 200, 50);
    };
    // 200 frames with a key frame every 50 give many handovers from one frame to the next, and
    // four key frames among them.
    const std::vector<uint8_t> reference = code(1);
    EXPECT_EQ(code(8), reference);
    EXPECT_EQ(code(3), reference);
}

TEST(EncodeThreads, CoderDestroyedWhileItsLastPacketIsWritten) {
    // As when a run stops on a read error: the packet's last tasks must not
    // outlive the coder's queue.
    bitstream::VideoFormat format;
    format.Width = 64;
    format.Height = 48;
    Picture picture;
    picture.Resize(format.Width, format.Height);
    RenderTestPattern(0, picture);
    for (int round = 0; round < 100; ++round) {
        FrameCoderOptions options;
        options.Threads = 8;
        FrameCoder coder(format, options);
        // Neither Commit nor TakePacket follows, so the coder is destroyed at the end of each
        // round with its packet untaken. Nothing is asserted: the test passes if all 100 rounds
        // end without a crash or a hang. The picture is declared outside the loop and outlives
        // each coder.
        coder.StartFrame(picture, nullptr, true, 6, 20.0f);
        coder.WaitDecided(nullptr);
    }
}

// Runs never win on noise, so after a few such frames only the sample
// blocks try them; once drawn content comes, the next frame tries them on
// every block again.
TEST(EncodeDecisions, RareTypesComeBackWhenTheyWinAgain) {
    bitstream::VideoFormat format;
    format.Width = 256;
    format.Height = 256;
    format.Grayscale = true;
    FrameCoder coder(format, FrameCoderOptions{});
    test::ModelDecoder decoder(format);
    Picture picture;
    picture.Resize(format.Width, format.Height);
    std::mt19937 rng(5);
    uint64_t runs[6] = {}, samples[6] = {};
    for (uint32_t f = 0; f < 6; ++f) {
        if (f < 4) {
            for (uint8_t &v : picture.Y) v = uint8_t(rng());
        } else {
            // Three bands of new colours in every block: three runs each.
            for (uint32_t by = 0; by < format.Height / 8; ++by)
                for (uint32_t bx = 0; bx < format.Width / 8; ++bx) {
                    // Colours are drawn anew for each block and frame, so neither a neighbour nor
                    // the previous frame is likely to predict them.
                    const uint8_t colours[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
                    for (uint32_t y = 0; y < 8; ++y)
                        for (uint32_t x = 0; x < 8; ++x)
                            picture.Y[(by * 8 + y) * format.Width + bx * 8 + x] =
                                colours[y < 3   ? 0
                                        : y < 6 ? 1
                                                : 2];
                }
        }
        std::vector<uint8_t> packet;
        FrameStats stats;
        ASSERT_TRUE(coder.EncodeFrame(picture, nullptr, f == 0, 6, 20.0f, packet, &stats, nullptr));
        coder.Commit();
        ASSERT_EQ(test::CompareFrames(format, coder.Reconstruction(),
                                      decoder.Decode(packet, f == 0), nullptr, nullptr),
                  "")
            << "frame " << f;
        runs[f] = stats.Blocks.Types[bitstream::BlockRun];
        samples[f] = stats.Blocks.Samples;
    }
    // 32 x 32 = 1024 blocks: frame 4 must sample exactly 128 of them, and frame 5 must code more
    // than 768 as runs.
    const uint64_t blocks = (format.Width / 8) * (format.Height / 8);
    // Frame 4 is the first with bands, but whether it tries runs everywhere was settled by the
    // noise before it.
    EXPECT_EQ(samples[4], blocks / 8);
    EXPECT_GT(runs[4], 0u);             // the samples still try them
    EXPECT_LE(runs[4], samples[4]);     // and only they
    EXPECT_GT(runs[5], 3 * blocks / 4); // every block again
}

// Codes a clip with a mix of content and returns the summed block statistics.
BlockTypeStats CodeMixedClip(int quality, double *psnr) {
    bitstream::VideoFormat format;
    format.Width = 160;
    format.Height = 128;
    FrameCoder coder(format, FrameCoderOptions{});
    test::ModelDecoder decoder(format);
    int level;
    float lambda;
    QualityToLevel(quality, &level, &lambda);
    Picture picture;
    picture.Resize(format.Width, format.Height);
    // The fixed seed gives every quality the same noise, so their PSNR values can be compared.
    std::mt19937 rng(7);
    BlockTypeStats total;
    double se = 0;
    uint64_t n = 0;
    for (uint32_t f = 0; f < 8; ++f) {
        RenderTestPattern(f, picture);
        // Noise in one corner: only raw or fine transform coding holds it.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                picture.Y[y * format.Width + format.Width - 16 + x] = uint8_t(rng());
        // Noise in 2x2 squares: a half-resolution raw area codes it exactly.
        for (uint32_t y = 0; y < 16; y += 2)
            for (uint32_t x = 0; x < 16; x += 2) {
                const uint8_t v = uint8_t(rng());
                // d / 2 is the row and d % 2 the column inside the square: 0 to 3 visit (0,0),
                // (0,1), (1,0) and (1,1).
                for (uint32_t d = 0; d < 4; ++d)
                    picture.Y[(format.Height - 16 + y + d / 2) * format.Width + x + d % 2] = v;
            }
        std::vector<uint8_t> packet;
        FrameStats stats;
        EXPECT_TRUE(
            coder.EncodeFrame(picture, nullptr, f == 0, level, lambda, packet, &stats, nullptr));
        coder.Commit();
        total.Add(stats.Blocks);
        const uint8_t *decoded = decoder.Decode(packet, f == 0);
        EXPECT_EQ(test::CompareFrames(format, coder.Reconstruction(), decoded, nullptr, nullptr),
                  "");
        for (uint32_t y = 0; y < format.Height; ++y)
            for (uint32_t x = 0; x < format.Width; ++x) {
                // Measures the decoder's luma against the source. The two have different row
                // strides: LumaPitch() for the decoded plane, Width for the picture.
                const int d =
                    int(decoded[y * format.LumaPitch() + x]) - int(picture.Y[y * format.Width + x]);
                // Errors are pooled over all eight frames before the logarithm, so the result is
                // not a mean of per-frame values.
                se += d * d;
                ++n;
            }
    }
    *psnr = 10 * std::log10(255.0 * 255.0 / (se / double(n)));
    return total;
}

TEST(EncodeDecisions, EveryBlockTypeIsUsedAcrossQualities) {
    BlockTypeStats total;
    // A type need not win at each quality; the counts are summed, and one use anywhere in the four
    // clips is enough.
    for (int q : {10, 50, 80, 100}) {
        double psnr;
        total.Add(CodeMixedClip(q, &psnr));
    }
    static const char *const names[10] = {"unchanged", "scaled", "motion", "run",     "residue",
                                          "intra",     "fill",   "inter",  "pattern", "raw"};
    for (int t = 0; t < 10; ++t) EXPECT_GT(total.Types[t], 0u) << names[t];
    for (int s : {3, 5, 6, 8, 9}) EXPECT_GT(total.ScaledSubTypes[s], 0u) << "scaled " << names[s];
}

TEST(EncodeDecisions, QualityRaisesPsnr) {
    double low, mid, high;
    CodeMixedClip(20, &low);
    CodeMixedClip(70, &mid);
    CodeMixedClip(95, &high);
    EXPECT_GT(mid, low);
    EXPECT_GT(high, mid);
    // 30 dB is a mean squared error of about 65, and 38 dB one of about 10.
    EXPECT_GT(mid, 30.0);
    EXPECT_GT(high, 38.0);
}

} // namespace
} // namespace velk
