/* The SurfaceType that a surface's pixel format asks the copy for. */
#include <SDL2/SDL.h>

#include "platform/surface_service.h"
#include "velk/convert.h"
#include "velk/display.h"

extern "C" {

// Returns a SurfaceType value, or -1 for a format with no counterpart here. Eight-bit formats give
// 0, whatever their masks.
int32_t SurfaceTypeFromFormat(uint32_t format) {
    switch (format) {
    case SDL_PIXELFORMAT_UNKNOWN:
        return -1;
    case SDL_PIXELFORMAT_UYVY:
        return SurfaceUyvy;
    case SDL_PIXELFORMAT_YV12:
        return SurfaceYv12;
    case SDL_PIXELFORMAT_YUY2:
        return SurfaceYuy2;
    default:
        break;
    }
    // The remaining FourCC codes are turned away here, since the tests below tell formats apart by
    // channel masks.
    if (SDL_ISPIXELFORMAT_FOURCC(format)) return -1;
    const velk::platform::ScreenFormat f = velk::platform::DescribeFormat(format);
    const uint32_t r = f.RedMask, g = f.GreenMask, b = f.BlueMask, a = f.AlphaMask;
    if (f.Bits == 8) return 0;
    // Masks apply to the pixel as a number, while the names follow byte order: red at 0xff0000 is
    // the third byte of a little-endian pixel, so blue comes first in memory.
    if (f.Bits == 24) return r == 0xff0000 ? SurfaceBgr24 : SurfaceRgb24;
    if (f.Bits == 32) {
        if (!a) return r == 0xff0000 ? SurfaceBgrx32 : SurfaceRgbx32;
        return r == 0xff0000 ? SurfaceBgra32 : SurfaceRgba32;
    }
    if (f.Bits != 16) return -1;
    if (r == 0xf800 && g == 0x7e0 && b == 0x1f) return SurfaceRgb565;
    // Both 15-bit layouts share these colour masks, so the alpha mask decides between them.
    if (r == 0x7c00 && g == 0x3e0 && b == 0x1f)
        return a == 0x8000 ? SurfaceArgb1555 : SurfaceXrgb1555;
    if (r == 0xfc00 && g == 0x3e0 && b == 0x1f) return SurfaceRgb556;
    if (r == 0xfc00 && g == 0x3f0 && b == 0xf) return SurfaceRgb466;
    if (a == 0xf000 && r == 0xf00 && g == 0xf0 && b == 0xf) return SurfaceArgb4444;
    return -1;
}
}
