/* Every blitting style headless: it opens with its name and SurfaceType,
 * and a converted frame reaches the window with the right colours. */
#include <cstdlib>
#include <string>

#include "display_fixture.h"
#include "platform/surface_service.h"

using namespace dtest;

namespace {

struct StyleCase {
    uint32_t style;
    const char *name;
    int32_t type; // on the offscreen driver's XRGB8888 screen
};

const StyleCase styleCases[] = {
    {1, "DirectDraw primary surface", SurfaceBgrx32},
    {2, "DIB Section", SurfaceBgrx32},
    {3, "DirectDraw YV12 overlay", SurfaceYv12},
    {4, "DirectDraw YUY2 overlay", SurfaceYuy2},
    {5, "DirectDraw UYVY overlay", SurfaceUyvy},
    {6, "DirectDraw YV12 off-screen surface", SurfaceYv12},
    {7, "DirectDraw YUY2 off-screen surface", SurfaceYuy2},
    {8, "DirectDraw UYVY off-screen surface", SurfaceUyvy},
    {9, "DirectDraw RGB off-screen video surface", SurfaceBgrx32},
    {10, "DirectDraw RGB off-screen system surface", SurfaceBgrx32},
};

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string Show(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

class StyleTest : public DisplayTest, public ::testing::WithParamInterface<StyleCase> {};

// Follows a buffer through its whole cycle: open, position, lock, copy, unlock, blit, read back,
// close. Pixels is set by the lock and null again after the unlock, so the copy must fall between
// them.
TEST_P(StyleTest, OpensAndShowsTheFrame) {
    const StyleCase c = GetParam();
    BlockFrame frame(4, 2);
    DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, c.style);
    ASSERT_NE(b, nullptr) << DisplayError();
    EXPECT_STREQ(DisplayStyleName(b), c.name);
    EXPECT_EQ(int32_t(b->Flags & SurfaceTypeMask), c.type);
    EXPECT_EQ(b->Style, c.style);
    // The primary and the overlays show what is written without a blit; the blit below is still
    // called for them, so one sequence serves each style.
    const bool direct = c.style == 1 || (c.style >= 3 && c.style <= 5);
    EXPECT_EQ((b->Flags & DisplayShownWithoutBlits) != 0, direct);
    EXPECT_EQ(b->IsPrimary, c.style == 1u);
    EXPECT_EQ(b->IsOverlay, c.style >= 3 && c.style <= 5);
    EXPECT_EQ(b->IsOffscreen, c.style >= 6);

    SetVideoPosition(b, 8, 4);
    ASSERT_EQ(LockDisplayBuffer(b), 1u);
    ASSERT_NE(b->Pixels, nullptr);
    EXPECT_NE(b->Flags & DisplayCopyAll, 0u) << "a moved video is copied whole";
    frame.CopyInto(b);
    EXPECT_EQ(UnlockDisplayBuffer(b), 1u);
    EXPECT_EQ(b->Pixels, nullptr);
    // The flag lasts for one lock and unlock, and must be gone before the next frame.
    EXPECT_EQ(b->Flags & DisplayCopyAll, 0u);
    BlitDisplayBuffer(b, nullptr, 1);

    // RGB styles get the engine's own conversion, so an exact match is expected. YUV styles are
    // converted after the engine's copy, so the reference is Bt601, with a difference of 1 allowed
    // for rounding. The test relies on YUV types being numbered from SurfaceYuy2 up.
    const bool yuv = c.type >= SurfaceYuy2;
    for (uint32_t by = 0; by < 2; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx) {
            // Block centres are sampled, 8 pixels in, so chroma filtering across block edges
            // cannot tint the result.
            const int x = int(bx * 16 + 8), y = int(by * 16 + 8);
            const auto yuvColour = frame.BlockColour(x, y);
            const Rgb want =
                yuv ? Bt601(yuvColour.y, yuvColour.u, yuvColour.v) : EngineRgb(frame, x, y);
            const Rgb got = ShownPixel(b, 8 + x, 4 + y);
            EXPECT_TRUE(Near(got, want, yuv ? 1 : 0)) << "block " << bx << "," << by << ": shown "
                                                      << Show(got) << ", want " << Show(want);
        }
    // Outside the video the window stays black.
    const Rgb outside = ShownPixel(b, 8 + int(frame.width) + 4, 4);
    // x is 8 + 64 + 4 = 76, just right of the video. Tolerance 0 matters, since a failed read
    // returns -1 in each channel and would pass for black within 1.
    EXPECT_TRUE(Near(outside, Rgb{0, 0, 0}, 0)) << Show(outside);
    CloseDisplayBuffer(b);
    EXPECT_EQ(DisplayState()->DirectDrawRefs, 0u);
    EXPECT_EQ(DisplayState()->DesktopRefs, 0u);
}

// GoogleTest accepts letters and digits here; each style number occurs once in the table, so the
// names are unique, such as Style3.
INSTANTIATE_TEST_SUITE_P(EveryStyle, StyleTest, ::testing::ValuesIn(styleCases),
                         [](const auto &info) {
                             return "Style" + std::to_string(info.param.style);
                         });

} // namespace
