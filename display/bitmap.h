/* The bitmap style's buffer: a top-down bitmap in the desktop's format
 * (SurfaceType 1, 3, 9 or 10), described by a bitmap header as the desktop
 * would take it, with an SDL surface over the same bits for the blit.
 * Owned by its DisplayBuffer; window thread only. */
#ifndef VELK_DISPLAY_BITMAP_H
#define VELK_DISPLAY_BITMAP_H

#include <cstdint>

#include "velk/display.h"

namespace velk::display {

/* The 40-byte bitmap header followed by room for 256 colour entries (the
 * first three hold the bit-field masks). */
struct BitmapHeader {
    uint32_t Size;
    int32_t Width, Height;
    uint16_t Planes, BitCount;
    uint32_t Compression;
    uint32_t ImageSize;
    int32_t XPixelsPerMetre, YPixelsPerMetre;
    uint32_t ColoursUsed, ColoursImportant;
    uint32_t Colours[256];
};
static_assert(sizeof(BitmapHeader) == 40 + 256 * 4);

constexpr uint32_t BitmapPlainRgb = 0, BitmapBitFields = 3;

/* Makes the bitmap of width x height for bytesPerPixel (2-4) into the
 * buffer's Bitmap, Bits, BitmapPitch and BitmapInfo; returns its
 * SurfaceType, or 0 when it cannot be made. redMask565: a 2-byte desktop
 * uses red mask 0xf800. */
int32_t CreateBitmap(DisplayBuffer &buffer, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     bool redMask565);
void ReleaseBitmap(DisplayBuffer &buffer);

} // namespace velk::display

#endif
