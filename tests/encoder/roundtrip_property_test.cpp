// Property: for any block description, loosely drawn so that some are not
// expressible, the writer either refuses it or produces a packet the
// decoder turns into exactly the pixels and block map the writer predicts.
#include "encoder/bitstream/frame_builder.h"
#include "encoder/bitstream/plane_writer.h"
#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace bs = velk::bitstream;

namespace {

// Mostly expressible; one block in twelve draws its fields from ranges that
// include what the syntax cannot carry.
bs::BlockDesc LooseBlock(std::mt19937 &rng) {
    // A single inexpressible block is enough to refuse a frame, so risky ones have to stay rare: a
    // frame of 24 blocks has none with probability (11/12)^24, about 12 percent.
    const bool risky = rng() % 12 == 0;
    bs::BlockDesc b;
    static const uint8_t common[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 1};
    // Type 1 stands last in the table so that the smaller modulus leaves it out: only risky blocks
    // draw it.
    b.Type = common[rng() % (risky ? 10 : 9)];
    b.SubType = uint8_t(!risky ? "\x03\x05\x06\x08\x09\x00\x02"[rng() % 7] : rng() % 16);
    auto offset = [&] {
        // Risky offsets run from -16 to 16; the others are 0 about two times in three, else -1 or
        // 1.
        return int8_t(risky ? int(rng() % 33) - 16 : rng() % 2 ? int(rng() % 3) - 1 : 0);
    };
    b.Dx = offset();
    b.Dy = offset();
    b.Colour0 = uint8_t(rng());
    b.Colour1 = uint8_t(rng());
    b.Scan = uint8_t(rng() % 16);
    b.Quant = uint8_t(rng() % 16);
    for (uint8_t &m : b.Masks) m = uint8_t(rng());
    const uint32_t colours = 1 + rng() % 4;
    // Five in six pixels come from at most four values, 0, 60, 120 and 180; the rest are any byte.
    for (uint8_t &p : b.Pixels) p = uint8_t(rng() % 6 ? rng() % colours * 60 : rng());
    if (rng() % 3 == 0) { // explicit runs; risky ones may stop short or overrun
        uint32_t covered = 0;
        // The runs may end at 63, leaving the last pixel without one, as well as at 64. Each
        // covers at least one pixel, so there are at most 63.
        while (covered < 63) {
            uint32_t length = 1 + rng() % 16;
            // With 60 covered, a drawn length of 9 is cut to 4; a risky block keeps it and covers
            // 69. The byte stored is the length less one.
            if (!risky && covered + length > 64) length = 64 - covered;
            b.Runs[b.RunCount++] = uint8_t((rng() % 2 ? bs::RunSame : 0) | (length - 1));
            covered += length;
        }
        // Covering 63 pixels takes at least four runs of up to 16, so there is always one to drop.
        if (risky && rng() % 2) --b.RunCount;
    }
    b.Coefficients[0] = int16_t(risky ? int(rng()) : int(rng() % 1024));
    // Positions may repeat, so count is only an upper limit. Position 0 is left to the line above,
    // which stays within 0 to 1023 unless the block is risky.
    for (int n = 0, count = int(rng() % 10); n < count; ++n)
        b.Coefficients[1 + rng() % 63] =
            int16_t(risky && rng() % 2 ? int(rng()) : int(rng() % 129) - 64);
    for (int n = 0, count = int(rng() % (risky ? 64 : 30)); n < count; ++n)
        b.Corrections[rng() % 64] = int8_t(risky ? int(rng()) : int(rng() % 7) - 3);
    return b;
}

} // namespace

TEST(RoundTripPropertyTest, WrittenFramesDecodeAsPredictedOrAreRefused) {
    std::mt19937 rng(77);
    int written = 0, refused = 0;
    for (int movie = 0; movie < 60; ++movie) {
        bs::VideoFormat f;
        f.Width = 1 + rng() % 48;
        f.Height = 1 + rng() % 40;
        f.Revision = "fghi"[rng() % 4];
        f.Alpha = rng() % 3 == 0;
        f.Grayscale = rng() % 4 == 0;
        std::vector<uint8_t> planes[2], alpha[2];
        // Random starting pictures make a block copied from the wrong place, or not written, show
        // up as a difference.
        for (int i = 0; i < 2; ++i) {
            planes[i].resize(f.FramePlanesSize());
            alpha[i].resize(f.AlphaPlaneSize());
            for (uint8_t &v : planes[i]) v = uint8_t(rng());
            for (uint8_t &v : alpha[i]) v = uint8_t(rng());
        }
        std::vector<uint8_t> bundles[9];
        uint8_t *pointers[9];
        for (int k = 0; k < 9; ++k) {
            bundles[k].resize(velk::BundleBufferBytes(velk::BundleKind(k), f.LumaPitch()));
            pointers[k] = bundles[k].data();
        }
        const uint32_t openFlags = WantAlpha | (f.PreI() ? uint32_t(RevisionPreI) : 0u) |
                                   (f.Grayscale ? uint32_t(Grayscale) : 0u);
        const uint32_t headerFlags =
            (f.Alpha ? HeaderFlagAlpha : 0u) | (f.Grayscale ? HeaderFlagGrayscale : 0u);
        // Index of the buffer decoded into; 1 - to is the previous picture. The roles change only
        // after a written frame.
        int to = 0;
        for (int n = 0; n < 8; ++n) {
            bs::FrameDesc frame = bs::MakeFrame(f);
            for (bs::PlaneDesc &plane : frame.Planes)
                for (bs::BlockDesc &b : plane.Blocks) b = LooseBlock(rng);
            std::vector<uint8_t> packet;
            const char *error = nullptr;
            // A refusal must come with a reason. It leaves the pictures and their roles alone, so
            // the next frame is built against the same previous picture.
            if (!bs::BuildVideoPacket(f, frame, packet, &error)) {
                ASSERT_NE(error, nullptr);
                ++refused;
                continue;
            }
            ++written;
            // The prediction works on a copy of the target taken before the decoder writes to it,
            // so bytes neither touches compare equal.
            std::vector<uint8_t> expected = planes[to], expectedAlpha = alpha[to];
            bs::ExpectedFrame(f, frame, planes[1 - to].data(), expected.data(),
                              alpha[1 - to].data(), expectedAlpha.data());
            std::vector<uint8_t> map(size_t(f.LumaPitch() / 16) * (f.LumaRows() / 16), 0);
            std::vector<uint8_t> expectedMap = map;
            bs::ExpectedBlockMap(f, frame, true, expectedMap.data());
            // Four zero bytes give reads past the packet's end defined memory; PacketSize leaves
            // them out.
            packet.resize(packet.size() + 4, 0);
            velk::DecodeVideoFrame({.LumaPitch = f.LumaPitch(),
                                    .LumaRows = f.LumaRows(),
                                    .Width = f.Width,
                                    .Height = f.Height,
                                    .NewPlanes = planes[to].data(),
                                    .PreviousPlanes = planes[1 - to].data(),
                                    .NewAlpha = alpha[to].data(),
                                    .PreviousAlpha = alpha[1 - to].data(),
                                    .BlockMap = map.data(),
                                    .Packet = packet.data(),
                                    .PacketSize = uint32_t(packet.size() - 4),
                                    .BundleBuffers = pointers,
                                    .OpenFlags = openFlags,
                                    .HeaderFlags = headerFlags});
            // Ends the test at the first difference, since later frames may copy from this picture
            // and would differ as a result.
            ASSERT_TRUE(planes[to] == expected) << "movie " << movie << " frame " << n;
            ASSERT_TRUE(alpha[to] == expectedAlpha) << "movie " << movie << " frame " << n;
            ASSERT_EQ(map, expectedMap) << "movie " << movie << " frame " << n;
            to = 1 - to;
        }
    }
    // Both outcomes must really occur for the property to say anything.
    EXPECT_GT(written, 60);
    EXPECT_GT(refused, 60);
}

// Bands build their rows in any order, on any thread: a plane written in
// steps, over even row ranges taken out of order, is WritePlane's stream bit
// for bit, and fails where it fails.
TEST(RoundTripPropertyTest, PlanesWrittenInRowRangesMatchWholePlanes) {
    std::mt19937 rng(91);
    int compared = 0, refused = 0;
    for (int n = 0; n < 200; ++n) {
        bs::VideoFormat f;
        f.Width = 8 + rng() % 56;
        f.Height = 8 + rng() % 56;
        bs::FrameDesc frame = bs::MakeFrame(f);
        bs::PlaneDesc &plane = frame.Planes[bs::PlaneLuma];
        for (bs::BlockDesc &b : plane.Blocks) b = LooseBlock(rng);
        const bs::PlaneContext context = bs::PlaneContextFor(f, bs::PlaneLuma);
        bs::BitWriter whole, steps;
        const char *wholeError = nullptr, *stepsError = nullptr;
        const bool wholeOk = bs::WritePlane(plane, context, whole, &wholeError);
        bs::PlaneWriter writer;
        // Start must succeed even for planes that end up refused: the refusals compared below come
        // from Plan or Finish.
        ASSERT_TRUE(writer.Start(plane, context, &stepsError));
        // Each step over its own ranges (building in even rows), in any order.
        auto inRanges = [&](uint32_t step, auto &&run) {
            std::vector<uint32_t> starts;
            for (uint32_t r = 0; r < plane.Rows(); r += step * (1 + rng() % 3)) starts.push_back(r);
            std::vector<uint32_t> order(starts.size());
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            // A range ends at the next start in row order, not at the next one run, so each row is
            // covered once. With 8 rows, starts 0, 4 and 6 give [0,4), [4,6) and [6,8).
            for (uint32_t i : order)
                run(starts[i], i + 1 < starts.size() ? starts[i + 1] : plane.Rows());
        };
        inRanges(2, [&](uint32_t a, uint32_t b) { writer.BuildRows(a, b); });
        bool stepsOk = writer.Plan(&stepsError);
        if (stepsOk) {
            // Only the ranges within a step are shuffled. The steps keep their order: all rows are
            // counted before the trees are chosen, and the trees are chosen before any row is
            // written.
            inRanges(1, [&](uint32_t a, uint32_t b) { writer.CountRows(a, b); });
            writer.ChooseTrees();
            inRanges(1, [&](uint32_t a, uint32_t b) { writer.WriteRows(a, b); });
            stepsOk = writer.Finish(steps, &stepsError);
        }
        ASSERT_EQ(wholeOk, stepsOk) << "plane " << n;
        if (!wholeOk) {
            // Compares the text, not the pointers: both ways must give the same reason.
            EXPECT_STREQ(wholeError, stepsError) << "plane " << n;
            ++refused;
            continue;
        }
        ASSERT_EQ(whole.Finish(), steps.Finish()) << "plane " << n;
        ++compared;
    }
    EXPECT_GT(compared, 60) << refused << " refused";
    EXPECT_GT(refused, 5) << compared << " compared";
}
