/* The SurfaceType each SDL pixel format asks the copy for. */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "velk/display.h"

namespace {

TEST(SurfaceTypeFromFormat, FollowsTheFormatTable) {
    struct Case {
        uint32_t format;
        // The expected types are plain numbers, so renumbering the constants fails here. A format
        // with no type must give -1. IYUV is one such: it differs from YV12 only in having U
        // before V, so treating it as YV12 would swap the colours. Alpha and X variants of one
        // layout keep separate types, as 5 and 3 do.
        int32_t type;
    } cases[] = {
        {SDL_PIXELFORMAT_UYVY, 14},     {SDL_PIXELFORMAT_YV12, 15},
        {SDL_PIXELFORMAT_YUY2, 13},     {SDL_PIXELFORMAT_IYUV, -1},
        {SDL_PIXELFORMAT_NV12, -1},     {SDL_PIXELFORMAT_INDEX8, 0},
        {SDL_PIXELFORMAT_RGB332, 0},    {SDL_PIXELFORMAT_BGR24, 1},
        {SDL_PIXELFORMAT_RGB24, 2},     {SDL_PIXELFORMAT_XRGB8888, 3},
        {SDL_PIXELFORMAT_XBGR8888, 4},  {SDL_PIXELFORMAT_ARGB8888, 5},
        {SDL_PIXELFORMAT_ABGR8888, 6},  {SDL_PIXELFORMAT_RGB565, 10},
        {SDL_PIXELFORMAT_ARGB1555, 8},  {SDL_PIXELFORMAT_XRGB1555, 9},
        {SDL_PIXELFORMAT_ARGB4444, 7},  {SDL_PIXELFORMAT_BGR565, -1},
        {SDL_PIXELFORMAT_RGBA4444, -1}, {SDL_PIXELFORMAT_UNKNOWN, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SurfaceTypeFromFormat(c.format), c.type) << SDL_GetPixelFormatName(c.format);
}

} // namespace
