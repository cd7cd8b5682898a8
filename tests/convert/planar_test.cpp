/* The planar "YV12" copy: even rectangle, luma then V and U planes. */
#include <gtest/gtest.h>

#include "tests/convert/reference.h"

namespace {

using ref::Frame;

struct PlanarCase {
    uint32_t x, y, w, h, dx, dy;       /* request */
    uint32_t ex, ey, ew, eh, edx, edy; /* the even rectangle that results */
};

TEST(PlanarCopy, CopiesEvenRectangleIntoLumaVAndUPlanes) {
    const PlanarCase cases[] = {
        {0, 0, 20, 10, 0, 0, 0, 0, 20, 10, 0, 0},
        {3, 1, 9, 7, 0, 0, 4, 2, 8, 6, 0,
         0}, /* odd source: moved right/down, sizes lose 1, then even */
        {2, 2, 8, 6, 1, 3, 2, 2, 6, 4, 2,
         4}, /* odd destination: source kept, sizes lose 1 then 1 more */
        {5, 0, 1, 2, 0, 0, 6, 0, 0, 2, 0, 0}, /* nothing left */
    };
    for (uint32_t grey = 0; grey < 2; ++grey)
        for (uint32_t preH = 0; preH < 2; ++preH)
            for (const PlanarCase &c : cases) {
                Frame f(20, 10, false, 21);
                const uint32_t pitch = 24, height = 12;
                std::vector<uint8_t> buffer(pitch * height * 3 / 2, 0x11), want = buffer;
                uint32_t flags = SurfaceYv12 | (grey ? uint32_t(Grayscale) : 0u) |
                                 (preH ? uint32_t(RevisionPreH) : 0u);
                CopyToBuffer(f.movie.get(), buffer.data(), int32_t(pitch), height, c.dx, c.dy, c.x,
                             c.y, c.w, c.h, flags);
                if (c.ew) {
                    for (uint32_t r = 0; r < c.eh; ++r)
                        for (uint32_t q = 0; q < c.ew; ++q)
                            want[(c.edy + r) * pitch + c.edx + q] = f.Luma(c.ex + q, c.ey + r);
                    uint8_t *v = want.data() + pitch * height, *u = v + pitch * height / 4;
                    for (uint32_t r = 0; r < c.eh / 2; ++r)
                        for (uint32_t q = 0; q < c.ew / 2; ++q) {
                            uint32_t at = (c.edy / 2 + r) * (pitch / 2) + c.edx / 2 + q;
                            uint8_t first = f.First(c.ex / 2 + q, c.ey / 2 + r),
                                    second = f.Second(c.ex / 2 + q, c.ey / 2 + r);
                            v[at] = grey ? 0x80 : (preH ? second : first);
                            u[at] = grey ? 0x80 : (preH ? first : second);
                        }
                }
                EXPECT_EQ(buffer, want)
                    << "case " << c.x << "," << c.y << " grey " << grey << " preH " << preH;
            }
}

TEST(PlanarCopy, IgnoresScaleModeAndBlockMap) {
    Frame f(32, 16, false, 22);
    f.SetMode(4);
    f.blockMap[0] = 1; /* one changed block, the rest unchanged */
    const uint32_t pitch = 32, height = 16;
    std::vector<uint8_t> buffer(pitch * height * 3 / 2, 0);
    /* The movie is 64x32 after doubling; the copy is the 32x16 frame 1:1. */
    CopyToBuffer(f.movie.get(), buffer.data(), int32_t(pitch), height, 0, 0, 0, 0, 64, 32,
                 SurfaceYv12);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t q = 0; q < 32; ++q) ASSERT_EQ(buffer[r * pitch + q], f.Luma(q, r));
}

} // namespace
