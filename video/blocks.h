/* The block routines: each fills one 8x8 block (or, for Scaled, a 16x16
 * area) at pixel (x, y) of the plane from the bundles, the bit stream and
 * the previous plane. Motion sources that would leave the previous plane's
 * buffer are clamped into it; scaled areas are cut at the decode size. */
#ifndef VELK_VIDEO_BLOCKS_H
#define VELK_VIDEO_BLOCKS_H

#include <cstdint>

#include "video/format.h"
#include "video/plane_context.h"

namespace velk {

/* Copies `count` co-located 8x8 blocks in a row, starting at (x, y). */
void CopyUnchanged(PlaneContext &ctx, uint32_t x, uint32_t y, uint32_t count);

/* Decodes one block of type 2-9 at (x, y). */
void DecodeBlock(PlaneContext &ctx, uint32_t type, uint32_t x, uint32_t y);

/* Decodes a scaled 16x16 area of the given sub-type at (x, y). */
void DecodeScaled(PlaneContext &ctx, uint32_t subType, uint32_t x, uint32_t y);

} // namespace velk

#endif
