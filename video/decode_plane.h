/* DecodePlane: decodes one plane's bit stream (alpha, luma or a chroma
 * plane) into its destination, predicting from the previous plane, and
 * marks the block map. Returns the plane's end position, the offset into
 * the packet where the next plane may start. */
#ifndef VELK_VIDEO_DECODE_PLANE_H
#define VELK_VIDEO_DECODE_PLANE_H

#include <cstddef>
#include <cstdint>

namespace velk {

struct PlaneTarget {
    uint8_t *Dst;        // destination plane origin
    const uint8_t *Prev; // previous plane origin (may equal Dst)
    size_t PlaneBytes;   // allocated bytes of each plane (pitch x rows)
    uint32_t Pitch;
    uint32_t Width, Height; // decode size, multiples of 8, within the plane
    uint32_t ColumnFactor;  // 1 for luma and alpha, 2 for chroma
    uint32_t CpuMask;       // features the kernels may use (none under NoMmx)
};

struct BlockMapView {
    uint8_t *Map; // may be null: nothing is marked
    uint32_t Stride, Rows;
};

/* A batch count larger than its bundle buffer stops the plane: the blocks
 * not yet decoded are left as they are. When damage is given, the Damage
 * bits (velk/movie.h) of what the plane's data broke are added to it. */
size_t DecodePlane(const uint8_t *packet, size_t packetSize, size_t start,
                   const PlaneTarget &target, const BlockMapView &map,
                   uint8_t *const bundleBuffers[9], uint32_t lumaPitch, bool revisionPreI,
                   uint32_t *damage = nullptr);

} // namespace velk

#endif
