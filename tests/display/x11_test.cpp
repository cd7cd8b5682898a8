/* Every style on a real X server: Xvfb at 24 and 16 bits, SDL's x11 driver
 * (checked, since SDL falls back to offscreen without a server), and the
 * pixels of a root-window screenshot where the video is.
 *
 * The parent test starts Xvfb on a free display and runs this binary again
 * as the child that shows the styles (SDL video binds one driver per
 * process); both are bounded in time and Xvfb is always killed. */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "xvfb.h"

using namespace dtest;

namespace {

constexpr int ScreenWidth = 640, ScreenHeight = 480;
constexpr int WindowX = 96, WindowY = 64;

TEST(X11, EveryStyleOnRealScreensAt24And16Bits) {
    for (int depth : {24, 16}) {
        SCOPED_TRACE(depth);
        Xvfb server(ScreenWidth, ScreenHeight, depth);
        ASSERT_GT(server.pid, 0);
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
        const int status =
            RunSelf("DISABLED_X11Child.*", {{"DISPLAY", server.display},
                                            {"SDL_VIDEODRIVER", "x11"},
                                            {"VELK_X11_CHILD", std::to_string(depth)}});
        EXPECT_EQ(status, 0) << "the child's failures are above (-1: it timed out)";
    }
}

/* Root-window screenshot as packed RGB rows. */
bool Screenshot(std::vector<uint8_t> *rgb) {
    const char *display = std::getenv("DISPLAY");
    const std::string command =
        std::string("xwd -root -silent -display ") + display + " | convert xwd:- -depth 8 rgb:-";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    rgb->assign(size_t(ScreenWidth) * ScreenHeight * 3, 0);
    const size_t got = fread(rgb->data(), 1, rgb->size(), pipe);
    return pclose(pipe) == 0 && got == rgb->size();
}

Rgb At(const std::vector<uint8_t> &rgb, int x, int y) {
    const uint8_t *p = &rgb[(size_t(y) * ScreenWidth + x) * 3];
    return Rgb{p[0], p[1], p[2]};
}

struct Expected {
    uint32_t style;
    int32_t type24, type16;
};

const Expected expected[] = {
    {1, SurfaceBgrx32, SurfaceRgb565},
    {2, SurfaceBgrx32, SurfaceRgb565},
    {3, SurfaceYv12, SurfaceYv12},
    {4, SurfaceYuy2, SurfaceYuy2},
    {5, SurfaceUyvy, SurfaceUyvy},
    {6, SurfaceYv12, SurfaceYv12},
    {7, SurfaceYuy2, SurfaceYuy2},
    {8, SurfaceUyvy, SurfaceUyvy},
    // The OpenGL renderer has no 16-bit textures; the software one has.
    {9, SurfaceBgrx32, SurfaceBgra32},
    {10, SurfaceBgrx32, SurfaceRgb565},
};

/* Waits, at most two seconds, for the window's first expose. */
bool WaitExposed(SDL_Window *window) {
    const Uint32 end = SDL_GetTicks() + 2000;
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), end)) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 50) && e.type == SDL_WINDOWEVENT &&
            e.window.event == SDL_WINDOWEVENT_EXPOSED &&
            e.window.windowID == SDL_GetWindowID(window))
            return true;
    }
    return false;
}

// Run only by the test above, in a child process with the X server set.
TEST(DISABLED_X11Child, ShowEachStyle) {
    const char *depthText = std::getenv("VELK_X11_CHILD");
    ASSERT_NE(depthText, nullptr) << "run by X11.EveryStyleOnRealScreensAt24And16Bits";
    const int depth = std::atoi(depthText);
    SDL_Window *window = CreateDisplayWindow("Velk Video Player", 32, 32, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    SDL_SetWindowSize(window, 160, 96);
    SDL_SetWindowPosition(window, WindowX, WindowY);
    SDL_ShowWindow(window);
    ASSERT_TRUE(WaitExposed(window)) << "the window was not shown within two seconds";
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window, &wx, &wy);

    BlockFrame frame(8, 4);
    std::vector<uint8_t> rgb;
    for (const Expected &e : expected) {
        SCOPED_TRACE(testing::Message() << "style " << e.style << " at " << depth << " bits");
        DisplayBuffer *b = OpenDisplayBuffer(window, frame.width, frame.height, e.style);
        ASSERT_NE(b, nullptr) << DisplayError();
        EXPECT_EQ(int32_t(b->Flags & SurfaceTypeMask), depth == 24 ? e.type24 : e.type16);
        EXPECT_EQ(b->DisplayBits, depth == 24 ? 32u : 16u);
        SetVideoPosition(b, 16, 8);
        ASSERT_EQ(LockDisplayBuffer(b), 1u);
        frame.CopyInto(b);
        UnlockDisplayBuffer(b);
        BlitDisplayBuffer(b, nullptr, 1);
        // 16-bit pixels keep 5 or 6 bits of each channel.
        const int tolerance = depth == 16 ? 9 : 1;
        bool matched = false;
        std::string report;
        for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
            // What a renderer presents reaches the screen shortly after.
            SDL_PumpEvents();
            if (attempt) SDL_Delay(100);
            ASSERT_TRUE(Screenshot(&rgb)) << "xwd and ImageMagick's convert are needed";
            matched = true;
            report.clear();
            for (uint32_t by = 0; by < 4; ++by)
                for (uint32_t bx = 0; bx < 8; ++bx) {
                    const auto c = frame.BlockColour(bx * 16, by * 16);
                    // RGB styles show the engine's conversion, YUV ones SDL's.
                    const int x = int(bx) * 16 + 8, y = int(by) * 16 + 8;
                    const Rgb want =
                        e.type24 >= SurfaceYuy2 ? Bt601(c.y, c.u, c.v) : EngineRgb(frame, x, y);
                    const Rgb got = At(rgb, wx + 16 + x, wy + 8 + y);
                    if (std::abs(got.r - want.r) > tolerance ||
                        std::abs(got.g - want.g) > tolerance ||
                        std::abs(got.b - want.b) > tolerance) {
                        matched = false;
                        report += " block " + std::to_string(bx) + "," + std::to_string(by) + ": " +
                                  std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                                  std::to_string(got.b) + " want " + std::to_string(want.r) + "," +
                                  std::to_string(want.g) + "," + std::to_string(want.b);
                    }
                }
        }
        EXPECT_TRUE(matched) << report;
        CloseDisplayBuffer(b);
        SDL_Surface *s = SDL_GetWindowSurface(window);
        if (s) SDL_FillRect(s, nullptr, 0), SDL_UpdateWindowSurface(window);
    }
    SDL_DestroyWindow(window);
}

} // namespace
