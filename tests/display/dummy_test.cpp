/* The dummy video driver: window surfaces and the software renderer only,
 * so styles 1, 2 and 10 work and every other style fails with its text; the
 * automatic order still opens the primary surface. Run in a child process
 * with SDL_VIDEODRIVER=dummy. */
#include <cstring>

#include "display/display_state.h"
#include "display_fixture.h"
#include "xvfb.h"

using namespace dtest;

namespace {

TEST(Dummy, StylesOnTheDummyDriver) {
    EXPECT_EQ(RunSelf("DISABLED_DummyChild.*", {{"SDL_VIDEODRIVER", "dummy"}}), 0)
        << "the child's failures are above (-1: it timed out)";
}

class DISABLED_DummyChild : public DisplayTest {};

TEST_F(DISABLED_DummyChild, SurfaceAndSoftwareStylesOnly) {
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
    BlockFrame frame(2, 1);
    for (uint32_t style = 1; style <= 10; ++style) {
        SCOPED_TRACE(style);
        velk::display::ResetDisplayForTests();
        DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, style);
        const bool works = style == 1 || style == 2 || style == 10;
        if (!works) {
            EXPECT_EQ(b, nullptr);
            EXPECT_STREQ(DisplayError(), ErrorNoStyle);
            continue;
        }
        ASSERT_NE(b, nullptr) << DisplayError();
        ASSERT_EQ(LockDisplayBuffer(b), 1u);
        frame.CopyInto(b);
        UnlockDisplayBuffer(b);
        BlitDisplayBuffer(b, nullptr, 1);
        for (int block = 0; block < 2; ++block) {
            const Rgb want = EngineRgb(frame, block * 16 + 8, 8),
                      got = ShownPixel(b, block * 16 + 8, 8);
            EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                << got.r << "," << got.g << "," << got.b << " want " << want.r << "," << want.g
                << "," << want.b;
        }
        CloseDisplayBuffer(b);
    }
    DisplayBuffer *automatic = OpenDisplayBuffer(window, frame.width, frame.height, StretchWidth);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->Style, uint32_t(StyleBitmap)) << "a stretch skips the primary";
    CloseDisplayBuffer(automatic);
}

} // namespace
