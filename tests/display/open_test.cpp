/* Choosing a style: the automatic order and its fall-through, the texts of
 * each failure, the references an open takes and gives back, stretch
 * requests and the display size. */
#include "display/display_state.h"
#include "display_fixture.h"
#include "platform/surface_service.h"

using namespace dtest;
using velk::platform::SurfaceHooks;

namespace {

class OpenTest : public DisplayTest {};

// The first style in number order that can serve the request wins. A stretch rules out the
// primary, style 1, so the bitmap, style 2, is taken before any renderer style is reached. The
// bitmap holds a service reference too, as the service could be attached.
TEST_F(OpenTest, AutomaticOrderFallsThroughToTheFirstStyleThatWorks) {
    struct Case {
        const char *what;
        uint32_t flags;
        bool noRenderer;
        uint32_t style;
    } cases[] = {
        {"plain request: primary first", 0, false, StylePrimary},
        {"a stretch rules the primary out", StretchWidthByFactor, false, StyleBitmap},
        {"no renderer changes nothing before style 3", ShrinkHeight, true, StyleBitmap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceHooks().NoRenderer = c.noRenderer;
        DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, c.flags);
        ASSERT_NE(b, nullptr) << DisplayError();
        EXPECT_EQ(b->Style, c.style);
        EXPECT_EQ(b->HoldsDirectDraw, 1u);
        EXPECT_STREQ(DisplayError(), "");
        CloseDisplayBuffer(b);
    }
}

TEST_F(OpenTest, AutomaticOrderReachesTheRendererStyles) {
    // An 8-bit desktop rules the bitmap out and a stretch the primary: the
    // first renderer style whose capabilities hold the stretch takes over.
    struct Case {
        // FxBlitStretchX gives the overlays no stretch, so styles 3 to 5 are passed over and style
        // 6, the first off-screen one, opens.
        uint32_t fx;
        uint32_t style;
    } cases[] = {
        {velk::platform::FxAllStretch, StyleOverlayYv12},
        {velk::platform::FxBlitStretchX, StyleOffscreenYv12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        velk::display::ResetDisplayForTests();
        SurfaceHooks().ForceFormat = SDL_PIXELFORMAT_INDEX8;
        SurfaceHooks().RestrictFx = true;
        SurfaceHooks().FxCaps = c.fx;
        DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StretchWidth);
        ASSERT_NE(b, nullptr) << DisplayError();
        EXPECT_EQ(b->Style, c.style);
        EXPECT_EQ(b->HoldsModeChange, 0u);
        CloseDisplayBuffer(b);
    }
}

// An explicit style fails with its own cause and no other style is tried. In the automatic order a
// 256-colour desktop sets the text that remains: in the last case the stretch excludes the
// primary, the depth the bitmap and the missing renderer the rest, yet Error256Colours is reported
// and not ErrorNoStyle.
TEST_F(OpenTest, FailuresReportTheirTextsAndGiveBackTheirReferences) {
    struct Case {
        const char *what;
        uint32_t flags;
        bool unavailable, noRenderer;
        // 0 forces no format, so the window's own is used.
        uint32_t forceFormat;
        const char *error;
    } cases[] = {
        {"explicit style without the service", StyleOffscreenVideo, true, false, 0,
         ErrorNoDirectDraw},
        {"explicit primary without the service", StylePrimary, true, false, 0, ErrorNoDirectDraw},
        {"8-bit desktop, no service, automatic", 0, true, false, SDL_PIXELFORMAT_INDEX8,
         Error256Colours},
        {"bitmap requested on an 8-bit desktop", StyleBitmap, false, false, SDL_PIXELFORMAT_INDEX8,
         Error256Colours},
        {"YV12 overlay without overlays: no other style is tried", StyleOverlayYv12, false, true, 0,
         ErrorNoStyle},
        {"primary with a stretch", StylePrimary | ShrinkWidth, false, false, 0, ErrorNoStyle},
        {"every style ruled out on an 8-bit desktop", ShrinkWidth, false, true,
         SDL_PIXELFORMAT_INDEX8, Error256Colours},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velk::display::ResetDisplayForTests();
        SurfaceHooks().Unavailable = c.unavailable;
        SurfaceHooks().NoRenderer = c.noRenderer;
        SurfaceHooks().ForceFormat = c.forceFormat;
        EXPECT_EQ(OpenDisplayBuffer(window, 64, 32, c.flags), nullptr);
        EXPECT_STREQ(DisplayError(), c.error);
        // A failed open must leave no reference behind, or the service or a mode change would
        // outlive it.
        EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
        EXPECT_EQ(DisplayState()->DesktopRefs, 0u);
        EXPECT_EQ(DisplayState()->DirectDrawObject, nullptr);
    }
}

// With no service the bitmap takes a desktop reference, so HoldsModeChange is 1 although no mode
// change was asked for.
TEST_F(OpenTest, WithoutTheServiceAutomaticOpensABitmapAndKeepsItForGood) {
    SurfaceHooks().Unavailable = true;
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, 0);
    ASSERT_NE(b, nullptr) << DisplayError();
    EXPECT_EQ(b->Style, StyleBitmap);
    EXPECT_EQ(b->HoldsDirectDraw, 0u);
    EXPECT_EQ(b->HoldsModeChange, 1u);
    EXPECT_EQ(DisplayState()->LibraryState, uint32_t(DisplayLibraryFailed));
    CloseDisplayBuffer(b);
    // The library is not tried again in this process.
    SurfaceHooks().Unavailable = false;
    // No reset comes between, so LibraryState is still failed and the open is refused although the
    // hook now allows the service.
    EXPECT_EQ(OpenDisplayBuffer(window, 64, 32, StyleOffscreenVideo), nullptr);
    EXPECT_STREQ(DisplayError(), ErrorNoDirectDraw);
}

TEST_F(OpenTest, ZeroSizeFailsWithoutTouchingTheError) {
    SurfaceHooks().NoRenderer = true;
    // The first failure leaves ErrorNoStyle as a marker. The zero-size opens must return null
    // without clearing or replacing it, whereas a successful open would leave an empty text.
    EXPECT_EQ(OpenDisplayBuffer(window, 64, 32, StyleOverlayYv12), nullptr);
    EXPECT_EQ(OpenDisplayBuffer(window, 0, 32, 0), nullptr);
    EXPECT_EQ(OpenDisplayBuffer(window, 64, 0, 0), nullptr);
    EXPECT_STREQ(DisplayError(), ErrorNoStyle);
    EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
}

// Bitmap rows are rounded up to a multiple of 32 bytes: 10 pixels of 4 bytes make 40, so 64; 10 of
// 3 make 30, so 32; 17 of 2 make 34, so 64.
TEST_F(OpenTest, BitmapTypeAndLayoutFollowTheDesktop) {
    struct Case {
        uint32_t format;
        int32_t type;
        uint32_t width;
        int32_t pitch; // BitmapPitch
    } cases[] = {
        {SDL_PIXELFORMAT_RGB888, SurfaceBgrx32, 10, 64},
        {SDL_PIXELFORMAT_BGR24, SurfaceBgr24, 10, 32},
        {SDL_PIXELFORMAT_RGB565, SurfaceRgb565, 10, 32},
        {SDL_PIXELFORMAT_RGB555, SurfaceXrgb1555, 17, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        velk::display::ResetDisplayForTests();
        SurfaceHooks().ForceFormat = c.format;
        DisplayBuffer *b = OpenDisplayBuffer(window, c.width, 16, StyleBitmap);
        ASSERT_NE(b, nullptr) << DisplayError();
        EXPECT_EQ(int32_t(b->Flags & SurfaceTypeMask), c.type);
        EXPECT_EQ(b->BitmapPitch, c.pitch);
        EXPECT_EQ(b->StretchCaps, DisplayStretchMask);
        // Colours survive the conversion to the window's real format.
        CloseDisplayBuffer(b);
        BlockFrame frame(1, 1);
        b = OpenDisplayBuffer(window, 16, 16, StyleBitmap);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(LockDisplayBuffer(b), 1u);
        frame.CopyInto(b);
        UnlockDisplayBuffer(b);
        BlitDisplayBuffer(b, nullptr, 1);
        const auto c0 = TestColours[0];
        const Rgb want = Bt601(c0.y, c0.u, c0.v), got = ShownPixel(b, 8, 8);
        // Five-bit channels move in steps of about 8, so 16-bit types get a wider tolerance; the
        // comparison relies on those types being numbered from SurfaceXrgb1555 up.
        const int tolerance = c.type >= SurfaceXrgb1555 ? 8 : 1;
        EXPECT_NEAR(got.r, want.r, tolerance);
        EXPECT_NEAR(got.g, want.g, tolerance);
        EXPECT_NEAR(got.b, want.b, tolerance);
        CloseDisplayBuffer(b);
    }
}

TEST_F(OpenTest, StretchRequestsAndDisplaySize) {
    // Overlays narrowed to whole-factor enlargements, blits to any shrink.
    SurfaceHooks().RestrictFx = true;
    SurfaceHooks().FxCaps = velk::platform::FxOverlayStretchXN |
                            velk::platform::FxOverlayStretchYN | velk::platform::FxBlitShrinkX |
                            velk::platform::FxBlitShrinkY;
    DisplayBuffer *overlay =
        OpenDisplayBuffer(window, 64, 32, StyleOverlayYuy2 | StretchWidthByFactor);
    ASSERT_NE(overlay, nullptr) << DisplayError();
    // 0x88000000 is the whole-factor enlarge bit for width and height, without the any-factor
    // bits, which is why the StretchWidth open below fails.
    EXPECT_EQ(overlay->StretchCaps, 0x88000000u);
    EXPECT_EQ(OpenDisplayBuffer(window, 64, 32, StyleOverlayYuy2 | StretchWidth), nullptr);
    DisplayBuffer *off = OpenDisplayBuffer(window, 64, 32, StyleOffscreenYuy2 | ShrinkWidth);
    ASSERT_NE(off, nullptr) << DisplayError();
    // Plain shrink capabilities set both bits of the pair, 0x30000000 for width and 0x03000000 for
    // height.
    EXPECT_EQ(off->StretchCaps, 0x33000000u);
    // Asking for a stretch marks the off-screen buffer but not the overlay, although both were
    // opened with one.
    EXPECT_NE(off->Flags & DisplayStretched, 0u);
    EXPECT_EQ(overlay->Flags & DisplayStretched, 0u);

    // The rows run in order and share state: a refused size must leave the one before it. After
    // 128x64, a width of 96 is 1.5 times 64, which a whole-factor overlay cannot show, so 128x64
    // stays. For the off-screen buffer, 65 is wider than the 64-pixel source, so 48x20 stays.
    struct Case {
        DisplayBuffer *b;
        uint32_t w, h, result, displayW, displayH;
    } cases[] = {
        {overlay, 128, 64, 1, 128, 64}, // whole factors
        {overlay, 96, 64, 0, 128, 64},  // 1.5x refused, height kept
        {overlay, 64, 32, 1, 64, 32},   // back to 1:1
        {off, 32, 16, 1, 32, 16},       // halves: whole-factor shrink
        {off, 48, 20, 1, 48, 20},       // any shrink
        {off, 65, 20, 0, 48, 20},       // enlarging refused
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(SetDisplaySize(c.b, c.w, c.h), c.result);
        EXPECT_EQ(c.b->DisplayWidth, c.displayW);
        EXPECT_EQ(c.b->DisplayHeight, c.displayH);
        // The outer window size follows the size accepted, not the one asked for, so a refused
        // request must not move it.
        EXPECT_EQ(c.b->WindowWidth, int32_t(c.displayW) + c.b->NonClientWidth);
        EXPECT_EQ(c.b->WindowHeight, int32_t(c.displayH) + c.b->NonClientHeight);
    }
    CloseDisplayBuffer(overlay);
    CloseDisplayBuffer(off);

    // 0 asks for the screen's size; the bitmap stretches to anything.
    DisplayBuffer *bitmap = OpenDisplayBuffer(window, 64, 32, StyleBitmap);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(SetDisplaySize(bitmap, 0, 0), 1u);
    EXPECT_EQ(int32_t(bitmap->DisplayWidth), bitmap->ScreenWidth);
    EXPECT_EQ(int32_t(bitmap->DisplayHeight), bitmap->ScreenHeight);
    CloseDisplayBuffer(bitmap);
    // The primary surface stretches nothing.
    DisplayBuffer *primary = OpenDisplayBuffer(window, 64, 32, StylePrimary);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->StretchCaps, 0u);
    // A refused width leaves DisplayWidth at the source's 64.
    EXPECT_EQ(SetDisplaySize(primary, 128, 32), 0u);
    EXPECT_EQ(primary->DisplayWidth, 64u);
    CloseDisplayBuffer(primary);
}

TEST_F(OpenTest, StyleNames) {
    EXPECT_EQ(DisplayStyleName(nullptr), nullptr);
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StyleOffscreenVideo);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(DisplayStyleName(b), "DirectDraw RGB off-screen video surface");
    CloseDisplayBuffer(b);
}

} // namespace

namespace {

// Both sides fit a signed 32-bit value, but a row of 4-byte pixels would need 8589934588 bytes,
// beyond 32 bits, so sizes must not wrap into a small allocation. A bitmap asked for by style
// reports its own text, while the automatic order ends with ErrorNoStyle even though it passes the
// bitmap.
TEST_F(OpenTest, SizesBeyondAnySurfaceFailCleanly) {
    struct Case {
        uint32_t flags;
        const char *error;
    } cases[] = {
        {StyleBitmap, ErrorNoDibSection},
        {StyleOffscreenYv12, ErrorNoStyle},
        {StyleOffscreenSystem, ErrorNoStyle},
        {StretchWidth, ErrorNoStyle}, // automatic, past the primary
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(OpenDisplayBuffer(window, 0x7fffffffu, 0x7fffffffu, c.flags), nullptr);
        EXPECT_STREQ(DisplayError(), c.error);
        EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
        EXPECT_EQ(DisplayState()->DesktopRefs, 0u);
    }
}

} // namespace
