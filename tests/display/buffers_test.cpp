/* Locking, blitting rectangles, clearing, lost surfaces, and several
 * buffers open on one window. */
#include <cstring>

#include "display/display_state.h"
#include "display_fixture.h"
#include "platform/surface_service.h"

using namespace dtest;
using velk::platform::SurfaceHooks;

namespace {

class BuffersTest : public DisplayTest {
  protected:
    /* Copies the frame in, unlocks, and shows the given rectangles. */
    static void ShowFrame(DisplayBuffer *b, const BlockFrame &f, const DirtyRect *rects,
                          uint32_t count) {
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // own checks.
        ASSERT_EQ(LockDisplayBuffer(b), 1u);
        f.CopyInto(b);
        UnlockDisplayBuffer(b);
        BlitDisplayBuffer(b, rects, count);
    }
    static bool IsBlack(Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; }
    // Allows each channel to be off by one, which leaves room for different rounding in the
    // conversion and in Bt601.
    static bool IsBlock(Rgb c, int index) {
        const auto y = TestColours[index];
        const Rgb w = Bt601(y.y, y.u, y.v);
        return std::abs(c.r - w.r) <= 1 && std::abs(c.g - w.g) <= 1 && std::abs(c.b - w.b) <= 1;
    }
};

TEST_F(BuffersTest, RectanglesUpdateOnlyThemselves) {
    for (uint32_t style : {2u, 6u, 7u, 8u, 9u, 10u}) {
        SCOPED_TRACE(style);
        SizeWindow(320, 240);
        BlockFrame frame(4, 2);
        DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, style);
        ASSERT_NE(b, nullptr) << DisplayError();
        // Start from a black window: the whole (cleared) buffer once.
        ClearDisplayBuffer(b);
        // The clear alone changes the buffer; this blit brings it to the window, so nothing left
        // from the previous style can pass for a result.
        BlitDisplayBuffer(b, nullptr, 1);
        // Blocks are 16x16 and numbered row by row, four to a row, so these rectangles cover block
        // 1 and block 4 + 3 = 7.
        const DirtyRect rects[] = {{16, 0, 16, 16}, {48, 16, 16, 16}};
        ShowFrame(b, frame, rects, 2);
        EXPECT_TRUE(IsBlock(ShownPixel(b, 24, 8), 1));
        EXPECT_TRUE(IsBlock(ShownPixel(b, 56, 24), 7 % 8));
        EXPECT_TRUE(IsBlack(ShownPixel(b, 8, 8))) << "block 0 was not blitted";
        // Block 6, directly left of a blitted rectangle, must stay black although the buffer
        // already holds its colour.
        EXPECT_TRUE(IsBlack(ShownPixel(b, 40, 24)));
        // Count 0 does nothing; no rectangles means the whole buffer.
        BlitDisplayBuffer(b, rects, 0);
        EXPECT_TRUE(IsBlack(ShownPixel(b, 8, 8)));
        BlitDisplayBuffer(b, nullptr, 1);
        EXPECT_TRUE(IsBlock(ShownPixel(b, 8, 8), 0));
        CloseDisplayBuffer(b);
    }
}

TEST_F(BuffersTest, StretchedBlitScalesTheRectangles) {
    for (uint32_t style : {2u, 9u}) {
        SCOPED_TRACE(style);
        SizeWindow(320, 240);
        BlockFrame frame(2, 1);
        DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height,
                                             style | StretchWidthByFactor | StretchHeightByFactor);
        ASSERT_NE(b, nullptr) << DisplayError();
        // The 32x16 frame is shown at 64x32, a factor of two each way.
        ASSERT_EQ(SetDisplaySize(b, 64, 32), 1u);
        SetVideoPosition(b, 10, 20);
        ClearDisplayBuffer(b);
        BlitDisplayBuffer(b, nullptr, 1);
        const DirtyRect right = {16, 0, 16, 16};
        ShowFrame(b, frame, &right, 1);
        // Source (16, 0, 16, 16) lands at (10 + 32, 20, 32, 32).
        EXPECT_TRUE(IsBlock(ShownPixel(b, 10 + 33, 21), 1));
        // The scaled block covers x 42 to 73 and y 20 to 51. This is its last corner; the two
        // checks below look one pixel beyond its right and left edges.
        EXPECT_TRUE(IsBlock(ShownPixel(b, 10 + 63, 20 + 31), 1));
        EXPECT_TRUE(IsBlack(ShownPixel(b, 10 + 64, 21)));
        EXPECT_TRUE(IsBlack(ShownPixel(b, 10 + 31, 21)));
        CloseDisplayBuffer(b);
    }
}

TEST_F(BuffersTest, ClearFillsEachTypeWithItsBlack) {
    struct Case {
        int32_t type;
        std::vector<uint8_t> row; // the first bytes of a cleared 4-pixel row
    } cases[] = {
        {SurfaceBgrx32, std::vector<uint8_t>(16, 0)},
        {SurfaceBgr24, std::vector<uint8_t>(12, 0)},
        {SurfaceRgb565, std::vector<uint8_t>(8, 0)},
        {SurfaceYuy2, {0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80}},
        {SurfaceUyvy, {0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0}},
        {SurfaceRgba32, std::vector<uint8_t>(16, 0xee)}, // left as it is
        {SurfaceArgb1555, std::vector<uint8_t>(8, 0xee)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Each row has 64 bytes, far more than four pixels take, and the 0xee filler shows which
        // bytes the clear has written.
        std::vector<uint8_t> buffer(64 * 3, 0xee);
        velk::display::ClearPixels(c.type, buffer.data(), 64, 4, 3, 4);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + r * 64,
                                           buffer.begin() + r * 64 + c.row.size()),
                      c.row);
        EXPECT_EQ(buffer[c.row.size()], 0xee) << "nothing past the width";
    }
    // YV12: luma 0x10, then both half-pitch chroma planes 0x80, as the copy places them.
    const int pitch = 16, rows = 4;
    // Luma takes 64 bytes and each chroma plane 16, so 96 of these 128 bytes belong to the
    // picture.
    std::vector<uint8_t> yv12(pitch * rows * 2, 0xee);
    velk::display::ClearPixels(SurfaceYv12, yv12.data(), pitch, 8, rows, 1);
    // The width is 8 in a pitch of 16: bytes 0 to 7 are luma and byte 8 must keep the filler.
    EXPECT_EQ(yv12[0], 0x10);
    EXPECT_EQ(yv12[7], 0x10);
    EXPECT_EQ(yv12[8], 0xee);
    // The chroma planes start at bytes 64 and 80, each with two rows of 8 bytes of which the first
    // 4 are picture.
    const uint8_t *v = &yv12[pitch * rows], *u = v + pitch * rows / 4;
    for (int r = 0; r < rows / 2; ++r) {
        EXPECT_EQ(v[r * pitch / 2 + 3], 0x80);
        EXPECT_EQ(u[r * pitch / 2 + 3], 0x80);
        EXPECT_EQ(u[r * pitch / 2 + 4], 0xee);
    }
}

TEST_F(BuffersTest, ClearDisplayBufferBlanksTheShownFrame) {
    for (uint32_t style : {2u, 4u, 6u}) {
        SCOPED_TRACE(style);
        BlockFrame frame(2, 1);
        DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, style);
        ASSERT_NE(b, nullptr);
        ShowFrame(b, frame, nullptr, 1);
        // Makes sure that the picture was really visible; otherwise the black found later would
        // prove nothing.
        ASSERT_TRUE(IsBlock(ShownPixel(b, 8, 8), 0));
        EXPECT_EQ(ClearDisplayBuffer(b), 1u);
        BlitDisplayBuffer(b, nullptr, 1);
        const Rgb c = ShownPixel(b, 8, 8);
        // The limit on the sum tolerates a rounding error of one per channel, where IsBlack would
        // demand exact zeros.
        EXPECT_LE(c.r + c.g + c.b, 3) << c.r << "," << c.g << "," << c.b;
        CloseDisplayBuffer(b);
    }
}

TEST_F(BuffersTest, LostSurfaceIsRestoredAndAsksForAWholeCopy) {
    for (uint32_t style : {1u, 3u, 9u, 10u}) {
        SCOPED_TRACE(style);
        DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, style);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(LockDisplayBuffer(b), 1u);
        // One ordinary lock and unlock first brings the buffer to a state without DisplayCopyAll,
        // so the flag seen later must come from the lost surface.
        UnlockDisplayBuffer(b);
        ASSERT_EQ(b->Flags & DisplayCopyAll, 0u);
        // A lost surface is not an error for the caller: the lock still succeeds, but the old
        // contents are gone, and the flag asks for the whole frame.
        SurfaceHooks().LoseNextLocks = 1;
        EXPECT_EQ(LockDisplayBuffer(b), 1u);
        EXPECT_NE(b->Flags & DisplayCopyAll, 0u);
        UnlockDisplayBuffer(b);
        EXPECT_EQ(b->Flags & DisplayCopyAll, 0u) << "cleared by the unlock";
        // A lock that fails outright returns 0 and leaves no pixel pointer, so it is not followed
        // by an unlock.
        SurfaceHooks().FailNextLocks = 1;
        EXPECT_EQ(LockDisplayBuffer(b), 0u);
        EXPECT_EQ(b->Pixels, nullptr);
        CloseDisplayBuffer(b);
    }
}

TEST_F(BuffersTest, PrimaryLockRefusesAVideoThatDoesNotFitTheWindow) {
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StylePrimary);
    ASSERT_NE(b, nullptr);
    SetVideoPosition(b, 300, 0); // 300 + 64 > 320
    EXPECT_EQ(LockDisplayBuffer(b), 0u);
    // The furthest position that still fits: 256 + 64 = 320 and 208 + 32 = 240.
    SetVideoPosition(b, 256, 208);
    ASSERT_EQ(LockDisplayBuffer(b), 1u);
    SDL_Surface *ws = SDL_GetWindowSurface(window);
    // The lock hands out the window surface's own memory at the video's corner, with four bytes
    // per pixel, so the pitch is the surface's too.
    EXPECT_EQ(b->Pixels, static_cast<uint8_t *>(ws->pixels) + 208 * ws->pitch + 256 * 4);
    EXPECT_EQ(b->Pitch, ws->pitch);
    UnlockDisplayBuffer(b);
    // The window grows after the open (the player sizes it then): a new
    // window surface, so the next copy is whole.
    SizeWindow(400, 300);
    SetVideoPosition(b, 0, 0);
    // The buffer is not locked here, so this also checks that a surplus unlock does no harm.
    // Unlocking clears DisplayCopyAll, so the flag checked below is set by the next lock.
    UnlockDisplayBuffer(b);
    ASSERT_EQ(LockDisplayBuffer(b), 1u);
    EXPECT_NE(b->Flags & DisplayCopyAll, 0u);
    UnlockDisplayBuffer(b);
    CloseDisplayBuffer(b);
    // Back to the size that the other tests work with.
    SizeWindow(320, 240);
}

TEST_F(BuffersTest, TwoBuffersOnOneWindowTakeItInTurn) {
    // The player opens the next movie's buffer before closing the last one;
    // here both are used in turn, across every pair of window users.
    const uint32_t pairs[][2] = {{2, 9}, {9, 10}, {10, 3}, {1, 6}, {6, 2}};
    for (const auto &pair : pairs) {
        SCOPED_TRACE(testing::Message() << pair[0] << " then " << pair[1]);
        BlockFrame small(2, 1), large(4, 2);
        // The corner block of the large frame gets colour 2 while the small one keeps colour 0, so
        // a single pixel tells which buffer is on show.
        large.SetBlock(0, 0, TestColours[2]);
        DisplayBuffer *first = OpenDisplayBuffer(window, small.width, small.height, pair[0]);
        ASSERT_NE(first, nullptr);
        ShowFrame(first, small, nullptr, 1);
        EXPECT_TRUE(IsBlock(ShownPixel(first, 8, 8), 0));
        DisplayBuffer *second = OpenDisplayBuffer(window, large.width, large.height, pair[1]);
        ASSERT_NE(second, nullptr) << DisplayError();
        ShowFrame(second, large, nullptr, 1);
        EXPECT_TRUE(IsBlock(ShownPixel(second, 8, 8), 2));
        // The first buffer must be able to take the window back after the second has drawn to it.
        ShowFrame(first, small, nullptr, 1);
        EXPECT_TRUE(IsBlock(ShownPixel(first, 8, 8), 0));
        // Closing one buffer must not take the window away from the other, which is shown once
        // more before it is closed.
        CloseDisplayBuffer(first);
        ShowFrame(second, large, nullptr, 1);
        EXPECT_TRUE(IsBlock(ShownPixel(second, 8, 8), 2));
        CloseDisplayBuffer(second);
        // The shared state counts its users; a count left above zero here would mean that one of
        // the closes did not release its share.
        EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
        EXPECT_EQ(DisplayState()->DesktopRefs, 0u);
    }
}

TEST_F(BuffersTest, CloseIgnoresNullAndZeroedRecords) {
    CloseDisplayBuffer(nullptr);
    DisplayBuffer zeroed{};
    CloseDisplayBuffer(&zeroed);
    EXPECT_EQ(LockDisplayBuffer(nullptr), 0u);
    BlitDisplayBuffer(nullptr, nullptr, 1);
    // A record that was never opened holds no reference, so closing it must not lower the count.
    EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
}

} // namespace

namespace {

// Derived only to reuse the frame and colour helpers of BuffersTest under a test name of its own.
class WindowDrawingTest : public BuffersTest {};

TEST_F(WindowDrawingTest, PicturesAndFillsBesideTheVideoInEveryKindOfStyle) {
    SDL_Surface *argb = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface *indexed = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 8, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(argb, nullptr);
    ASSERT_NE(indexed, nullptr);
    SDL_FillRect(argb, nullptr, 0xff20c040);
    // Index 1 is the brown used for the fill and index 0 is black, so a picture drawn without its
    // palette would not match.
    const SDL_Color colours[2] = {{0, 0, 0, 255}, {200, 100, 50, 255}};
    SDL_SetPaletteColors(indexed->format->palette, colours, 0, 2);
    SDL_FillRect(indexed, nullptr, 1);
    for (uint32_t style : {1u, 2u, 4u, 9u, 10u}) {
        SCOPED_TRACE(style);
        BlockFrame frame(2, 1);
        DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, style);
        ASSERT_NE(b, nullptr);
        // A width and height of 0 mean the whole window, as the check after the last fill below
        // relies on.
        FillDisplayWindow(b, 0, 0, 0, 0);
        SetVideoPosition(b, 0, 20);
        ShowFrame(b, frame, nullptr, 1);
        DrawDisplayPicture(b, argb, 100, 100);
        DrawDisplayPicture(b, indexed, 100, 110);
        // Each picture is 8x4, so these points lie inside the green one at rows 100 to 103 and the
        // brown one at rows 110 to 113.
        const Rgb green = ShownPixel(b, 103, 101), brown = ShownPixel(b, 103, 111);
        EXPECT_EQ(green.r, 0x20);
        EXPECT_EQ(green.g, 0xc0);
        EXPECT_EQ(brown.r, 200);
        EXPECT_EQ(brown.b, 50);
        EXPECT_TRUE(IsBlock(ShownPixel(b, 8, 28), 0)) << "the video stays";
        // Covers exactly the green picture; the brown one starts six rows below the end of the
        // fill and must survive.
        FillDisplayWindow(b, 100, 100, 8, 4);
        EXPECT_TRUE(IsBlack(ShownPixel(b, 103, 101)));
        EXPECT_EQ(ShownPixel(b, 103, 111).r, 200);
        // An overlay lies over the window, whatever is drawn in it.
        FillDisplayWindow(b, 0, 0, 0, 0);
        if (b->IsOverlay)
            EXPECT_TRUE(IsBlock(ShownPixel(b, 8, 28), 0));
        else
            EXPECT_TRUE(IsBlack(ShownPixel(b, 8, 28)));
        CloseDisplayBuffer(b);
    }
    SDL_FreeSurface(argb);
    SDL_FreeSurface(indexed);
}

} // namespace
