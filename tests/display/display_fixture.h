/* Shared pieces of the display tests: SDL started once per process on a
 * headless driver (offscreen unless SDL_VIDEODRIVER says otherwise), a
 * window, the display state reset around each test, a small decoded frame
 * of flat 16x16 blocks, and read-back of what the window shows. */
#ifndef VELK_TESTS_DISPLAY_FIXTURE_H
#define VELK_TESTS_DISPLAY_FIXTURE_H

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <memory>
#include <vector>

#include "velk/display.h"

namespace dtest {

struct Rgb {
    int r, g, b;
};

/* Studio-swing YUV to RGB from the BT.601 definition, rounded. */
Rgb Bt601(int y, int u, int v);

/* A Movie whose current frame is blocksX x blocksY flat 16x16 blocks. */
struct BlockFrame {
    uint32_t width, height;
    std::vector<uint8_t> planes, map;
    std::unique_ptr<Movie> movie;
    struct Yuv {
        int y, u, v;
    };
    std::vector<Yuv> colours; // per block, row by row

    BlockFrame(uint32_t blocksX, uint32_t blocksY);
    void SetBlock(uint32_t bx, uint32_t by, Yuv c);
    Yuv BlockColour(uint32_t x, uint32_t y) const {
        return colours[(y / 16) * (width / 16) + x / 16];
    }
    /* Copies the whole frame into a locked display buffer. */
    void CopyInto(const DisplayBuffer *b) const;
};

/* The engine's own RGB for a pixel of the frame (a Bgrx32 copy in memory). */
Rgb EngineRgb(const BlockFrame &f, int x, int y);

/* The eight colours the frame's blocks cycle through. */
extern const std::array<BlockFrame::Yuv, 8> TestColours;

/* What the window shows at client (x, y), from the window surface or the
 * renderer, whichever the buffer's style draws with. */
Rgb ShownPixel(const DisplayBuffer *b, int x, int y);

class DisplayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    /* Window client size. */
    void SizeWindow(int w, int h);

    static SDL_Window *window;
};

} // namespace dtest

#endif
