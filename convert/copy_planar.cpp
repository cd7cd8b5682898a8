/* The planar "YV12" copy: luma rows, then half-size V and U planes taken
 * from the chroma planes as decoded (0x80 for grey). Whole rectangle always. */
#include <cstring>

#include "convert/conversion.h"
#include "velk/movie.h"

namespace velk {

namespace {

// Copies a rectangle into a planar buffer at its original size, without using the converter tables
// or the shared cursor. MakeEven first trims both axes to even positions and sizes, so that
// halving them for chroma is exact. CopyPlanar then copies luma at full coordinates, halves the
// coordinates, and fills or copies the two chroma rectangles. MakeEven needs a size of at least 1,
// because it may subtract 1 from an unsigned value.
void MakeEven(uint32_t &destination, uint32_t &source, uint32_t &size) {
    if (destination & 1) {
        destination += 1;
        source += source & 1;
        // Destination 3, source 5 and size 10 become 4, 6 and 8: one column is dropped here and
        // the final mask drops another.
        size -= 1;
    } else if (source & 1) {
        source += 1;
        size -= 1;
    }
    size &= ~1u;
}

void CopyRows(uint8_t *d, ptrdiff_t pitch, const uint8_t *s, ptrdiff_t sourcePitch, uint32_t w,
              uint32_t h) {
    for (uint32_t r = 0; r < h; ++r) std::memcpy(d + r * pitch, s + r * sourcePitch, w);
}

void FillRows(uint8_t *d, ptrdiff_t pitch, uint32_t w, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r) std::memset(d + r * pitch, 0x80, w);
}

} // namespace

void CopyPlanar(const FrameSource &f, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                uint8_t *destination, ptrdiff_t pitch, uint32_t destinationHeight,
                uint32_t destinationX, uint32_t destinationY, uint32_t flags) {
    MakeEven(destinationX, x, w);
    MakeEven(destinationY, y, h);
    // A size of 1 has been trimmed to 0 by now.
    if (w == 0 || h == 0) return;
    const ptrdiff_t lumaPitch = f.LumaPitch;
    CopyRows(destination + ptrdiff_t(destinationY) * pitch + destinationX, pitch,
             f.Planes + ptrdiff_t(y) * lumaPitch + x, lumaPitch, w, h);

    const ptrdiff_t chromaPitch = lumaPitch / 2, halfPitch = pitch / 2;
    // The plane offsets depend on the height of the whole buffer, not of the rectangle. With pitch
    // 640 and height 480, V starts at byte 307200 and U 76800 bytes later.
    uint8_t *vPlane = destination + pitch * ptrdiff_t(destinationHeight);
    uint8_t *uPlane = vPlane + pitch * ptrdiff_t(destinationHeight) / 4;
    // Must follow the luma copy, which needs the full coordinates.
    x /= 2, y /= 2, w /= 2, h /= 2, destinationX /= 2, destinationY /= 2;
    uint8_t *vRect = vPlane + ptrdiff_t(destinationY) * halfPitch + destinationX;
    uint8_t *uRect = uPlane + ptrdiff_t(destinationY) * halfPitch + destinationX;
    if (flags & Grayscale) {
        FillRows(vRect, halfPitch, w, h);
        FillRows(uRect, halfPitch, w, h);
        return;
    }
    const uint8_t *first = f.Planes + size_t(f.LumaPitch) * f.LumaRows;
    const uint8_t *second = first + size_t(chromaPitch) * (f.LumaRows / 2);
    // The first decoded chroma plane goes to V, unless RevisionPreH is set, which swaps the two.
    const bool preH = (flags & RevisionPreH) != 0;
    const ptrdiff_t offset = ptrdiff_t(y) * chromaPitch + x;
    CopyRows(vRect, halfPitch, (preH ? second : first) + offset, chromaPitch, w, h);
    CopyRows(uRect, halfPitch, (preH ? first : second) + offset, chromaPitch, w, h);
}

} // namespace velk
