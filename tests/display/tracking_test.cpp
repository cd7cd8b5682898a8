/* Window tracking, overlay placement and the cursor around screen writes. */
#include "display/display_state.h"
#include "display/overlay_placement.h"
#include "display_fixture.h"
#include "platform/cursor_service.h"
#include "platform/surface_service.h"

using namespace dtest;
using velk::platform::CursorTestHooks;

namespace {

class TrackingTest : public DisplayTest {};

/* A record as an open leaves it, for the arithmetic alone. */
DisplayBuffer Record(uint32_t w, uint32_t h, bool primary) {
    // Value initialisation zeroes the fields not set here, such as ScreenX and Flags. The two
    // client offsets are nonzero and unequal, so code that mixes up outer window and video
    // positions, or x and y, gives a wrong result.
    DisplayBuffer b{};
    b.SourceWidth = b.DisplayWidth = w;
    b.SourceHeight = b.DisplayHeight = h;
    b.IsPrimary = primary;
    b.ClientOffsetX = 3;
    b.ClientOffsetY = 22;
    b.Style = primary ? StylePrimary : StyleBitmap;
    return b;
}

// Rounding applies to the x of the video, not of the outer window, and goes up to the multiple for
// the pixel size: 13 becomes 16, 14 and 16 at 3, 4 and 2 bytes. Y is left unrounded. Only the
// primary rows expect clamping; the bitmap row at -5, -7 keeps its negative place and just rounds
// x to -4.
TEST_F(TrackingTest, AdjustWindowPositionRoundsTheVideoXAndClampsThePrimary) {
    struct Case {
        const char *what;
        uint32_t bytes;
        bool primary;
        int32_t x, y, wantX, wantY; // video screen positions
    } cases[] = {
        {"24-bit: multiple of 8", 3, false, 13, 13, 16, 13},
        {"32-bit: multiple of 2", 4, false, 13, 13, 14, 13},
        {"16-bit: multiple of 4", 2, false, 13, 13, 16, 13},
        {"negative rounds up", 2, false, -5, -7, -4, -7},
        {"primary past the right edge held at the edge", 4, true, 700, 10, 640 - 200, 10},
        {"primary at the edge before rounding, 24-bit", 3, true, 700, 10, 440, 10},
        {"primary left of the screen held at 0", 2, true, -30, -9, 0, 0},
        {"primary past the bottom", 4, true, 0, 470, 0, 480 - 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DisplayState()->DesktopBytesPerPixel = c.bytes;
        DisplayState()->DesktopWidth = 640;
        DisplayState()->DesktopHeight = 480;
        const DisplayBuffer b = Record(200, 100, c.primary);
        // Outer window positions: the video's screen place minus the client offset.
        int32_t x = c.x - b.ClientOffsetX, y = c.y - b.ClientOffsetY;
        // The call takes and returns outer positions in place. In the first row x goes in as 13 -
        // 3 = 10 and comes back as 13, which puts the video at 16.
        AdjustWindowPosition(&b, &x, &y);
        EXPECT_EQ(x + b.ClientOffsetX, c.wantX);
        EXPECT_EQ(y + b.ClientOffsetY, c.wantY);
    }
    // A video taller than the screen is held at y 0; absent positions are left.
    DisplayState()->DesktopHeight = 480;
    // With 600 rows on a 480 row screen the bottom limit would be 480 - 600 = -120. The limit at 0
    // has to win, so the top of the picture stays visible and the outer y ends at -22.
    const DisplayBuffer tall = Record(200, 600, true);
    int32_t y = 100;
    AdjustWindowPosition(&tall, nullptr, &y);
    EXPECT_EQ(y + tall.ClientOffsetY, 0);
    AdjustWindowPosition(&tall, nullptr, nullptr);
    // There is nothing to compare after these calls; the test only needs them to return with a
    // null record or null positions.
    AdjustWindowPosition(nullptr, &y, &y);
}

// Source edges are in picture pixels and the others in screen pixels, at one to one scale. What is
// cut from one rectangle is therefore cut from the other: at screen x -40 the source starts at 40
// and the screen part is 0 to 160, both 160 wide.
TEST_F(TrackingTest, OverlayPlacementCropsAtTheDesktopEdges) {
    DisplayState()->DesktopWidth = 640;
    DisplayState()->DesktopHeight = 480;
    struct Case {
        const char *what;
        int32_t screenX, screenY;
        bool valid;
        velk::display::OverlayRects want;
    } cases[] = {
        {"inside", 100, 50, true, {0, 0, 200, 100, 100, 50, 300, 150}},
        {"40 left of the screen", -40, 50, true, {40, 0, 200, 100, 0, 50, 160, 150}},
        {"above the screen", 10, -30, true, {0, 30, 200, 100, 10, 0, 210, 70}},
        {"past the right edge", 500, 50, true, {0, 0, 140, 100, 500, 50, 640, 150}},
        {"past the bottom", 0, 400, true, {0, 0, 200, 80, 0, 400, 200, 480}},
        {"wholly past the right edge", 700, 50, false, {0, 0, -60, 100, 700, 50, 640, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DisplayBuffer b = Record(200, 100, false);
        b.ScreenX = c.screenX;
        b.ScreenY = c.screenY;
        velk::display::OverlayRects r;
        // The fields are compared for the rejected placement too, so PlaceOverlay must fill them
        // in before returning false. At x 700 the right edge is cut to 640, leaving a source right
        // of 640 - 700 = -60.
        EXPECT_EQ(velk::display::PlaceOverlay(b, &r), c.valid);
        EXPECT_EQ(r.SourceLeft, c.want.SourceLeft);
        EXPECT_EQ(r.SourceTop, c.want.SourceTop);
        EXPECT_EQ(r.SourceRight, c.want.SourceRight);
        EXPECT_EQ(r.SourceBottom, c.want.SourceBottom);
        EXPECT_EQ(r.Left, c.want.Left);
        EXPECT_EQ(r.Top, c.want.Top);
        EXPECT_EQ(r.Right, c.want.Right);
        EXPECT_EQ(r.Bottom, c.want.Bottom);
    }
}

// OverlayShown records that the overlay is wanted, not that it is visible now. It turns 1 at the
// first unlock and has to survive a placement off the screen, otherwise moving the window back
// would leave the video hidden until another frame was written.
TEST_F(TrackingTest, OverlayHiddenOffScreenStaysShownForTheNextPlacement) {
    velk::platform::SurfaceHooks().DesktopWidth = 640;
    velk::platform::SurfaceHooks().DesktopHeight = 480;
    BlockFrame frame(4, 2);
    DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, StyleOverlayYuy2);
    ASSERT_NE(b, nullptr) << DisplayError();
    EXPECT_EQ(b->OverlayShown, 0u) << "placed hidden at open";
    ASSERT_EQ(LockDisplayBuffer(b), 1u);
    frame.CopyInto(b);
    UnlockDisplayBuffer(b);
    EXPECT_EQ(b->OverlayShown, 1u);
    const auto c0 = TestColours[0];
    // Blocks are 16 pixels wide, so pixel 8, 8 is the middle of the first block, away from colour
    // changes at its edges. The tolerance of 1 absorbs rounding in the YUV conversion.
    const Rgb red = Bt601(c0.y, c0.u, c0.v);
    EXPECT_NEAR(ShownPixel(b, 8, 8).r, red.r, 1);

    // Moved wholly past the right edge: hidden, OverlayShown kept.
    SDL_SetWindowPosition(window, 700, 0);
    // Moving the window does not by itself update the record; this call reads the new window
    // position and places the overlay again.
    SetVideoPosition(b, 0, 0);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    // These two stop the test if the window did not really end up past the desktop edge, as the
    // checks below would then mean nothing.
    ASSERT_EQ(b->ScreenX, wx);
    ASSERT_GT(wx, 640);
    EXPECT_EQ(b->OverlayShown, 1u);
    EXPECT_EQ(ShownPixel(b, 8, 8).r, 0) << "hidden overlay not drawn";
    SDL_SetWindowPosition(window, 0, 0);
    // The video now starts 4 pixels into the window, so window pixel 12 shows the same picture
    // pixel that 8 did before. No lock or unlock comes in between, so the placement alone must
    // bring the overlay back.
    SetVideoPosition(b, 4, 0);
    EXPECT_NEAR(ShownPixel(b, 12, 8).r, red.r, 1) << "shown again at the next placement";
    CloseDisplayBuffer(b);
}

TEST_F(TrackingTest, SetVideoPositionAsksForAWholeCopy) {
    EXPECT_EQ(SetVideoPosition(nullptr, 0, 0), 0u);
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StyleBitmap);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(LockDisplayBuffer(b), 1u);
    UnlockDisplayBuffer(b);
    // The flag has to be clear here, or finding it set after SetVideoPosition would prove nothing.
    EXPECT_EQ(b->Flags & DisplayCopyAll, 0u);
    SDL_SetWindowPosition(window, 40, 30);
    EXPECT_EQ(SetVideoPosition(b, 8, 6), 1u);
    int wx = 0, wy = 0;
    // The position is read back because the video driver may place a window elsewhere than asked.
    // ScreenX is the window position plus the offset within it.
    SDL_GetWindowPosition(window, &wx, &wy);
    EXPECT_EQ(b->ScreenX, wx + 8);
    EXPECT_EQ(b->ScreenY, wy + 6);
    EXPECT_EQ(b->OffsetX, 8);
    EXPECT_NE(b->Flags & DisplayCopyAll, 0u);
    CloseDisplayBuffer(b);
}

// The return value is 1 only when the window was moved. Moving a window raises a further move
// event, so the repeated call at an aligned place must return 0, or following the window would
// feed itself.
TEST_F(TrackingTest, FollowWindowMoveMovesOnlyWhenTheAdjustmentChangesThePlace) {
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StyleBitmap);
    ASSERT_NE(b, nullptr);
    DisplayState()->DesktopBytesPerPixel = 2; // x in multiples of 4
    SDL_SetWindowPosition(window, 16, 10);
    EXPECT_EQ(FollowWindowMove(b, 0, 0), 0u) << "already aligned";
    SDL_SetWindowPosition(window, 13, 10);
    EXPECT_EQ(FollowWindowMove(b, 0, 0), 1u);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    EXPECT_EQ(wx, 16);
    EXPECT_EQ(wy, 10);
    EXPECT_EQ(b->ScreenX, 16);
    EXPECT_EQ(FollowWindowMove(b, 0, 0), 0u) << "the move's own event changes nothing";
    // Dragged to the same unaligned place again later: aligned again.
    SDL_SetWindowPosition(window, 14, 10);
    // 14 rounds to the same 16 as 13 did. The decision must rest on where the window is now, not
    // on whether the target equals the last one, or this second drag would be left unaligned.
    EXPECT_EQ(FollowWindowMove(b, 0, 0), 1u);
    SDL_GetWindowPosition(window, &wx, &wy);
    EXPECT_EQ(wx, 16);
    CloseDisplayBuffer(b);
}

// The area covers x 100 to 150 and y 50 to 90 with the far edges excluded. A 32 pixel cursor at x
// 68 ends at 100 and only touches it, so nothing is hidden; at 69 it covers one column and is
// hidden once.
TEST_F(TrackingTest, CursorHiddenOnlyWhenItsBoxOverlaps) {
    auto &cursor = CursorTestHooks();
    cursor.Active = true;
    cursor.Width = cursor.Height = 32;
    struct Case {
        const char *what;
        int32_t cx, cy;
        uint32_t hides;
    } cases[] = {
        {"box ends exactly at the left edge", 100 - 32, 60, 0},
        {"one pixel over the left edge", 100 - 31, 60, 1},
        {"starts at the right edge", 100 + 50, 60, 0},
        {"box ends exactly at the top", 120, 50 - 32, 0},
        {"starts at the bottom", 120, 50 + 40, 0},
        {"inside", 120, 60, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cursor.X = c.cx;
        cursor.Y = c.cy;
        const int32_t before = velk::platform::CursorDisplayCount();
        const uint32_t n = HideCursorOver(100, 50, 50, 40);
        EXPECT_EQ(n, c.hides);
        if (n) {
            EXPECT_LT(velk::platform::CursorDisplayCount(), 0);
        }
        // The count from HideCursorOver is handed back so that shows match hides. For a count of 0
        // this must leave the display count alone, which the next check also covers.
        ShowCursorTimes(n);
        EXPECT_EQ(velk::platform::CursorDisplayCount(), before);
    }
    EXPECT_EQ(DisplayState()->CursorWidth, 32) << "read once";
}

TEST_F(TrackingTest, SoftwareCursorIsHiddenForTheLockOfThePrimary) {
    EXPECT_EQ(TestCursorType(nullptr, nullptr), 0u) << "X11 never draws the cursor into pixels";
    auto &cursor = CursorTestHooks();
    cursor.Active = true;
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StylePrimary);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->SoftwareCursor, 0u);
    // Set by hand after the open, which found 0, so that the lock takes the hiding path.
    b->SoftwareCursor = 1; // as on a display that draws it into screen memory
    // The cursor must lie over the video, since a lock hides it only on overlap.
    cursor.X = b->ScreenX + 10;
    cursor.Y = b->ScreenY + 10;
    ASSERT_EQ(LockDisplayBuffer(b), 1u);
    // The record keeps the number of hides between the lock and its unlock, which undoes that
    // many.
    EXPECT_EQ(b->CursorHideCount, 1u);
    EXPECT_LT(velk::platform::CursorDisplayCount(), 0);
    UnlockDisplayBuffer(b);
    EXPECT_EQ(velk::platform::CursorDisplayCount(), 0);
    // A lock that fails shows it again too.
    velk::platform::SurfaceHooks().FailNextLocks = 1;
    EXPECT_EQ(LockDisplayBuffer(b), 0u);
    EXPECT_EQ(velk::platform::CursorDisplayCount(), 0);
    // One hide and one show for each of the two locks; the totals show that the failing lock did
    // hide the cursor first and then undid it.
    EXPECT_EQ(cursor.HideCalls, 2u);
    EXPECT_EQ(cursor.ShowCalls, 2u);
    CloseDisplayBuffer(b);
}

} // namespace
