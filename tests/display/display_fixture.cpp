/*
 * Builds a synthetic decoded frame of flat blocks, copies it into display buffers and reads pixels
 * back, so tests can compare expected with shown colours. BlockFrame owns the plane and map memory
 * its Movie points into. CopyInto and EngineRgb both convert through CopyToBuffer, while Bt601
 * computes colours independently of it. DisplayTest shares one window across suites and resets the
 * display state on both sides of each test.
 */
#include "display_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "display/display_state.h"
#include "platform/surface_service.h"

namespace dtest {

SDL_Window *DisplayTest::window = nullptr;

const std::array<BlockFrame::Yuv, 8> TestColours = {{
    {81, 90, 240},   // red
    {145, 54, 34},   // green
    {41, 240, 110},  // blue
    {128, 128, 128}, // grey
    {210, 16, 146},  // yellow
    {170, 166, 16},  // cyan
    {106, 202, 222}, // magenta
    {60, 100, 150},  // dark brown
}};

// Clamps before rounding, so out-of-range results stay at 0 or 255. The first test colour, 81, 90,
// 240, gives about 254.4, -0.5 and -1.0, which becomes 254, 0, 0.
Rgb Bt601(int y, int u, int v) {
    const double l = 1.164383 * (y - 16);
    auto c = [](double x) { return int(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); };
    return Rgb{c(l + 1.596027 * (v - 128)), c(l - 0.391762 * (u - 128) - 0.812968 * (v - 128)),
               c(l + 2.017232 * (u - 128))};
}

BlockFrame::BlockFrame(uint32_t blocksX, uint32_t blocksY)
    : width(16 * blocksX), height(16 * blocksY) {
    planes.assign(size_t(width) * height * 3 / 2, 0);
    map.assign(blocksX * blocksY + 16, 0);
    colours.resize(blocksX * blocksY);
    movie = std::make_unique<Movie>();
    Movie &m = *movie;
    std::memset(&m, 0, sizeof m);
    m.Width = m.FileWidth = width;
    m.Height = m.FileHeight = height;
    m.LumaPitch = width;
    m.LumaRows = height;
    // The movie holds raw pointers into planes and map, so neither vector may be reallocated after
    // this. Both frame slots share one picture.
    m.FrameBuffers[0] = m.FrameBuffers[1] = planes.data();
    m.BlockMap = map.data();
    m.BlockColumns = blocksX;
    m.BlockCount = blocksX * blocksY;
    m.DirtyRectCount = -1;
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
            SetBlock(bx, by, TestColours[(by * blocksX + bx) % TestColours.size()]);
}

void BlockFrame::SetBlock(uint32_t bx, uint32_t by, Yuv c) {
    colours[by * (width / 16) + bx] = c;
    for (uint32_t y = 0; y < 16; ++y)
        std::memset(&planes[(by * 16 + y) * width + bx * 16], c.y, 16);
    const uint32_t half = width / 2;
    // Chroma follows luma at half size each way, V before U. A 32x16 frame has 512 luma bytes, V
    // from 512 and U from 640.
    uint8_t *first = &planes[size_t(width) * height];
    uint8_t *second = first + size_t(half) * (height / 2);
    for (uint32_t y = 0; y < 8; ++y) {
        std::memset(first + (by * 8 + y) * half + bx * 8, c.v, 8);
        std::memset(second + (by * 8 + y) * half + bx * 8, c.u, 8);
    }
}

void BlockFrame::CopyInto(const DisplayBuffer *b) const {
    CopyToBuffer(movie.get(), b->Pixels, b->Pitch, b->SourceHeight, 0, 0, 0, 0, width, height,
                 b->Flags | CopyAll | NeverSkip);
}

Rgb EngineRgb(const BlockFrame &f, int x, int y) {
    std::vector<uint8_t> out(size_t(f.width) * f.height * 4);
    CopyToBuffer(f.movie.get(), out.data(), int32_t(f.width * 4), f.height, 0, 0, 0, 0, f.width,
                 f.height, SurfaceBgrx32 | CopyAll | NeverSkip);
    const uint8_t *p = &out[(size_t(y) * f.width + x) * 4];
    return Rgb{p[2], p[1], p[0]};
}

Rgb ShownPixel(const DisplayBuffer *b, int x, int y) {
    // Styles from the YV12 overlay upwards are read back from the renderer, the lower ones from
    // the window surface.
    if (b->Style >= StyleOverlayYv12) {
        uint32_t p = 0;
        if (!velk::platform::ReadRendererPixels(b->Window, x, y, 1, 1, &p)) return Rgb{-1, -1, -1};
        return Rgb{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    }
    SDL_Surface *s = SDL_GetWindowSurface(b->Window);
    // -1 cannot come from a real pixel, so a failed read differs from any colour.
    if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return Rgb{-1, -1, -1};
    const uint8_t *at =
        static_cast<const uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    uint32_t value = 0;
    std::memcpy(&value, at, s->format->BytesPerPixel);
    uint8_t r, g, bl;
    SDL_GetRGB(value, s->format, &r, &g, &bl);
    return Rgb{r, g, bl};
}

void DisplayTest::SetUpTestSuite() {
    // GoogleTest runs this once per suite; later suites reuse the first window.
    if (window) return;
    if (!std::getenv("SDL_VIDEODRIVER")) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
    // The offscreen driver keeps an OpenGL window at its first size.
    window = CreateDisplayWindow("Velk Video Player", 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
}

void DisplayTest::SetUp() {
    ASSERT_NE(window, nullptr);
    velk::display::ResetDisplayForTests();
    SDL_SetWindowPosition(window, 0, 0);
    SizeWindow(320, 240);
    SDL_ShowWindow(window);
}

void DisplayTest::TearDown() {
    velk::display::ResetDisplayForTests();
}

void DisplayTest::SizeWindow(int w, int h) {
    SDL_SetWindowSize(window, w, h);
    // Resizing invalidates the earlier window surface, so it is fetched again, then blackened to
    // drop the previous test's picture.
    SDL_Surface *s = SDL_GetWindowSurface(window);
    if (s) SDL_FillRect(s, nullptr, 0);
}

} // namespace dtest
