/* Display-mode requests on both paths against a scripted display: the
 * depth sequences, the single use of a request, reference counts across
 * buffers and the restore. */
#include "display/display_state.h"
#include "display_fixture.h"
#include "platform/display_modes.h"
#include "platform/surface_service.h"

using namespace dtest;
using velk::platform::DisplayModeHooks;
using velk::platform::ModeCall;
using Kind = velk::platform::ModeCallKind;

namespace {

// Drives mode changes through DisplayModeHooks, which records each attempt in Calls; a test
// scripts the display, files a request, opens a buffer, then compares the calls.
class ModesTest : public DisplayTest {
  protected:
    // settable lists the depths the scripted display accepts. measured gives, in order, the depth
    // found after a mode is set; in the tables below 0 or no entry means it matches. sizeOnly
    // decides whether a change of size without a depth succeeds. Calls is not emptied here, so a
    // loop has to reset first.
    void Script(std::vector<uint32_t> settable, std::vector<uint32_t> measured = {},
                bool sizeOnly = true) {
        auto &f = DisplayModeHooks();
        f.Active = true;
        f.Settable = std::move(settable);
        f.Measured = std::move(measured);
        f.SizeOnly = sizeOnly;
        f.DesktopBits = 32;
    }
    void Request(uint32_t w, uint32_t h, uint32_t code) {
        *RequestedMode() = RequestedModeRecord{w, h, code};
    }
    static bool RequestCleared() {
        const RequestedModeRecord &r = *RequestedMode();
        return r.RequestedWidth == 0 && r.RequestedHeight == 0 && r.DepthCode == 0;
    }
};

// Codes 1 to 3 name depth sequences, while 8 is tried as an exact depth. For code 2 here, 32 is
// set but measures 16, so 24 follows, measures as asked, and DesktopBits ends at 24. When nothing
// can be set the open still succeeds and DesktopBits keeps the scripted 32.
TEST_F(ModesTest, ServicePathRunsTheDepthSequenceUntilTheMeasuredDepthMatches) {
    struct Case {
        const char *what;
        uint32_t code;
        std::vector<uint32_t> settable, measured;
        std::vector<uint32_t> tried;
        uint32_t bits;
    } cases[] = {
        {"code 1: 16 cannot be set, 32 can", 1, {32}, {}, {16, 32}, 32},
        {"code 2: 32 measures 16, 24 matches", 2, {32, 24}, {16, 0}, {32, 24}, 24},
        {"code 3: nothing can be set", 3, {}, {}, {32, 24}, 32},
        {"code 1 to the end: 24 last", 1, {24}, {}, {16, 32, 24}, 24},
        {"explicit 8: one attempt", 8, {}, {}, {8}, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velk::display::ResetDisplayForTests();
        Script(c.settable, c.measured);
        Request(640, 480, c.code);
        DisplayBuffer *b =
            OpenDisplayBuffer(window, 64, 32, StyleOffscreenVideo | DisplayChangeMode);
        ASSERT_NE(b, nullptr) << DisplayError();
        // Refused attempts are recorded too, so one call is expected for each depth tried.
        std::vector<ModeCall> want;
        for (uint32_t d : c.tried) want.push_back({Kind::ServiceMode, 640, 480, d});
        EXPECT_EQ(DisplayModeHooks().Calls, want);
        EXPECT_EQ(DisplayState()->DesktopBits, c.bits);
        EXPECT_EQ(DisplayState()->Exclusive, 1u);
        EXPECT_TRUE(RequestCleared());
        DisplayModeHooks().Calls.clear();
        CloseDisplayBuffer(b);
        // The service's mode ends with its release; none was set, none ends.
        const bool set = !c.settable.empty();
        EXPECT_EQ(DisplayModeHooks().Calls.size(), set ? 1u : 0u);
    }
}

// Unlike the service path, this one undoes a mode whose measured depth is wrong and, after the
// last depth fails, asks for the size with depth 0. For code 1, 16 is set but measures 32, so it
// is restored, and 32 then matches without the size step.
TEST_F(ModesTest, DesktopPathRestoresMismatchesThenTriesTheSizeAlone) {
    struct Case {
        const char *what;
        uint32_t code;
        std::vector<uint32_t> settable, measured;
        std::vector<ModeCall> calls;
        uint32_t modeChanged;
    } cases[] = {
        {"code 3: neither 32 nor 24, the size alone",
         3,
         {},
         {},
         {{Kind::DesktopMode, 800, 600, 32},
          {Kind::DesktopMode, 800, 600, 24},
          {Kind::DesktopSize, 800, 600, 0}},
         1},
        {"explicit 8 that cannot be set: one attempt, then the size",
         8,
         {},
         {},
         {{Kind::DesktopMode, 800, 600, 8}, {Kind::DesktopSize, 800, 600, 0}},
         1},
        {"code 1: 16 set but measures 32, restored; 32 matches",
         1,
         {16, 32},
         {32, 0},
         {{Kind::DesktopMode, 800, 600, 16},
          {Kind::DesktopRestore, 0, 0, 0},
          {Kind::DesktopMode, 800, 600, 32}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velk::display::ResetDisplayForTests();
        // sizeOnly keeps its default of true, so the size step succeeds and ModeChanged becomes 1
        // even with no settable depth.
        Script(c.settable, c.measured);
        Request(800, 600, c.code);
        DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StyleBitmap | DisplayChangeMode);
        ASSERT_NE(b, nullptr) << DisplayError();
        EXPECT_EQ(b->HoldsModeChange, 1u);
        EXPECT_EQ(DisplayModeHooks().Calls, c.calls);
        EXPECT_EQ(DisplayState()->ModeChanged, c.modeChanged);
        EXPECT_TRUE(RequestCleared());
        DisplayModeHooks().Calls.clear();
        CloseDisplayBuffer(b);
        // One restore is expected at the close, even after the case that already restored a
        // mismatch while opening.
        EXPECT_EQ(DisplayModeHooks().Calls,
                  (std::vector<ModeCall>{{Kind::DesktopRestore, 0, 0, 0}}));
        EXPECT_EQ(DisplayState()->ModeChanged, 0u);
    }
}

TEST_F(ModesTest, FailedServiceAttachIsTriedAgainAtTheNextOpen) {
    // A failure before the mode step keeps the request for the next open; a
    // failure after it has used the request, and releasing the service ends
    // the mode it set.
    struct Case {
        const char *what;
        bool failAttach, failPrimary;
        std::vector<ModeCall> failedCalls;
        bool requestKept;
    } cases[] = {
        {"the service cannot attach to the window", true, false, {}, true},
        {"the window gives no primary surface",
         false,
         true,
         {{Kind::ServiceMode, 640, 480, 16},
          {Kind::ServiceMode, 640, 480, 32},
          {Kind::ServiceLeave, 0, 0, 0}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velk::display::ResetDisplayForTests();
        // With code 1 and 32 alone settable, the sequence is 16 refused, then 32 set, which gives
        // the two ServiceMode calls in both lists.
        Script({32});
        Request(640, 480, 1);
        velk::platform::SurfaceHooks().FailAttach = c.failAttach;
        velk::platform::SurfaceHooks().FailPrimary = c.failPrimary;
        const uint32_t flags = StyleOffscreenVideo | DisplayChangeMode;
        EXPECT_EQ(OpenDisplayBuffer(window, 64, 32, flags), nullptr);
        EXPECT_STREQ(DisplayError(), ErrorNoDirectDraw);
        EXPECT_EQ(DisplayModeHooks().Calls, c.failedCalls);
        EXPECT_EQ(RequestCleared(), !c.requestKept);
        EXPECT_EQ(DisplayState()->DirectDrawObject, nullptr);
        EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
        // The library stays loaded after either failure, which is what lets the next open try the
        // service again; a library marked failed is not retried.
        EXPECT_EQ(DisplayState()->LibraryState, uint32_t(DisplayLibraryLoaded));

        // The failures are lifted without a reset, so the second open sees the request as the
        // first one left it: kept after the attach failure, giving both mode calls again, or used
        // up, giving none.
        velk::platform::SurfaceHooks().FailAttach = false;
        velk::platform::SurfaceHooks().FailPrimary = false;
        DisplayModeHooks().Calls.clear();
        DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, flags);
        ASSERT_NE(b, nullptr) << DisplayError();
        std::vector<ModeCall> want;
        if (c.requestKept)
            want = {{Kind::ServiceMode, 640, 480, 16}, {Kind::ServiceMode, 640, 480, 32}};
        EXPECT_EQ(DisplayModeHooks().Calls, want);
        EXPECT_TRUE(RequestCleared());
        CloseDisplayBuffer(b);
    }
}

// Both the depth and the size-alone change are refused, yet the buffer opens. ModeChanged stays 0,
// so the close has nothing to restore and must make no call.
TEST_F(ModesTest, FailedSizeOnlyChangeLeavesTheDesktop) {
    Script({}, {}, false);
    Request(800, 600, 16);
    DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StyleBitmap | DisplayChangeMode);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DisplayState()->ModeChanged, 0u);
    DisplayModeHooks().Calls.clear();
    CloseDisplayBuffer(b);
    EXPECT_TRUE(DisplayModeHooks().Calls.empty());
}

// Each case lacks one thing a mode change needs: a width, a depth code or the flag. Refused
// attempts are recorded as well, so an empty call list means none was made.
TEST_F(ModesTest, IncompleteRequestOrNoFlagChangesNothing) {
    struct Case {
        const char *what;
        RequestedModeRecord request;
        uint32_t flag;
    } cases[] = {
        {"width 0", {0, 480, 16}, DisplayChangeMode},
        {"depth 0", {640, 480, 0}, DisplayChangeMode},
        {"no change-mode flag", {640, 480, 16}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velk::display::ResetDisplayForTests();
        Script({16, 32});
        *RequestedMode() = c.request;
        DisplayBuffer *b = OpenDisplayBuffer(window, 64, 32, StyleOffscreenVideo | c.flag);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(DisplayModeHooks().Calls.empty());
        EXPECT_EQ(DisplayState()->Exclusive, 0u) << "normal cooperative level";
        // The first attach consumes the request whether or not it was used.
        EXPECT_TRUE(RequestCleared());
        CloseDisplayBuffer(b);
    }
}

// DesktopRefs counts the buffers sharing one mode change. Two opens raise it to 2, the first close
// makes no display call, and the close that takes it to 0 restores the desktop.
TEST_F(ModesTest, RequestIsUsedOnceAndSecondBuffersOnlyTakeReferences) {
    Script({}, {}, true);
    Request(800, 600, 3);
    DisplayBuffer *first = OpenDisplayBuffer(window, 64, 32, StyleBitmap | DisplayChangeMode);
    ASSERT_NE(first, nullptr);
    // The count is kept instead of emptying Calls, so any extra call by the second open or the
    // first close shows.
    const size_t callsAfterFirst = DisplayModeHooks().Calls.size();
    EXPECT_GT(callsAfterFirst, 0u);
    EXPECT_TRUE(RequestCleared());
    DisplayBuffer *second = OpenDisplayBuffer(window, 32, 16, StyleBitmap | DisplayChangeMode);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(DisplayModeHooks().Calls.size(), callsAfterFirst);
    EXPECT_EQ(DisplayState()->DesktopRefs, 2u);
    CloseDisplayBuffer(first);
    EXPECT_EQ(DisplayModeHooks().Calls.size(), callsAfterFirst) << "restored only with the last";
    EXPECT_EQ(DisplayState()->ModeChanged, 1u);
    CloseDisplayBuffer(second);
    EXPECT_EQ(DisplayModeHooks().Calls.back(), (ModeCall{Kind::DesktopRestore, 0, 0, 0}));
    EXPECT_EQ(DisplayState()->DesktopRefs, 0u);
}

// The service and the desktop path exclude each other: while DirectDrawRefs is above 0, a bitmap
// takes a service reference instead of a desktop one. The count runs 1, 2, 3 through the opens and
// back to 0 through the closes.
TEST_F(ModesTest, ServiceReferencesAcrossBuffersAndTheDesktopPathExcluded) {
    DisplayBuffer *a = OpenDisplayBuffer(window, 64, 32, StyleOffscreenVideo);
    DisplayBuffer *b = OpenDisplayBuffer(window, 32, 16, StylePrimary);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DisplayState()->DirectDrawRefs, 2u);
    // With the service attached the desktop path does nothing.
    EXPECT_EQ(AttachDesktopMode(window, 0), 0u);
    EXPECT_EQ(DisplayState()->DesktopRefs, 0u);
    // A bitmap requested now is made under the service's reference.
    DisplayBuffer *bitmap = OpenDisplayBuffer(window, 16, 16, StyleBitmap);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->HoldsDirectDraw, 1u);
    EXPECT_EQ(bitmap->HoldsModeChange, 0u);
    EXPECT_EQ(DisplayState()->DirectDrawRefs, 3u);
    CloseDisplayBuffer(a);
    CloseDisplayBuffer(bitmap);
    EXPECT_NE(DisplayState()->DirectDrawObject, nullptr);
    CloseDisplayBuffer(b);
    EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
    EXPECT_EQ(DisplayState()->DirectDrawObject, nullptr);
    EXPECT_EQ(DisplayState()->PrimarySurface, nullptr);
}

// Attaching reads the screen's format into the display state, so each format is forced before its
// attach, with a reset between the two.
TEST_F(ModesTest, DesktopStateFromTheScreen) {
    velk::platform::SurfaceHooks().ForceFormat = SDL_PIXELFORMAT_RGB565;
    ASSERT_EQ(AttachDirectDraw(window, 0), 1u);
    const DisplayStateRecord &s = *DisplayState();
    EXPECT_EQ(s.DesktopBytesPerPixel, 2u);
    EXPECT_EQ(s.DesktopBits, 16u);
    // In RGB565 the lowest red bit is 0x0800 and the lowest blue bit 0x0001, so the key is 0x0801.
    EXPECT_EQ(s.OverlayColourKey, 0x0800u + 0x0001u) << "darkest non-black magenta";
    EXPECT_EQ(s.OverlayStretchCaps, DisplayStretchMask);
    EXPECT_EQ(s.BlitStretchCaps, DisplayStretchMask);
    EXPECT_GT(s.DesktopWidth, 0);
    DetachDirectDraw();
    velk::display::ResetDisplayForTests();
    velk::platform::SurfaceHooks().ForceFormat = SDL_PIXELFORMAT_INDEX8;
    ASSERT_EQ(AttachDirectDraw(window, 0), 1u);
    EXPECT_EQ(DisplayState()->OverlayColourKey, 253u);
    DetachDirectDraw();
}

// The top byte holds four bit pairs: wider, narrower, taller, shorter. In each pair the high bit
// grants whole factors and the low bit any factor. The plain capability sets both, so
// FxOverlayStretchX gives 0xc0000000, while the N form sets the high bit alone, 0x80000000.
// Overlay and blit capabilities must not leak into each other's mask.
TEST_F(ModesTest, CapabilityTableGrantsWholeFactorsWithAnyFactor) {
    using namespace velk::platform;
    struct Case {
        uint32_t fx, overlay, blit;
    } cases[] = {
        {FxOverlayStretchX, 0xc0000000u, 0}, {FxOverlayStretchXN, 0x80000000u, 0},
        {FxOverlayShrinkX, 0x30000000u, 0},  {FxOverlayShrinkXN, 0x20000000u, 0},
        {FxOverlayStretchY, 0x0c000000u, 0}, {FxOverlayStretchYN, 0x08000000u, 0},
        {FxOverlayShrinkY, 0x03000000u, 0},  {FxOverlayShrinkYN, 0x02000000u, 0},
        {FxBlitStretchX, 0, 0xc0000000u},    {FxBlitStretchXN, 0, 0x80000000u},
        {FxBlitShrinkX, 0, 0x30000000u},     {FxBlitShrinkXN, 0, 0x20000000u},
        {FxBlitStretchY, 0, 0x0c000000u},    {FxBlitStretchYN, 0, 0x08000000u},
        {FxBlitShrinkY, 0, 0x03000000u},     {FxBlitShrinkYN, 0, 0x02000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fx);
        velk::display::ResetDisplayForTests();
        SurfaceHooks().RestrictFx = true;
        SurfaceHooks().FxCaps = c.fx;
        ASSERT_EQ(AttachDirectDraw(window, 0), 1u);
        EXPECT_EQ(DisplayState()->OverlayStretchCaps, c.overlay);
        EXPECT_EQ(DisplayState()->BlitStretchCaps, c.blit);
        DetachDirectDraw();
    }
}

} // namespace
