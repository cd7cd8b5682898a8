/* The state of one plane decode, shared by the plane walk and the block
 * routines: the bit reader, the bundles, and the destination and previous
 * plane with the bounds every block respects. */
#ifndef VELK_VIDEO_PLANE_CONTEXT_H
#define VELK_VIDEO_PLANE_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "video/bitreader.h"
#include "video/bundle.h"
#include "video/idct.h"
#include "video/tables.h"

namespace velk {

struct PlaneContext {
    BitReader Bits;
    Bundle Bundles[BundleKindCount];
    ColourState Colours;
    uint8_t *Dst = nullptr;        // destination plane origin
    const uint8_t *Prev = nullptr; // previous plane origin
    size_t PlaneBytes = 0;         // bytes of each plane from its origin
    uint32_t Pitch = 0;
    uint32_t Width = 0, Height = 0; // decode size, multiples of 8
    const QuantTables *Quant = nullptr;
    InverseTransformFn Transform = nullptr; // the transform variant in use
    uint32_t Damage = 0;                    // Damage bits met so far
};

} // namespace velk

#endif
