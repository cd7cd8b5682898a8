/* Video frame decoding: turns one frame's video packet into the new luma,
 * chroma and optional alpha planes, predicting from the previous frame's
 * planes, and marks every changed 16x16 area in the block map.
 *
 * The packet is bounded by packetSize: bits past its end read as zero, and
 * nothing outside the given buffers is ever read or written, whatever the
 * packet holds. Valid streams decode exactly, independent of the CPU. */
#ifndef VELK_VIDEO_DECODE_FRAME_H
#define VELK_VIDEO_DECODE_FRAME_H

#include <cstdint>

namespace velk {

/* newPlanes/previousPlanes: lumaPitch x lumaRows luma, then two
 * (lumaPitch/2) x (lumaRows/2) chroma planes; newPlanes may equal
 * previousPlanes. The alpha planes (lumaPitch x lumaRows) are used only when
 * HeaderFlagAlpha and WantAlpha are both set. bundleBuffers are the nine
 * engine-allocated work buffers sized from lumaPitch. keyFrame is unused. */
void DecodeVideoFrame(uint32_t lumaPitch, uint32_t width, uint32_t height, uint8_t *newPlanes,
                      const uint8_t *previousPlanes, uint8_t *newAlpha,
                      const uint8_t *previousAlpha, uint8_t *blockMap, uint32_t lumaRows,
                      const uint8_t *packet, uint32_t packetSize, uint32_t keyFrame,
                      uint8_t *const bundleBuffers[9], uint32_t openFlags, uint32_t headerFlags);

} // namespace velk

#endif
