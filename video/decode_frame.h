/* Video frame decoding: turns one frame's video packet into the new luma,
 * chroma and optional alpha planes, predicting from the previous frame's
 * planes, and marks every changed 16x16 area in the block map.
 *
 * The packet is bounded by PacketSize: bits past its end read as zero, and
 * nothing outside the given buffers is ever read or written, whatever the
 * packet holds. Valid streams decode exactly, independent of the CPU. What
 * a damaged packet broke is returned as Damage bits (velk/movie.h); the
 * planes then hold what could be decoded. Caller's thread; no state is kept
 * between calls. */
#ifndef VELK_VIDEO_DECODE_FRAME_H
#define VELK_VIDEO_DECODE_FRAME_H

#include <cstdint>

namespace velk {

/* One frame's decode. NewPlanes/PreviousPlanes: LumaPitch x LumaRows luma,
 * then two (LumaPitch/2) x (LumaRows/2) chroma planes; NewPlanes may equal
 * PreviousPlanes. The alpha planes (LumaPitch x LumaRows) are used only
 * when HeaderFlagAlpha and WantAlpha are both set. BundleBuffers are the
 * nine engine-allocated work buffers sized from LumaPitch. The caller owns
 * every buffer. */
struct VideoFrameParams {
    uint32_t LumaPitch = 0, LumaRows = 0;
    uint32_t Width = 0, Height = 0; // the file's frame size
    uint8_t *NewPlanes = nullptr;
    const uint8_t *PreviousPlanes = nullptr;
    uint8_t *NewAlpha = nullptr;
    const uint8_t *PreviousAlpha = nullptr;
    uint8_t *BlockMap = nullptr; // may be null: nothing is marked
    const uint8_t *Packet = nullptr;
    uint32_t PacketSize = 0;
    uint32_t KeyFrame = 0; // the frame's key-frame bit; the decoder needs none
    uint8_t *const *BundleBuffers = nullptr;
    uint32_t OpenFlags = 0;   // RevisionPreI, Grayscale, WantAlpha, NoMmx are read
    uint32_t HeaderFlags = 0; // HeaderFlagAlpha is read
};

/* Returns 0 for an intact packet, else its Damage bits. */
uint32_t DecodeVideoFrame(const VideoFrameParams &frame);

} // namespace velk

#endif
