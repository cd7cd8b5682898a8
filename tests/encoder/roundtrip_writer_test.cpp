// Writer-specific round trips through the decoder: explicit run lists,
// bundle batches that span empty rows or finish early, full rows at wide
// plane sizes, the packet's plane layout per revision, and descriptions the
// writer must refuse rather than code wrongly.
#include "encoder/bitstream/bundle_writer.h"
#include "encoder/bitstream/frame_builder.h"
#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"
#include "video/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bs = velk::bitstream;

namespace {

// Builds frames aimed at particular corners of the packet syntax and sends them through the writer
// and the decoder. Format describes the video, a test sets blocks in a fresh frame from MakeFrame,
// and ExpectRoundTrip builds the packet, decodes it over random planes and compares pixels, alpha
// and block map with the writer's own prediction. Some tests also look at the packet itself, its
// size or its exact bytes, or at the planned run lists. The last one damages one block at a time
// and expects a refusal with a message.
bs::VideoFormat Format(uint32_t w, uint32_t h, char revision = 'i', bool alpha = false,
                       bool gray = false) {
    bs::VideoFormat f;
    f.Width = w;
    f.Height = h;
    f.Revision = revision;
    f.Alpha = alpha;
    f.Grayscale = gray;
    return f;
}

/* Decodes one packet from random previous planes and compares planes and
 * block map with the writer's expectation. */
void ExpectRoundTrip(const bs::VideoFormat &f, const bs::FrameDesc &frame, uint32_t seed,
                     const std::string &what) {
    std::vector<uint8_t> packet;
    const char *error = "";
    // A failed assertion returns from this helper alone, so the calling test goes on to its next
    // case.
    ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet, &error)) << what << ": " << error;
    std::mt19937 rng(seed);
    std::vector<uint8_t> previous(f.FramePlanesSize()), decoded(f.FramePlanesSize());
    std::vector<uint8_t> prevAlpha(f.AlphaPlaneSize()), alpha(f.AlphaPlaneSize());
    // The target buffers are random too and differ from the previous ones, so skipping a block and
    // copying it give different pixels.
    for (auto *v : {&previous, &decoded, &prevAlpha, &alpha})
        for (uint8_t &b : *v) b = uint8_t(rng());
    // The prediction needs the target's contents from before decoding, so it is made from copies
    // taken here.
    std::vector<uint8_t> expected = decoded, expectedAlpha = alpha;
    bs::ExpectedFrame(f, frame, previous.data(), expected.data(), prevAlpha.data(),
                      expectedAlpha.data());
    std::vector<uint8_t> map(size_t(f.LumaPitch() / 16) * (f.LumaRows() / 16), 0),
        expectedMap = map;
    bs::ExpectedBlockMap(f, frame, true, expectedMap.data());

    std::vector<uint8_t> buffers[9];
    uint8_t *pointers[9];
    // One set of nine buffers serves all planes of the packet, so each is sized from the luma
    // pitch.
    for (int k = 0; k < 9; ++k) {
        buffers[k].resize(velk::BundleBufferBytes(velk::BundleKind(k), f.LumaPitch()));
        pointers[k] = buffers[k].data();
    }
    // The decoder is called directly, without opening a movie, so the flags that would come with
    // one are derived from the format here.
    uint32_t openFlags = WantAlpha | (f.PreI() ? uint32_t(RevisionPreI) : 0u) |
                         (f.Grayscale ? uint32_t(Grayscale) : 0u);
    uint32_t headerFlags =
        (f.Alpha ? HeaderFlagAlpha : 0u) | (f.Grayscale ? HeaderFlagGrayscale : 0u);
    packet.resize(packet.size() + 4, 0); // the readable slack the engine provides
    velk::DecodeVideoFrame({.LumaPitch = f.LumaPitch(),
                            .LumaRows = f.LumaRows(),
                            .Width = f.Width,
                            .Height = f.Height,
                            .NewPlanes = decoded.data(),
                            .PreviousPlanes = previous.data(),
                            .NewAlpha = alpha.data(),
                            .PreviousAlpha = prevAlpha.data(),
                            .BlockMap = map.data(),
                            .Packet = packet.data(),
                            .PacketSize = uint32_t(packet.size() - 4),
                            .BundleBuffers = pointers,
                            .OpenFlags = openFlags,
                            .HeaderFlags = headerFlags});
    // These checks do not stop at the first failure, so one run shows whether pixels, alpha, map
    // or several of them differ.
    EXPECT_TRUE(decoded == expected) << what;
    EXPECT_TRUE(alpha == expectedAlpha) << what;
    EXPECT_EQ(map, expectedMap) << what;
}

// The parity of row plus column picks the colour: pixels 0 and 9 get a, pixels 1 and 8 get b.
// Neighbours along a row or column therefore differ.
void Checker(uint8_t pixels[64], uint8_t a, uint8_t b) {
    for (int i = 0; i < 64; ++i) pixels[i] = ((i / 8 + i % 8) & 1) ? b : a;
}

} // namespace

TEST(RoundTripWriterTest, ExplicitAndPlannedRunLists) {
    struct Case {
        const char *Name;
        std::vector<uint8_t> Runs; // empty: planned from the pixels
        bool Checkered;
    } cases[] = {
        {"four runs of sixteen",
         {bs::RunSame | 15, bs::RunSame | 15, bs::RunSame | 15, bs::RunSame | 15},
         false},
        {"runs end at 63, last pixel implicit", {15, 15, 15, bs::RunSame | 14}, true},
        {"single-pixel runs then one long", std::vector<uint8_t>(47, 0), true},
        {"planned over a checkerboard", {}, true},
        {"planned over flat pixels", {}, false},
    };
    // 47 runs of one pixel and one of 16 end at 63: the most run lengths a
    // block may take (48) with the implicit last pixel.
    cases[2].Runs.push_back(15);
    // Two revisions, scans 0, 5, 10 and 15, and five run lists give 40 round trips.
    for (char revision : {'g', 'i'})
        for (uint8_t scan = 0; scan < 16; scan += 5)
            for (const Case &c : cases) {
                const bs::VideoFormat f = Format(48, 64, revision);
                bs::FrameDesc frame = bs::MakeFrame(f);
                for (int p = bs::PlaneLuma; p <= bs::PlaneChroma2; ++p) {
                    bs::PlaneDesc &plane = frame.Planes[p];
                    for (uint32_t k = 0; k < plane.Columns(); ++k) {
                        // The whole of row 1 is filled, so the run lengths of several blocks share
                        // a batch.
                        bs::BlockDesc &b = plane.At(k, 1);
                        b.Type = bs::BlockRun;
                        b.Scan = scan;
                        if (c.Checkered)
                            Checker(b.Pixels, uint8_t(10 + k), uint8_t(200 - k));
                        else
                            memset(b.Pixels, 77, 64);
                        // This must follow the pixel fill, which would overwrite it. The value 5
                        // differs from 77 and from the checker colours, 10 to 15 and 195 to 200
                        // over six luma columns, so a last pixel copied from its neighbour would
                        // show.
                        b.Pixels[velk::RunScans[scan][63]] = 5; // the implicit last pixel shows
                        // A count of 0 asks the writer to plan the runs from the pixels.
                        b.RunCount = uint8_t(c.Runs.size());
                        std::copy(c.Runs.begin(), c.Runs.end(), b.Runs);
                    }
                    // The same source block at double size.
                    plane.At(0, 2) = plane.At(0, 1);
                    plane.At(0, 2).Type = bs::BlockScaled;
                    // The scaled block keeps the pixels, scan and runs it was copied with, and
                    // SubType tells how they are coded. Row 2 is even, as a scaled block requires.
                    plane.At(0, 2).SubType = bs::BlockRun;
                }
                ExpectRoundTrip(f, frame, scan,
                                std::string(c.Name) + " scan " + std::to_string(scan) + " " +
                                    revision);
            }
    // A planned run list never needs more than 48 run lengths per block, so
    // a full row of Run blocks always fits its batch.
    std::mt19937 rng(1);
    for (int round = 0; round < 2000; ++round) {
        uint8_t pixels[64], runs[64], scanned[64], again[64];
        // Two, three or four colours in turn give both long runs and scattered single pixels.
        for (uint8_t &p : pixels) p = uint8_t(rng() % (2 + round % 3));
        const uint32_t scan = rng() % 16;
        const uint32_t count = bs::PlanRuns(pixels, scan, runs);
        ASSERT_LE(count, 48u);
        // Putting the pixels in scan order first must lead to the same plan as letting PlanRuns
        // apply the scan itself.
        for (int i = 0; i < 64; ++i) scanned[i] = pixels[velk::RunScans[scan][i]];
        ASSERT_EQ(bs::PlanRunsInScanOrder(scanned, again), count);
        ASSERT_TRUE(std::equal(runs, runs + count, again));
        uint32_t covered = 0;
        for (uint32_t r = 0; r < count; ++r) covered += (runs[r] & 15u) + 1;
        // A sum of 63 leaves the last pixel implicit; 64 means that the runs cover it.
        ASSERT_TRUE(covered == 63 || covered == 64);
    }
}

TEST(RoundTripWriterTest, BatchesSpanUnusedRowsAndFinishEarly) {
    // Colours only in rows 0 and 5, patterns only in the last row, offsets
    // only in row 2, DCs in one row each: batches are read in rows that use
    // nothing of them, and bundles finish after their last use.
    const bs::VideoFormat f = Format(40, 56, 'h');
    bs::FrameDesc frame = bs::MakeFrame(f);
    bs::PlaneDesc &luma = frame.Planes[bs::PlaneLuma];
    // A height of 56 gives seven rows of blocks, so the last is row 6, just below the raw blocks
    // of row 5.
    const uint32_t last = luma.Rows() - 1;
    for (uint32_t k = 0; k < luma.Columns(); ++k) {
        luma.At(k, 0).Type = bs::BlockFill;
        luma.At(k, 0).Colour0 = uint8_t(30 * k + 1);
        luma.At(k, 5).Type = bs::BlockRaw;
        for (int i = 0; i < 64; ++i) luma.At(k, 5).Pixels[i] = uint8_t(i * 3 + k);
        luma.At(k, 2).Type = bs::BlockMotion;
        luma.At(k, 2).Dx = int8_t(k % 2 ? -3 : 5);
        // The vertical offsets run from -7 to -3 over five columns. Row 2 starts at pixel row 16,
        // so the source stays inside the plane.
        luma.At(k, 2).Dy = int8_t(-7 + int(k));
        bs::BlockDesc &p = luma.At(k, last);
        p.Type = bs::BlockPattern;
        p.Colour0 = 9;
        p.Colour1 = 250;
        // Each mask has a single bit that moves on by one per row and wraps after eight, which
        // draws a diagonal. It is shifted by one from block to block, so swapped blocks would
        // show.
        for (int r = 0; r < 8; ++r) p.Masks[r] = uint8_t(1u << ((r + k) % 8));
    }
    luma.At(1, 3).Type = bs::BlockIntra;
    // An intra DC of 1024 is accepted, whereas an inter DC of 1024 is refused at the start of a
    // batch, as the last test shows.
    luma.At(1, 3).Coefficients[0] = 1024;
    luma.At(1, 3).Coefficients[9] = -40;
    luma.At(3, 4).Type = bs::BlockInter;
    luma.At(3, 4).Coefficients[0] = -300;
    // Index 63 is the last coefficient position, so the block has values at both ends and nothing
    // between.
    luma.At(3, 4).Coefficients[63] = 7;
    luma.At(3, 4).Quant = 15;
    ExpectRoundTrip(f, frame, 3, "sparse bundles");
}

TEST(RoundTripWriterTest, RowsShareFillBatches) {
    // Rows of one block type and one offset share fill batches, which the
    // decoder reads only when the last one is used up: a tall plane of
    // uniform motion with an unchanged band and a row of fills between, in
    // a wide plane (batches of a few rows) and a narrow one (many rows).
    for (uint32_t width : {1280u, 40u}) {
        // 400 lines give 50 luma rows and 25 rows in each chroma plane, so the bands chosen below
        // exist in all three.
        const bs::VideoFormat f = Format(width, 400, 'i');
        bs::FrameDesc frame = bs::MakeFrame(f);
        for (int p = bs::PlaneLuma; p <= bs::PlaneChroma2; ++p) {
            bs::PlaneDesc &plane = frame.Planes[p];
            for (uint32_t j = 0; j < plane.Rows(); ++j)
                for (uint32_t k = 0; k < plane.Columns(); ++k) {
                    bs::BlockDesc &b = plane.At(k, j);
                    // A skipped block keeps the state MakeFrame gave it.
                    if (j >= 10 && j < 14) continue; // unchanged
                    // The single row of fills interrupts the motion blocks, so the type changes
                    // for one row and then changes back.
                    b.Type = j == 20 ? bs::BlockFill : bs::BlockMotion;
                    b.Colour0 = 77;
                    b.Dx = 3;
                    // Upward motion starts at row 8, as blocks in row 0 would point above the
                    // plane and be refused.
                    b.Dy = j >= 8 ? -2 : 0;
                }
        }
        std::vector<uint8_t> packet;
        ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet));
        // Far less than a count and a fill code per row for types and offsets.
        const size_t rows = f.LumaDecodeHeight() / 8 + f.ChromaDecodeHeight() / 4;
        // The limit is 100 * 3 * 16 = 4800 bits, or 600 bytes, for the whole packet at either
        // width.
        EXPECT_LT(packet.size() * 8, rows * 3 * 16) << "width " << width;
        ExpectRoundTrip(f, frame, width, "shared fill batches, width " + std::to_string(width));
    }
}

TEST(RoundTripWriterTest, FullRowsAtWidePlanes) {
    // Every block of a row raw (64 colours each) or a run of single pixels:
    // the largest batches a row produces, with count fields up to 15 bits.
    for (uint32_t width : {8u, 328u, 2048u}) {
        // With alpha on, all four planes are written. A height of 16 gives two rows of luma blocks
        // but one row in each chroma plane.
        const bs::VideoFormat f = Format(width, 16, 'i', true);
        bs::FrameDesc frame = bs::MakeFrame(f);
        for (int p = 0; p < 4; ++p) {
            bs::PlaneDesc &plane = frame.Planes[p];
            for (uint32_t k = 0; k < plane.Columns(); ++k) {
                bs::BlockDesc &raw = plane.At(k, 0);
                raw.Type = bs::BlockRaw;
                // The sum wraps at 256, but the 64 pixels of one block still all differ, so none
                // of them can be mistaken for another.
                for (int i = 0; i < 64; ++i) raw.Pixels[i] = uint8_t(i + 7 * k + p);
                // Chroma planes have no second row here, and At(k, 1) would lie outside them.
                if (plane.Rows() < 2) continue;
                bs::BlockDesc &run = plane.At(k, 1);
                run.Type = bs::BlockRun;
                // Multiplying by the odd number 5 keeps all 64 values different after wrapping, so
                // no two pixels can share a run of one colour.
                for (int i = 0; i < 64; ++i) run.Pixels[i] = uint8_t(i * 5 + k);
            }
        }
        ExpectRoundTrip(f, frame, width, "width " + std::to_string(width));
    }
}

TEST(RoundTripWriterTest, PacketLayoutPerRevision) {
    std::mt19937 rng(6);
    for (char revision : {'f', 'g', 'h', 'i'})
        for (int alpha = 0; alpha < 2; ++alpha)
            for (int gray = 0; gray < 2; ++gray) {
                const bs::VideoFormat f = Format(320, 240, revision, alpha, gray);
                bs::FrameDesc frame = bs::MakeFrame(f);
                for (bs::PlaneDesc &plane : frame.Planes)
                    for (bs::BlockDesc &b : plane.Blocks) {
                        // Fills and unchanged blocks keep the streams short, because the order and
                        // framing of the planes are what this test is about.
                        b.Type = rng() % 2 ? bs::BlockFill : bs::BlockUnchanged;
                        b.Colour0 = uint8_t(rng());
                    }
                std::vector<uint8_t> packet, expected;
                ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet));
                std::vector<uint8_t> planes[4];
                for (int p = 0; p < 4; ++p) {
                    // Planes that the format leaves out have no blocks. Their stream stays empty
                    // and adds nothing to the expected packet.
                    if (frame.Planes[p].Blocks.empty()) continue;
                    bs::BitWriter w;
                    // Each plane is written on its own with the same WritePlane, so the comparison
                    // below tests how the packet is put together and not how a plane is coded.
                    ASSERT_TRUE(bs::WritePlane(frame.Planes[p], bs::PlaneContextFor(f, p), w));
                    planes[p] = w.Finish();
                }
                auto word = [&](size_t v) {
                    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(v >> (8 * i)));
                };
                if (alpha) {
                    // The length word counts its own four bytes as well as the alpha stream.
                    word(4 + planes[0].size());
                    expected.insert(expected.end(), planes[0].begin(), planes[0].end());
                }
                // Revision 'i' alone has a length word before luma; in the others the luma stream
                // starts right away or directly after alpha.
                if (revision == 'i') word(4 + planes[1].size());
                // Luma and the two chroma planes follow one another with no length word between
                // them.
                for (int p = 1; p < 4; ++p)
                    expected.insert(expected.end(), planes[p].begin(), planes[p].end());
                EXPECT_EQ(packet, expected) << revision << alpha << gray;
                EXPECT_EQ(packet.size() % 4, 0u);
                EXPECT_EQ(gray, planes[2].empty());
                // The byte comparison shows the layout the writer chose, and this call shows that
                // the decoder finds the planes in it.
                ExpectRoundTrip(f, frame, 6, std::string("layout ") + revision);
            }
}

TEST(RoundTripWriterTest, UnwritableDescriptionsAreRefused) {
    const bs::VideoFormat f = Format(24, 24); // 3 x 3 luma blocks, 2 x 2 chroma
    struct Case {
        const char *Name;
        // Lambdas without captures convert to a plain function pointer. Each one gets the luma
        // plane of a fresh frame, so the damage of one case cannot carry over to the next.
        void (*Damage)(bs::PlaneDesc &luma);
    } cases[] = {
        {"scaled in the last, odd column",
         [](bs::PlaneDesc &l) { l.At(2, 0).Type = bs::BlockScaled; }},
        {"scaled in the last, odd row",
         [](bs::PlaneDesc &l) { l.At(0, 2).Type = bs::BlockScaled; }},
        {"scaled starting in an odd row",
         [](bs::PlaneDesc &l) { l.At(0, 1).Type = bs::BlockScaled; }},
        {"block type 10", [](bs::PlaneDesc &l) { l.At(1, 1).Type = 10; }},
        {"offset 16",
         [](bs::PlaneDesc &l) {
             l.At(1, 1) = {};
             l.At(1, 1).Type = bs::BlockMotion;
             l.At(1, 1).Dx = 16;
         }},
        {"motion above the plane",
         [](bs::PlaneDesc &l) {
             l.At(1, 0).Type = bs::BlockMotion;
             l.At(1, 0).Dy = -1;
         }},
        {"motion below the plane",
         [](bs::PlaneDesc &l) {
             l.At(0, 2).Type = bs::BlockInter;
             // The block covers pixel rows 16 to 23, and an offset of 9 would read rows 25 to 32.
             l.At(0, 2).Dy = 9;
         }},
        {"residue with 129 changes",
         [](bs::PlaneDesc &l) {
             l.At(1, 1).Type = bs::BlockResidue;
             // The changes are counted by set bits: 63 corrections of 3 have two each and the 7
             // has three, so 126 + 3 = 129.
             memset(l.At(1, 1).Corrections, 3, 64);
             l.At(1, 1).Corrections[0] = 7;
         }},
        {"intra DC below 0 first in its batch",
         [](bs::PlaneDesc &l) {
             l.At(0, 1).Type = bs::BlockIntra;
             // No other block in the plane is intra, so this DC is certain to open its batch.
             l.At(0, 1).Coefficients[0] = -5;
         }},
        {"inter DC beyond 1023 first in its batch",
         [](bs::PlaneDesc &l) {
             l.At(1, 1).Type = bs::BlockInter;
             // One more than the 1023 the case names as the limit.
             l.At(1, 1).Coefficients[0] = 1024;
         }},
        {"coefficient -32768",
         [](bs::PlaneDesc &l) {
             l.At(1, 1).Type = bs::BlockIntra;
             l.At(1, 1).Coefficients[5] = -32768;
         }},
        {"runs that stop short",
         [](bs::PlaneDesc &l) {
             l.At(1, 1).Type = bs::BlockRun;
             // One run covers at most 16 pixels, far from the 63 or 64 that a full list must
             // reach.
             l.At(1, 1).RunCount = 1;
         }},
        {"a run past pixel 64",
         [](bs::PlaneDesc &l) {
             bs::BlockDesc &b = l.At(1, 1);
             b.Type = bs::BlockRun;
             b.RunCount = 5;
             for (int i = 0; i < 4; ++i) b.Runs[i] = bs::RunSame | 14; // 60 pixels
             // The fifth run is five pixels long, so the list reaches 60 + 5 = 65, one too many.
             b.Runs[4] = bs::RunSame | 4;
         }},
    };
    for (const Case &c : cases) {
        bs::FrameDesc frame = bs::MakeFrame(f);
        c.Damage(frame.Planes[bs::PlaneLuma]);
        std::vector<uint8_t> packet;
        // The pointer starts as null, so the check below proves that the writer set a message.
        const char *error = nullptr;
        EXPECT_FALSE(bs::BuildVideoPacket(f, frame, packet, &error)) << c.Name;
        EXPECT_NE(error, nullptr) << c.Name;
    }
    // Sideways motion stays inside the buffer and is linear: allowed.
    bs::FrameDesc frame = bs::MakeFrame(f);
    frame.Planes[bs::PlaneLuma].At(0, 1).Type = bs::BlockMotion;
    // The block starts at the left edge in pixel row 8, so moving 8 to the left reads the ends of
    // the preceding pixel lines, which are still in the buffer.
    frame.Planes[bs::PlaneLuma].At(0, 1).Dx = -8;
    ExpectRoundTrip(f, frame, 2, "sideways motion");
}
