/*
 * Builds and frees a pixel block with two descriptions of it, a bitmap header and an SDL surface.
 * Creation fills the buffer's fields only once every allocation has succeeded, so a failure leaves
 * them untouched. It overwrites those fields without freeing old ones, so an earlier bitmap must
 * be released first.
 */
#include "display/bitmap.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace velk::display {

int32_t CreateBitmap(DisplayBuffer &b, uint32_t width, uint32_t height, uint32_t bytes,
                     bool redMask565) {
    if (bytes < 2 || bytes > 4 || width > 0x7fffff || height > 0x7fffff) return 0;
    auto *header = static_cast<BitmapHeader *>(AlignedAlloc(sizeof(BitmapHeader)));
    if (!header) return 0;
    std::memset(header, 0, sizeof *header);
    header->Size = 40;
    // Rows are padded to 32 bytes and the header gives the padded width in pixels. For 100 pixels
    // of 3 bytes, 300 becomes 320 and the width 106; the pitch below rounds 318 back up to 320.
    header->Width = int32_t(((width * bytes + 31) & ~31u) / bytes);
    header->Height = -int32_t(height);
    header->Planes = 1;
    header->BitCount = uint16_t(8 * bytes);
    header->Compression = bytes == 3 ? BitmapPlainRgb : BitmapBitFields;
    int32_t type;
    uint32_t format;
    if (bytes == 2 && redMask565) {
        type = SurfaceRgb565, format = SDL_PIXELFORMAT_RGB565;
        header->Colours[0] = 0xf800, header->Colours[1] = 0x7e0, header->Colours[2] = 0x1f;
    } else if (bytes == 2) {
        type = SurfaceXrgb1555, format = SDL_PIXELFORMAT_RGB555;
        header->Colours[0] = 0x7c00, header->Colours[1] = 0x3e0, header->Colours[2] = 0x1f;
    } else {
        type = bytes == 3 ? SurfaceBgr24 : SurfaceBgrx32;
        format = bytes == 3 ? SDL_PIXELFORMAT_BGR24 : SDL_PIXELFORMAT_RGB888;
        header->Colours[0] = 0xff0000, header->Colours[1] = 0xff00, header->Colours[2] = 0xff;
    }
    const int32_t pitch = int32_t((uint32_t(header->Width) * bytes + 3) & ~3u);
    const size_t size = size_t(pitch) * height;
    // An empty bitmap still gets one byte, so null means a failed allocation.
    auto *bits = static_cast<uint8_t *>(AlignedAlloc(size ? size : 1));
    SDL_Surface *surface = bits ? SDL_CreateRGBSurfaceWithFormatFrom(bits, int(width), int(height),
                                                                     int(8 * bytes), pitch, format)
                                : nullptr;
    if (!surface) {
        AlignedFree(bits);
        AlignedFree(header);
        return 0;
    }
    std::memset(bits, 0, size);
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE);
    b.Bitmap = surface;
    b.Bits = bits;
    b.BitmapPitch = pitch;
    b.BitmapInfo = header;
    return type;
}

void ReleaseBitmap(DisplayBuffer &b) {
    // The surface only borrows the pixels and does not free them, so it goes first and the block
    // is freed separately.
    if (b.Bitmap) SDL_FreeSurface(static_cast<SDL_Surface *>(b.Bitmap));
    AlignedFree(b.Bits);
    AlignedFree(b.BitmapInfo);
    b.Bitmap = nullptr;
    b.Bits = nullptr;
    b.BitmapInfo = nullptr;
    b.BitmapPitch = 0;
}

} // namespace velk::display
