// Writer-built frames decode to exactly the pixels and block map the
// description implies: every block type and scaled sub-type, every plane
// layout (revisions, alpha, grayscale), odd sizes, and random sequences of
// predicted frames.
#include <gtest/gtest.h>

#include <cstring>

#include "base/cpu.h"
#include "frame_harness.h"
#include "video/decode_plane.h"

namespace velk {
namespace {

namespace bs = velk::bitstream;
using test::DecoderBuffers;

// The defaults describe a revision 'i' stream in colour without alpha, so a test names just the
// properties it varies.
bs::VideoFormat Format(uint32_t w, uint32_t h, char revision = 'i', bool alpha = false,
                       bool grayscale = false) {
    bs::VideoFormat f;
    f.Width = w;
    f.Height = h;
    f.Revision = revision;
    f.Alpha = alpha;
    f.Grayscale = grayscale;
    return f;
}

// Decodes `frame` into buffer `to` from the other one and compares with
// the writer's expectation and block map.
void CheckFrame(const bs::VideoFormat &f, const bs::FrameDesc &frame, bool wantAlpha,
                DecoderBuffers &buffers, int to, const char *what) {
    // A fatal assertion here leaves CheckFrame but not the test that called it. A caller whose
    // next step depends on this frame has to check HasFatalFailure itself.
    std::vector<uint8_t> packet;
    const char *error = nullptr;
    ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet, &error)) << what << ": " << error;

    // The expectation starts as a copy of the target buffer, so it must be taken before Decode
    // runs. Bytes the frame does not cover keep their old value in the copy, which turns a stray
    // write by the decoder into a mismatch.
    std::vector<uint8_t> expectPlanes = buffers.Planes[to];
    std::vector<uint8_t> expectAlpha = buffers.Alpha[to];
    // Alpha is expected to change only when the stream carries it and the caller asks for it.
    // Otherwise the reference writer gets null alpha pointers and expectAlpha stays the old
    // contents, so the comparison below proves that the decoder left that plane alone.
    const bool decodeAlpha = f.Alpha && wantAlpha;
    bs::ExpectedFrame(f, frame, buffers.Planes[1 - to].data(), expectPlanes.data(),
                      decodeAlpha ? buffers.Alpha[1 - to].data() : nullptr,
                      decodeAlpha ? expectAlpha.data() : nullptr);
    // Both maps start from zero, so marks left by an earlier frame in the same buffers cannot hide
    // a missing mark or look like an extra one.
    std::vector<uint8_t> expectMap(buffers.Map.size(), 0);
    bs::ExpectedBlockMap(f, frame, decodeAlpha, expectMap.data());

    std::fill(buffers.Map.begin(), buffers.Map.end(), 0);
    buffers.Decode(packet, to, test::OpenFlagsFor(f, wantAlpha));

    // The two chroma planes follow luma, each a quarter of its size. With a pitch of 64 and 48
    // rows, lumaBytes is 3072 and a chroma plane takes 768. Index 3910 is past 3840, so it lies in
    // plane 2; its offset is 838 % 768 = 70, and at a chroma pitch of 32 that is pixel (6, 2).
    const size_t lumaBytes = size_t(f.LumaPitch()) * f.LumaRows();
    for (size_t i = 0; i < expectPlanes.size(); ++i)
        if (buffers.Planes[to][i] != expectPlanes[i]) {
            const bool luma = i < lumaBytes;
            const size_t off = luma ? i : (i - lumaBytes) % (lumaBytes / 4);
            const uint32_t pitch = luma ? f.LumaPitch() : f.LumaPitch() / 2;
            FAIL() << what << ": plane "
                   << (luma                    ? 0
                       : i < lumaBytes * 5 / 4 ? 1
                                               : 2)
                   << " pixel (" << off % pitch << ", " << off / pitch << ") got "
                   << int(buffers.Planes[to][i]) << " want " << int(expectPlanes[i]);
        }
    // The alpha plane shares the luma pitch, so its index needs no plane split.
    for (size_t i = 0; i < expectAlpha.size(); ++i)
        if (buffers.Alpha[to][i] != expectAlpha[i])
            FAIL() << what << ": alpha pixel " << i % f.LumaPitch() << ", " << i / f.LumaPitch();
    // The map check is not fatal: a wrong map does not spoil the pixels that the next frame
    // predicts from, so a sequence can carry on.
    EXPECT_EQ(buffers.Map, expectMap) << what;
}

TEST(RoundTrip, EveryBlockTypeAndSubType) {
    struct Case {
        uint8_t type;
        uint8_t sub;
    };
    // The second number is applied just to blocks of type BlockScaled; for the other types it
    // merely appears in the failure text.
    const Case cases[] = {{0, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
                          {1, 3}, {1, 5}, {1, 6}, {1, 8}, {1, 9}, {1, 0}, {1, 2}, {1, 4}, {1, 7}};
    std::mt19937 rng(11);
    for (char revision : {'i', 'g'})
        for (const Case &c : cases) {
            // Format and buffers are made afresh for each case. A failed case therefore cannot
            // disturb the next, and the loop runs on to report them all.
            const bs::VideoFormat f = Format(48, 40, revision);
            DecoderBuffers buffers(f);
            // Both buffers get different noise, so a block copied from the wrong buffer, or not
            // written at all, shows up as a pixel difference.
            for (auto &p : buffers.Planes) test::FillRandom(p, rng);
            bs::FrameDesc frame = test::RandomFrame(f, rng, [&](std::mt19937 &, bool fits) {
                // A scaled block cannot be placed at every position. Where it does not fit, a fill
                // block takes its place, so the scaled cases contain some fill blocks too.
                if (c.type == bs::BlockScaled)
                    return fits ? uint8_t(bs::BlockScaled) : uint8_t(bs::BlockFill);
                return c.type;
            });
            // The sub-type under test replaces whatever RandomFrame chose. This has to come before
            // NormaliseScaled, which must see the final sub-types.
            for (bs::PlaneDesc &plane : frame.Planes)
                for (bs::BlockDesc &b : plane.Blocks)
                    if (b.Type == bs::BlockScaled) b.SubType = c.sub;
            test::NormaliseScaled(frame);
            const std::string what = std::string("revision ") + revision + " type " +
                                     std::to_string(c.type) + " sub " + std::to_string(c.sub);
            CheckFrame(f, frame, false, buffers, 1, what.c_str());
        }
}

uint8_t AnyType(std::mt19937 &rng, bool scaledFits) {
    // Roughly the encoder's mix, with every type present.
    static const uint8_t mix[] = {0, 0, 0, 2, 2, 3, 4, 5, 5, 6, 7, 7, 8, 9, 1, 1};
    // The modulus must equal the number of entries in mix. An entry's repeats are its weight: type
    // 0 has 3 chances in 16, type 2 has 2 and type 3 has 1.
    uint8_t t = mix[rng() % 16];
    // The fallback makes fill blocks more frequent than their share of the table wherever scaled
    // blocks do not fit.
    if (t == bs::BlockScaled && !scaledFits) t = bs::BlockFill;
    return t;
}

// Four revisions and three switches give 32 combinations. They include alpha that is present but
// not wanted, where the plane must be passed over, and alpha that is wanted but absent.
TEST(RoundTrip, PlaneLayoutsForRevisionsAlphaAndGrayscale) {
    std::mt19937 rng(5);
    for (char revision : {'f', 'g', 'h', 'i'})
        for (int alpha = 0; alpha < 2; ++alpha)
            for (int want = 0; want < 2; ++want)
                for (int gray = 0; gray < 2; ++gray) {
                    const bs::VideoFormat f = Format(40, 24, revision, alpha, gray);
                    DecoderBuffers buffers(f);
                    for (auto &p : buffers.Planes) test::FillRandom(p, rng);
                    // Noise in the alpha planes makes a write to an unwanted plane visible, since
                    // CheckFrame then expects the old bytes back.
                    for (auto &a : buffers.Alpha) test::FillRandom(a, rng);
                    bs::FrameDesc frame = test::RandomFrame(f, rng, AnyType);
                    test::NormaliseScaled(frame);
                    const std::string what = std::string("revision ") + revision + " alpha " +
                                             std::to_string(alpha) + " want " +
                                             std::to_string(want) + " gray " + std::to_string(gray);
                    // This test decodes into buffer 0 and predicts from buffer 1, the opposite
                    // direction to the single-frame tests that use buffer 1 as target.
                    CheckFrame(f, frame, want, buffers, 0, what.c_str());
                }
}

TEST(RoundTrip, OddSizesNeverWriteOutsideTheDecodeSize) {
    std::mt19937 rng(9);
    const uint32_t sizes[][2] = {{328, 24}, {13, 9}, {8, 8}, {1, 1}, {50, 34}, {17, 31}};
    for (const auto &s : sizes) {
        const bs::VideoFormat f = Format(s[0], s[1]);
        DecoderBuffers buffers(f);
        // The target is filled with a known byte that the loop below looks for outside the decoded
        // area. It must be set before CheckFrame, which copies it into the expectation.
        std::fill(buffers.Planes[1].begin(), buffers.Planes[1].end(), 0xEE);
        bs::FrameDesc frame = test::RandomFrame(f, rng, [](std::mt19937 &r, bool fits) {
            return r() % 2 ? uint8_t(bs::BlockFill)
                   : fits  ? uint8_t(bs::BlockScaled)
                           : uint8_t(bs::BlockRaw);
        });
        // One fixed sub-type is forced on the scaled blocks, so the mix in this test stays at
        // fill, raw and that single scaled form.
        for (bs::PlaneDesc &plane : frame.Planes)
            for (bs::BlockDesc &b : plane.Blocks)
                if (b.Type == bs::BlockScaled) b.SubType = 9;
        test::NormaliseScaled(frame);
        const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]);
        CheckFrame(f, frame, false, buffers, 1, what.c_str());
        // Columns and rows beyond the decode size keep what they held.
        const uint32_t lw = f.LumaDecodeWidth(), lh = f.LumaDecodeHeight();
        // This walks the whole allocated luma plane, padding included, and looks only at pixels
        // right of or below the decode size. CheckFrame has already compared all planes with the
        // reference; this check does not rely on the reference being right about the edges.
        for (uint32_t y = 0; y < f.LumaRows(); ++y)
            for (uint32_t x = 0; x < f.LumaPitch(); ++x)
                if (x >= lw || y >= lh) {
                    ASSERT_EQ(buffers.Planes[1][size_t(y) * f.LumaPitch() + x], 0xEE)
                        << what << " " << x << "," << y;
                }
    }
    // A width of 328 is padded to the next multiple of 16, 21 * 16 = 336. Half of 328 is 164,
    // which is not a whole number of 8-pixel blocks, so chroma decodes 21 blocks, or 168 columns.
    EXPECT_EQ(Format(328, 8).LumaPitch(), 336u);
    EXPECT_EQ(Format(328, 8).ChromaDecodeWidth(), 168u);
}

TEST(RoundTrip, UnchangedLumaKeepsThePlaneAndMarksNothing) {
    std::mt19937 rng(2);
    const bs::VideoFormat f = Format(64, 48, 'h');
    DecoderBuffers buffers(f);
    for (auto &p : buffers.Planes) test::FillRandom(p, rng);
    // MakeFrame supplies a frame whose blocks all keep the previous picture; the single fill block
    // set next is the one change.
    bs::FrameDesc frame = bs::MakeFrame(f);
    frame.Planes[bs::PlaneChroma2].At(1, 2) =
        test::RandomBlock(rng, bs::BlockFill, 1, 2, 32, 24, true);
    CheckFrame(f, frame, false, buffers, 1, "unchanged");
    // The two buffers started with different noise, so equality means luma was really copied
    // across. An unmarked map entry says that the picture did not change, not that nothing was
    // written.
    const size_t luma = size_t(f.LumaPitch()) * f.LumaRows();
    EXPECT_EQ(0, std::memcmp(buffers.Planes[0].data(), buffers.Planes[1].data(), luma));
    // The map is 64 / 16 = 4 entries wide, so the one expected mark is at index 2 * 4 + 1 = 9.
    std::vector<uint8_t> only(buffers.Map.size(), 0);
    only[2 * (64 / 16) + 1] = 1; // chroma block (1, 2) covers map entry (row 2, column 1)
    EXPECT_EQ(buffers.Map, only);
}

TEST(RoundTrip, KeyFramesMayShareOneBuffer) {
    std::mt19937 rng(4);
    const bs::VideoFormat f = Format(32, 32);
    DecoderBuffers buffers(f);
    for (int n = 0; n < 4; ++n) {
        bs::FrameDesc frame = test::RandomFrame(f, rng, [](std::mt19937 &r, bool fits) {
            // With source and target being the same memory, a block that reads the previous frame
            // could pick up pixels already overwritten. The list therefore keeps to types that do
            // not predict from it.
            static const uint8_t intraOnly[] = {3, 5, 6, 8, 9, 1};
            uint8_t t = intraOnly[r() % 6];
            return t == 1 && !fits ? uint8_t(6) : t;
        });
        // The sub-type of a scaled block is held to the same list, otherwise prediction could come
        // back in through it.
        for (bs::PlaneDesc &plane : frame.Planes)
            for (bs::BlockDesc &b : plane.Blocks)
                if (b.Type == bs::BlockScaled) b.SubType = 5;
        test::NormaliseScaled(frame);
        std::vector<uint8_t> packet;
        ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet));
        // The expectation starts from zero for each frame, while the decoder's buffer still holds
        // the frame before. They can match only if the key frame rewrites the whole picture; 32 by
        // 32 leaves no padding to differ.
        std::vector<uint8_t> expect(f.FramePlanesSize(), 0);
        bs::ExpectedFrame(f, frame, expect.data(), expect.data(), nullptr, nullptr);
        uint8_t *one = buffers.Planes[0].data();
        // CheckFrame predicts from the other buffer, so this test calls the decoder directly and
        // passes one pointer as both new and previous planes.
        DecodeVideoFrame({.LumaPitch = f.LumaPitch(),
                          .LumaRows = f.LumaRows(),
                          .Width = f.Width,
                          .Height = f.Height,
                          .NewPlanes = one,
                          .PreviousPlanes = one,
                          .BlockMap = buffers.Map.data(),
                          .Packet = packet.data(),
                          .PacketSize = uint32_t(packet.size()),
                          .KeyFrame = 1,
                          .BundleBuffers = buffers.BundlePointers});
        ASSERT_EQ(buffers.Planes[0], expect) << "frame " << n;
    }
}

// Run blocks with explicit run lists: four runs of 16, runs that stop at
// pixel 63 (the last pixel takes one more colour, no bit), single pixels.
TEST(RoundTrip, RunListsEndingAt63And64) {
    std::mt19937 rng(6);
    const std::vector<std::vector<uint8_t>> lists = {
        {0x8F, 0x8F, 0x8F, 0x8F},       {0x8F, 0x8F, 0x8F, 0x0E},
        std::vector<uint8_t>(63, 0x00), {0x80, 0x0F, 0x85, 0x03, 0x8F, 0x0F, 0x81, 0x80, 0x81},
        {0x0F, 0x0F, 0x0F, 0x0F},
    };
    for (size_t n = 0; n < lists.size(); ++n) {
        // Two by two luma blocks are enough: one run block sits in each block row and the rest
        // keep the previous picture.
        const bs::VideoFormat f = Format(16, 16);
        DecoderBuffers buffers(f);
        bs::FrameDesc frame = bs::MakeFrame(f);
        // One run block per row: a row's run lengths fill one batch.
        for (uint32_t j = 0; j < 2; ++j) {
            // At(j, j) walks the diagonal, giving blocks (0, 0) and (1, 1).
            bs::BlockDesc &b = frame.Planes[bs::PlaneLuma].At(j, j);
            b = test::RandomBlock(rng, bs::BlockRun, 0, 0, 16, 16, false);
            // RandomBlock supplies the colours and its own runs; the runs are then replaced. Count
            // and entries must change together. The longest list has 63 entries, which Runs must
            // have room for.
            b.RunCount = uint8_t(lists[n].size());
            std::copy(lists[n].begin(), lists[n].end(), b.Runs);
        }
        CheckFrame(f, frame, false, buffers, 1, ("run list " + std::to_string(n)).c_str());
    }
}

// Plane end positions: for revision 'i' the luma size word is 4 + the
// padded luma length, and the second chroma plane ends at the packet's end;
// for 'h' each chroma plane starts where the previous plane's reader ended.
TEST(RoundTrip, PlaneEndsMatchThePacketLayout) {
    std::mt19937 rng(10);
    for (char revision : {'i', 'h'}) {
        // Both dimensions are multiples of 16, so pitch and rows equal the picture size and the
        // literal sizes below agree with them. Luma takes 76800 bytes and each chroma plane 19200.
        const bs::VideoFormat f = Format(320, 240, revision);
        bs::FrameDesc frame = test::RandomFrame(f, rng, AnyType);
        test::NormaliseScaled(frame);
        std::vector<uint8_t> packet;
        ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet));
        DecoderBuffers buffers(f);
        const uint32_t pitch = f.LumaPitch(), rows = f.LumaRows();
        const size_t lumaBytes = size_t(pitch) * rows;
        const BlockMapView map{buffers.Map.data(), pitch / 16, rows / 16};
        const bool preI = revision != 'i';
        // Revision 'i' puts a 4-byte size word before the luma data; in 'h' the luma data starts
        // at offset 0.
        const size_t lumaStart = preI ? 0 : 4;
        PlaneTarget luma{buffers.Planes[1].data(),
                         buffers.Planes[0].data(),
                         lumaBytes,
                         pitch,
                         320,
                         240,
                         1,
                         CpuMask()};
        // DecodePlane returns the offset where its plane ended, and that offset is the start of
        // the next plane. The three calls must therefore follow packet order.
        const size_t lumaEnd = DecodePlane(packet.data(), packet.size(), lumaStart, luma, map,
                                           buffers.BundlePointers, pitch, preI);
        // The length is measured from the start of the plane and has to be a whole number of
        // 32-bit words.
        EXPECT_EQ((lumaEnd - lumaStart) % 4, 0u);
        // The size word counts itself, so it equals the end offset directly. With 1000 bytes of
        // luma data it holds 1004, and luma runs from offset 4 to 1004.
        if (!preI) {
            uint32_t sizeWord;
            std::memcpy(&sizeWord, packet.data(), 4);
            EXPECT_EQ(sizeWord, lumaEnd);
        }
        PlaneTarget chroma{buffers.Planes[1].data() + lumaBytes,
                           buffers.Planes[0].data() + lumaBytes,
                           lumaBytes / 4,
                           pitch / 2,
                           160,
                           120,
                           2,
                           CpuMask()};
        const size_t firstEnd = DecodePlane(packet.data(), packet.size(), lumaEnd, chroma, map,
                                            buffers.BundlePointers, pitch, preI);
        // The same target is reused for the second chroma plane. Destination and prediction source
        // must move by the same amount, or the plane would predict from the wrong picture.
        chroma.Dst += lumaBytes / 4;
        chroma.Prev += lumaBytes / 4;
        const size_t secondEnd = DecodePlane(packet.data(), packet.size(), firstEnd, chroma, map,
                                             buffers.BundlePointers, pitch, preI);
        // Ending exactly at the packet size shows that no plane stopped early or read on into its
        // neighbour.
        EXPECT_EQ(secondEnd, packet.size()) << revision;
    }
}

// NoMmx keeps the decoder on its scalar routines: the same bytes.
TEST(RoundTrip, NoMmxDecodesTheSameBytes) {
    std::mt19937 rng(8);
    const bs::VideoFormat f = Format(64, 48);
    // The mix is limited to intra and inter blocks, about half each.
    bs::FrameDesc frame = test::RandomFrame(f, rng, [](std::mt19937 &r, bool) {
        return uint8_t(r() % 2 ? bs::BlockIntra : bs::BlockInter);
    });
    std::vector<uint8_t> packet;
    ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet));
    DecoderBuffers plain(f), scalar(f);
    test::FillRandom(plain.Planes[0], rng);
    // Both decoders need the same source picture, as inter blocks predict from it. The open flag
    // is then the one difference between the two runs.
    scalar.Planes[0] = plain.Planes[0];
    plain.Decode(packet, 1, 0);
    scalar.Decode(packet, 1, NoMmx);
    EXPECT_EQ(plain.Planes[1], scalar.Planes[1]);
}

// Random sequences: sizes, revisions, block mixes; each frame predicts
// from the one before, alternating buffers like the engine.
TEST(RoundTrip, RandomFrameSequences) {
    std::mt19937 rng(2024);
    for (int movie = 0; movie < 12; ++movie) {
        const char revision = "fghi"[rng() % 4];
        // Widths run from 8 to 127 and heights from 8 to 97, so many sizes are not block
        // multiples. About one movie in three carries alpha.
        const bs::VideoFormat f = Format(8 + rng() % 120, 8 + rng() % 90, revision, rng() % 3 == 0);
        DecoderBuffers buffers(f);
        // The first frame predicts from this noise, as no picture has been decoded yet.
        for (auto &p : buffers.Planes) test::FillRandom(p, rng);
        for (auto &a : buffers.Alpha) test::FillRandom(a, rng);
        for (int n = 0; n < 6; ++n) {
            bs::FrameDesc frame = test::RandomFrame(f, rng, AnyType);
            test::NormaliseScaled(frame);
            const std::string what = "movie " + std::to_string(movie) + " " +
                                     std::to_string(f.Width) + "x" + std::to_string(f.Height) +
                                     revision + " frame " + std::to_string(n);
            // Targets go 1, 0, 1, 0, so the other buffer holds the frame just decoded.
            CheckFrame(f, frame, true, buffers, (n + 1) % 2, what.c_str());
            // A wrong frame would be the source for the next one, and each later failure would
            // just repeat the first, so the test stops here.
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
} // namespace velk
