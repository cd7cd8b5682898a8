/* Changed-region rectangles from the block map. */
#include <gtest/gtest.h>

#include <vector>

#include "tests/convert/reference.h"

namespace {

using ref::Frame;

// Tests ComputeDirtyRects by marking 16x16 blocks in the map of a hand-built movie and comparing
// the rectangles it leaves in that movie. The Rects helper resets the map, the mode and the cached
// count before it calls, so one Frame can serve several block sets. Expected rectangles are in
// output pixels and compared in order, so a change in splitting or sorting fails as surely as lost
// coverage.
struct Block {
    uint32_t column, row;
};
struct Rect {
    int32_t left, top, width, height;
    bool operator==(const Rect &o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

std::vector<Rect> Rects(Frame &f, const std::vector<Block> &blocks, uint32_t displayFlags = 0,
                        uint32_t mode = 0) {
    std::fill(f.blockMap.begin(), f.blockMap.end(), 0);
    for (const Block &b : blocks) f.blockMap[b.row * f.movie->BlockColumns + b.column] = 1;
    f.SetMode(mode);
    f.movie->LastCopyFlags = mode << 28;
    // A count of -1 means not computed yet; with an earlier count left in place the call would
    // return the cached rectangles and ignore the new map.
    f.movie->DirtyRectCount = -1;
    uint32_t n = ComputeDirtyRects(displayFlags, f.movie.get());
    std::vector<Rect> out;
    for (uint32_t i = 0; i < n; ++i) {
        const DirtyRect &d = f.movie->DirtyRects[i];
        out.push_back({d.Left, d.Top, d.Width, d.Height});
    }
    return out;
}

TEST(DirtyRects, TableOfCases) {
    struct Case {
        const char *name;
        uint32_t width, height;
        std::vector<Block> blocks;
        uint32_t displayFlags, mode;
        std::vector<Rect> want;
    };
    // Both 150x100 and 160x112 frames have 10 x 7 blocks, since the planes are padded to multiples
    // of 16. In the smaller frame the block at column 9 spans 144 to 160 and is cut at 150, which
    // leaves width 6.
    std::vector<Block> all;
    for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t c = 0; c < 10; ++c) all.push_back({c, r});
    // The L shape is a tie because cutting by columns gives 16x32 plus 16x16 and cutting by rows
    // gives 32x16 plus 16x16, the same area of 768 pixels.
    const Case cases[] = {
        {"single block", 160, 112, {{2, 1}}, 0, 0, {{32, 16, 16, 16}}},
        {"opposite corners, top first",
         160,
         112,
         {{9, 6}, {0, 0}},
         0,
         0,
         {{0, 0, 16, 16}, {144, 96, 16, 16}}},
        {"whole frame, clipped", 150, 100, all, 0, 0, {{0, 0, 150, 100}}},
        {"right-edge block clipped", 150, 100, {{9, 2}}, 0, 0, {{144, 32, 6, 16}}},
        {"L shape splits vertically on a tie",
         160,
         112,
         {{0, 0}, {1, 0}, {0, 1}},
         0,
         0,
         {{0, 0, 16, 32}, {16, 0, 16, 16}}},
        {"stretched: one whole-frame rectangle",
         150,
         100,
         {{3, 3}},
         DisplayStretched,
         0,
         {{0, 0, 150, 100}}},
        {"mode 4 doubles all", 160, 112, {{1, 1}}, 0, 4, {{32, 32, 32, 32}}},
        {"mode 3 doubles columns", 160, 112, {{1, 1}}, 0, 3, {{32, 16, 32, 16}}},
        {"mode 2 doubles rows", 160, 112, {{1, 1}}, 0, 2, {{16, 32, 16, 32}}},
        {"nothing changed", 160, 112, {}, 0, 0, {}},
        {"shown without blits", 160, 112, {{1, 1}}, DisplayShownWithoutBlits, 0, {}},
    };
    for (const Case &c : cases) {
        Frame f(c.width, c.height, false, 31);
        EXPECT_EQ(Rects(f, c.blocks, c.displayFlags, c.mode), c.want) << c.name;
    }
}

TEST(DirtyRects, ManyAreasGiveEightCoveringRectangles) {
    Frame f(320, 224, false, 32); /* 20 x 14 blocks */
    std::vector<Block> blocks;
    // Five rows by five columns give 25 separate blocks, too many for eight rectangles to hold
    // singly, so some rectangles must also span unchanged blocks.
    for (uint32_t r = 0; r < 14; r += 3)
        for (uint32_t c = 0; c < 20; c += 4) blocks.push_back({c, r});
    std::vector<Rect> rects = Rects(f, blocks);
    ASSERT_EQ(rects.size(), 8u);
    for (const Block &b : blocks) {
        bool covered = false;
        for (const Rect &r : rects)
            covered |= int32_t(16 * b.column) >= r.left &&
                       int32_t(16 * b.column + 16) <= r.left + r.width &&
                       int32_t(16 * b.row) >= r.top && int32_t(16 * b.row + 16) <= r.top + r.height;
        EXPECT_TRUE(covered) << b.column << "," << b.row;
    }
    for (size_t i = 1; i < rects.size(); ++i) /* sorted top, then left */
        EXPECT_LE(uint32_t(rects[i - 1].top) * 65536u + uint32_t(rects[i - 1].left),
                  uint32_t(rects[i].top) * 65536u + uint32_t(rects[i].left));
}

TEST(DirtyRects, CachedPerFrameAndWithheldAfterSkippedCopy) {
    Frame f(160, 112, false, 33);
    ASSERT_EQ(Rects(f, {{1, 1}}).size(), 1u);
    f.blockMap[0] = 1; /* a later change to the map is not seen until the next decode */
    EXPECT_EQ(ComputeDirtyRects(0, f.movie.get()), 1u);
    EXPECT_EQ(f.movie->DirtyRects[0].Left, 16);

    f.movie->DirtyRectCount = -1;
    f.movie->KeepBlockMap = 1; /* the copy was skipped */
    // The withheld answer is 0 but the count stays at -1, so the NeverSkip call below still
    // computes from the map instead of finding a cached zero.
    EXPECT_EQ(ComputeDirtyRects(0, f.movie.get()), 0u);
    EXPECT_EQ(f.movie->DirtyRectCount, -1);
    EXPECT_EQ(ComputeDirtyRects(NeverSkip, f.movie.get()), 2u); /* blocks (0,0) and (1,1) */
    EXPECT_EQ(f.movie->DirtyRects[0].Left, 0);
    EXPECT_EQ(f.movie->DirtyRects[1].Left, 16);
}

} // namespace
