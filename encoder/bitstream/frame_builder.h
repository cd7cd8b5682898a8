/* Frame builder: a whole frame described block by block (optional alpha,
 * luma, two chroma planes) becomes one VideoPacket in the revision's plane
 * layout; and the pixels and BlockMap marks the decoder must produce for
 * such a description. */
#ifndef VELK_ENCODER_BITSTREAM_FRAME_BUILDER_H
#define VELK_ENCODER_BITSTREAM_FRAME_BUILDER_H

#include "encoder/bitstream/movie_writer.h"
#include "encoder/bitstream/plane_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::bitstream {

/* A movie's video geometry, derived from the header's fields. */
struct VideoFormat {
    uint32_t Width = 0, Height = 0;
    char Revision = 'i';    /* 'f', 'g', 'h' or 'i' */
    bool Alpha = false;     /* HeaderFlagAlpha: packets begin with an alpha plane */
    bool Grayscale = false; /* HeaderFlagGrayscale: chroma planes are not written */

    bool PreI() const { return Revision != 'i'; }
    uint32_t LumaPitch() const { return (Width + 15) & ~15u; }
    uint32_t LumaRows() const { return (Height + 15) & ~15u; }
    uint32_t LumaDecodeWidth() const { return (Width + 7) & ~7u; }
    uint32_t LumaDecodeHeight() const { return (Height + 7) & ~7u; }
    uint32_t ChromaDecodeWidth() const { return ((Width + 1) / 2 + 7) & ~7u; }
    uint32_t ChromaDecodeHeight() const { return ((Height + 1) / 2 + 7) & ~7u; }
    /* Bytes of one FramePlanes block (luma then both chroma planes). */
    size_t FramePlanesSize() const { return size_t(LumaPitch()) * LumaRows() * 3 / 2; }
    size_t AlphaPlaneSize() const { return size_t(LumaPitch()) * LumaRows(); }
};

/* Movie header fields for a movie of this format: revision, size, and the
 * alpha and grayscale header flags (frame rate and tracks left default). */
MovieInfo MovieInfoFor(const VideoFormat &format);

/* Planes[0] alpha (used when Alpha), [1] luma, [2] and [3] the first and
 * second coded chroma planes (unused when Grayscale). */
struct FrameDesc {
    PlaneDesc Planes[4];
};
enum { PlaneAlpha = 0, PlaneLuma = 1, PlaneChroma1 = 2, PlaneChroma2 = 3 };

/* Which coded chroma plane carries which colour difference: revisions 'h'
 * and 'i' code Cr (V) first and Cb (U) second; 'f' and 'g' the other way. */
inline int CrPlane(const VideoFormat &format) {
    return format.Revision == 'f' || format.Revision == 'g' ? PlaneChroma2 : PlaneChroma1;
}
inline int CbPlane(const VideoFormat &format) {
    return CrPlane(format) == PlaneChroma1 ? PlaneChroma2 : PlaneChroma1;
}

/* A frame of the format's plane sizes, every block BlockUnchanged. */
FrameDesc MakeFrame(const VideoFormat &format);
/* The same for one plane of it: false, leaving it empty, where the format
 * has no such plane. Planes of a large frame can so be made side by side. */
bool MakePlane(const VideoFormat &format, int plane, PlaneDesc &out);

/* Context for writing plane p of the format. */
PlaneContext PlaneContextFor(const VideoFormat &format, int plane);

/* Builds the VideoPacket; false with *error set on a description the syntax
 * cannot express (see WritePlane). */
bool BuildVideoPacket(const VideoFormat &format, const FrameDesc &frame,
                      std::vector<uint8_t> &packet, const char **error = nullptr);

/* The VideoPacket from planes already written by WritePlane (indexes as
 * FrameDesc; unused planes ignored): size words and plane data in the
 * revision's layout. */
void AssembleVideoPacket(const VideoFormat &format, BitWriter planes[4],
                         std::vector<uint8_t> &packet);

/* Expected decode of one plane into dest (origin of the plane, rows pitch
 * bytes apart) from previous (the co-located plane of the previous frame;
 * buffer of context.Pitch * context.AllocatedRows bytes), block by block in
 * the decoder's order. This is the decoder's reconstruction of the
 * description (the transform-coded types go through the decoder's own
 * inverse transform), so an encoder can keep its reference frame with it.
 * previous may equal dest (key-frame-only movies). Only for descriptions
 * WritePlane accepts: others may address outside the planes. */
void ExpectedPlane(const PlaneDesc &plane, const PlaneContext &context, const uint8_t *previous,
                   uint8_t *dest);

/* Expected decode of a frame into new FramePlanes / AlphaPlane (the layout
 * DecodeVideoFrame uses), predicting from the previous ones. The alpha plane
 * is computed only when the format has alpha and both alpha buffers are
 * given; chroma planes are untouched for grayscale formats. */
void ExpectedFrame(const VideoFormat &format, const FrameDesc &frame, const uint8_t *previousPlanes,
                   uint8_t *newPlanes, const uint8_t *previousAlpha, uint8_t *newAlpha);

/* Marks, in a BlockMap of (LumaPitch/16) x (LumaRows/16) bytes, the entries
 * the decoder sets for this frame (alpha counted only when decodeAlpha). */
void ExpectedBlockMap(const VideoFormat &format, const FrameDesc &frame, bool decodeAlpha,
                      uint8_t *blockMap);

} // namespace velk::bitstream

#endif
