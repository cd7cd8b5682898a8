/*
 * Checks the arithmetic done on a movie's header and index before playback: field parsing,
 * revision flags, plane and buffer sizes, index validation, peak data rate and output scaling.
 * Apart from the first test, which parses a stream built by MovieFixture, the tests feed hand-made
 * values straight to the functions and compare with results worked out by hand. They share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/movie_fixture.h"
#include "engine/movie_header.h"

namespace {

using namespace velk;

TEST(MovieHeader, ParsesLittleEndianFieldsInFileOrder) {
    test::MovieFixture f;
    // Every byte of the two sizes differs, so a swapped byte order or swapped fields cannot pass.
    f.Width = 0x01020304;
    f.Height = 0x0A0B0C0D;
    f.RateNumerator = 60000;
    f.RateDenominator = 1001;
    f.HeaderFlags = 0x70120000;
    f.Tracks.push_back({4000, 22050, 7});
    f.AddFrames(3, 10);
    const test::Bytes bytes = f.Build();
    MovieHeader h;
    ParseMovieHeader(bytes.data(), &h);
    // DataSize leaves out the first 8 bytes, the magic and the DataSize word itself.
    EXPECT_EQ(h.DataSize, bytes.size() - 8);
    EXPECT_EQ(h.FrameCount, 3u);
    EXPECT_EQ(h.LargestFrameSize, 10u);
    // The index holds four words for three frames; the closing one is not counted.
    EXPECT_EQ(h.IndexEntryCount, 3u);
    EXPECT_EQ(h.Width, 0x01020304u);
    EXPECT_EQ(h.Height, 0x0A0B0C0Du);
    EXPECT_EQ(h.FrameRateNumerator, 60000u);
    EXPECT_EQ(h.FrameRateDenominator, 1001u);
    EXPECT_EQ(h.HeaderFlags, 0x70120000u);
    EXPECT_EQ(h.AudioTrackCount, 1u);
}

TEST(MovieHeader, RevisionLetters) {
    struct Case {
        const char *Magic;
        bool Valid;
        uint32_t Flags;
    } cases[] = {
        {"VLKf", true, RevisionPreI | RevisionPreH},
        {"VLKg", true, RevisionPreI | RevisionPreH},
        {"VLKh", true, RevisionPreI},
        {"VLKi", true, 0},
        {"VLKj", false, 0},
        {"VLKI", false, 0},
        {"VLXi", false, 0},
        {"vLKi", false, 0},
    };
    for (const Case &c : cases) {
        MovieHeader h{};
        std::memcpy(h.Magic, c.Magic, 4);
        // The filler proves that RevisionFlags writes its result: "VLKi" expects 0, which an
        // untouched variable would not give. For a refused magic the value is left unchecked.
        uint32_t flags = 0xDEAD;
        EXPECT_EQ(RevisionFlags(h, &flags), c.Valid) << c.Magic;
        if (c.Valid) {
            EXPECT_EQ(flags, c.Flags) << c.Magic;
        }
    }
}

TEST(MovieHeader, GeometryRoundsToWholeBlocks) {
    struct Case {
        uint32_t W, H, ChromaW, ChromaH, BlockCount;
    } cases[] = {
        {16, 16, 8, 8, 1},          {1, 1, 8, 8, 1}, {17, 15, 16, 8, 2}, {320, 240, 160, 120, 300},
        {640, 480, 320, 240, 1200}, {0, 0, 0, 0, 0}, {33, 1, 24, 8, 3},
    };
    // Both sides round up to multiples of 16 and chroma is half of that. For 33x1 luma becomes
    // 48x16 and chroma 24x8, which is 3 blocks and 48 * 16 + 2 * 24 * 8 = 1152 bytes.
    for (const Case &c : cases) {
        FrameGeometry g;
        ASSERT_TRUE(ComputeGeometry(c.W, c.H, &g));
        EXPECT_EQ(g.ChromaWidth, c.ChromaW) << c.W;
        EXPECT_EQ(g.ChromaHeight, c.ChromaH) << c.H;
        EXPECT_EQ(g.LumaPitch, 2 * c.ChromaW);
        EXPECT_EQ(g.LumaRows, 2 * c.ChromaH);
        EXPECT_EQ(g.BlockColumns, g.LumaPitch / 16);
        EXPECT_EQ(g.BlockCount, c.BlockCount) << c.W << "x" << c.H;
        EXPECT_EQ(g.FrameBytes, uint64_t(g.LumaPitch) * g.LumaRows + 2ull * c.ChromaW * c.ChromaH);
    }
    FrameGeometry g;
    // Rounding this width up to a multiple of 16 would pass 32 bits. In the next case each side
    // fits, but the luma plane alone needs over 4.9 billion bytes.
    EXPECT_FALSE(ComputeGeometry(0xFFFFFFFFu, 16, &g));
    EXPECT_FALSE(ComputeGeometry(70000, 70000, &g));
}

TEST(MovieHeader, HistoryLengthIsTheRoundedRateAtLeastOne) {
    struct Case {
        uint32_t N, D, Expected;
    } cases[] = {{30, 1, 30}, {60000, 1001, 60}, {2997, 100, 30}, {25, 2, 13},
                 {0, 1, 1},   {1, 3, 1},         {7, 0, 1}};
    // 60000/1001 is 59.94 and gives 60, and the half in 25/2 = 12.5 goes up to 13. A rate that
    // rounds to 0, or a zero denominator, gives 1.
    for (const Case &c : cases)
        EXPECT_EQ(HistoryLengthFor(c.N, c.D), c.Expected) << c.N << "/" << c.D;
}

TEST(MovieHeader, BundleBufferSizesForAPitch) {
    /* w = 320, b = 40 */
    const uint32_t expected[9] = {552, 532, 3072, 832, 552, 552, 1104, 1104, 2432};
    // Entries 2, 3 and 8 are 512 plus 64, 8 and 48 times b, here 3072, 832 and 2432.
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(BundleBufferSize(i, 320), expected[i]) << i;
    /* w = 16, b = 2: the rounding down to 4 shows */
    const uint32_t small[9] = {516, 516, 640, 528, 516, 516, 1028, 1028, 608};
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(BundleBufferSize(i, 16), small[i]) << i;
}

TEST(FrameIndexCheck, AcceptsSoundIndexesAndRejectsLies) {
    struct Case {
        const char *Name;
        std::vector<uint32_t> Index;
        uint32_t Frames;
        uint64_t End;
        bool Valid;
        uint32_t Largest;
        uint64_t Held = 0; /* 0: the source holds the whole stream */
    } cases[] = {
        {"plain", {100 | 1, 110, 130 | 1, 135}, 3, 135, true, 20},
        {"extra entries beyond the frames", {100, 110, 120, 400}, 2, 400, true, 10},
        {"empty frames", {100, 100, 100}, 2, 100, true, 0},
        {"key bit ignored for order", {101, 100, 104}, 2, 104, true, 4},
        {"decreasing", {100, 120, 110, 130}, 3, 130, false, 0},
        {"ends beyond the stream", {100, 110, 140}, 2, 139, false, 0},
        {"fewer entries than frames", {100, 110}, 2, 200, false, 0},
        /* a source cut short: only the held part of a frame needs a buffer */
        {"cut inside the longest frame", {100, 110, 200, 205}, 3, 205, true, 15, 125},
        {"cut inside the first frame", {100, 110, 200, 205}, 3, 205, true, 5, 105},
        {"cut before the first frame", {100, 110, 200, 205}, 3, 205, true, 0, 60},
    };
    // A frame's size is the distance between neighbouring entries with the key bit masked off, so
    // n frames need n + 1 entries. "plain" gives 10, 20 and 5, largest 20. With Held = 125 the
    // frames 100-110, 110-200 and 200-205 count as 10, 15 and 0, so 15 is the largest.
    for (const Case &c : cases) {
        uint32_t largest = 0xDEAD;
        EXPECT_EQ(CheckFrameIndex(c.Index.data(), c.Index.size(), c.Frames, c.End,
                                  c.Held ? c.Held : c.End, &largest),
                  c.Valid)
            << c.Name;
        if (c.Valid) {
            EXPECT_EQ(largest, c.Largest) << c.Name;
        }
    }
}

TEST(PeakRate, LargestWindowAndItsFirstFrame) {
    /* frame sizes 10, 50, 10, 50, 10, 10 */
    const std::vector<uint32_t> index = {100, 110, 160, 170, 220, 230, 240};
    /* windows of 2 frames start at 0..3: 60, 60, 60, 60: the first wins */
    PeakRate p = ComputePeakRate(index.data(), 6, 2);
    // A window's sum is the difference of two index entries, index[start + n] - index[start]. The
    // window at 4, with 10 + 10 bytes, is not tried.
    EXPECT_EQ(p.Rate, 60u);
    EXPECT_EQ(p.Frame, 0u);
    /* windows of 3 start at 0..2: 70, 110, 70 */
    p = ComputePeakRate(index.data(), 6, 3);
    // From frame 1: 220 - 110 = 110.
    EXPECT_EQ(p.Rate, 110u);
    EXPECT_EQ(p.Frame, 1u);
    /* window of 5 starts only at 0 (the last possible start is not used) */
    p = ComputePeakRate(index.data(), 6, 5);
    EXPECT_EQ(p.Rate, 130u);
    EXPECT_EQ(p.Frame, 0u);
    /* no window: the average, scaled to the history length */
    p = ComputePeakRate(index.data(), 6, 6);
    // The six frames hold 240 - 100 = 140 bytes in all. For a history of 30 that scales to 140 *
    // 30 / 6 = 700.
    EXPECT_EQ(p.Rate, 140u * 6 / 6);
    p = ComputePeakRate(index.data(), 6, 30);
    EXPECT_EQ(p.Rate, 140u * 30 / 6);
    EXPECT_EQ(p.Frame, 0u);
    EXPECT_FALSE(p.KeyFramesOnly);
}

TEST(PeakRate, KeyFramesOnlyLooksAtTheFramesAlone) {
    const std::vector<uint32_t> keys = {101, 111, 121, 130}; /* closing entry has no bit */
    // An odd entry marks a key frame. The closing 130 is even but belongs to no frame, so it must
    // not clear the result; in the second index the even 110 is a real frame and does.
    EXPECT_TRUE(ComputePeakRate(keys.data(), 3, 1).KeyFramesOnly);
    const std::vector<uint32_t> mixed = {101, 110, 121, 131};
    EXPECT_FALSE(ComputePeakRate(mixed.data(), 3, 1).KeyFramesOnly);
}

TEST(ScaleModes, DoubleTheRightSides) {
    const uint32_t expected[8][2] = {{100, 50},  {100, 100}, {100, 100}, {200, 50},
                                     {200, 100}, {200, 100}, {100, 50},  {100, 50}};
    // Modes 1 and 2 double the height, 3 the width, 4 and 5 both; 0, 6 and 7 change nothing.
    for (uint32_t mode = 0; mode < 8; mode++) {
        uint32_t w, h;
        ScaledSize(mode, 100, 50, &w, &h);
        EXPECT_EQ(w, expected[mode][0]) << mode;
        EXPECT_EQ(h, expected[mode][1]) << mode;
    }
}

} // namespace
