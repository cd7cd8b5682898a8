// Test helpers for the encoder suites: a decoder driven the way the engine
// drives it (two alternating frame buffers, bundle buffers sized from the
// luma pitch), plane comparisons over the decoded area, and the open flags
// a movie's revision and header give.
#ifndef VELK_TESTS_ENCODER_ENCODE_DECODER_MODEL_H
#define VELK_TESTS_ENCODER_ENCODE_DECODER_MODEL_H

#include <cstddef>

#include "encoder/bitstream/frame_builder.h"
#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velk::test {

// Turns a VideoFormat into what DecodeVideoFrame needs, keeps the decoder's state between packets
// and reports where two decoded pictures first differ. A test builds one ModelDecoder per stream
// and feeds it packets in coding order, because each call passes the previous output as the
// reference. The returned planes then go to CompareFrames beside the encoder's reconstruction,
// where an empty string means they match.
inline uint32_t OpenFlagsFor(const bitstream::VideoFormat &f) {
    uint32_t flags = 0;
    if (f.Revision != 'i') flags |= RevisionPreI;
    // Revisions 'f' and 'g' carry both revision flags, 'h' only RevisionPreI, and 'i' neither.
    if (f.Revision == 'f' || f.Revision == 'g') flags |= RevisionPreH;
    if (f.Grayscale) flags |= Grayscale;
    if (f.Alpha) flags |= WantAlpha;
    return flags;
}

class ModelDecoder {
  public:
    explicit ModelDecoder(const bitstream::VideoFormat &f) : format_(f) {
        // Both buffers start as zeros, so the first packet has a defined previous frame even
        // though nothing has been decoded yet.
        for (int i = 0; i < 2; ++i) {
            planes_[i].assign(f.FramePlanesSize(), 0);
            alpha_[i].assign(f.AlphaPlaneSize(), 0);
        }
        // One byte for each 16x16 luma area: a pitch of 96 with 64 rows gives 6 * 4 = 24.
        map_.assign(size_t(f.LumaPitch() / 16) * (f.LumaRows() / 16), 0);
        for (uint32_t k = 0; k < BundleKindCount; ++k) {
            bundles_[k].assign(BundleBufferBytes(BundleKind(k), f.LumaPitch()), 0);
            // These pointers refer to the vectors' own storage, so the bundle vectors must not be
            // resized after this.
            bundlePtrs_[k] = bundles_[k].data();
        }
    }
    // Decodes one video packet; returns the new planes.
    const uint8_t *Decode(const std::vector<uint8_t> &packet, bool key) {
        // Decodes from a copy with four zero bytes after the end, while PacketSize still states
        // the true length.
        std::vector<uint8_t> padded(packet);
        padded.resize(packet.size() + 4, 0);
        // The first packet lands in buffer 1, with buffer 0 as its reference. A returned pointer
        // keeps its contents through the next Decode, which reads it as the previous frame, and is
        // overwritten by the one after.
        const int next = 1 - current_;
        DecodeVideoFrame({.LumaPitch = format_.LumaPitch(),
                          .LumaRows = format_.LumaRows(),
                          .Width = format_.Width,
                          .Height = format_.Height,
                          .NewPlanes = planes_[next].data(),
                          .PreviousPlanes = planes_[current_].data(),
                          .NewAlpha = alpha_[next].data(),
                          .PreviousAlpha = alpha_[current_].data(),
                          .BlockMap = map_.data(),
                          .Packet = padded.data(),
                          .PacketSize = uint32_t(packet.size()),
                          .KeyFrame = key,
                          .BundleBuffers = bundlePtrs_,
                          .OpenFlags = OpenFlagsFor(format_),
                          .HeaderFlags = format_.Alpha ? HeaderFlagAlpha : 0u});
        // Switched after the decode, so that Planes and Alpha both move on to the new frame
        // together.
        current_ = next;
        return planes_[current_].data();
    }
    const uint8_t *Planes() const { return planes_[current_].data(); }
    const uint8_t *Alpha() const { return alpha_[current_].data(); }

  private:
    bitstream::VideoFormat format_;
    std::vector<uint8_t> planes_[2], alpha_[2], map_, bundles_[BundleKindCount];
    uint8_t *bundlePtrs_[BundleKindCount];
    int current_ = 0;
};

// First differing position of two planes over width x height, or "" if equal.
inline std::string FirstDifference(const uint8_t *a, const uint8_t *b, uint32_t pitch,
                                   uint32_t width, uint32_t height, const char *name) {
    // Scans row by row, so the position reported is the topmost difference and the leftmost in
    // that row. Bytes between width and pitch are skipped.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (a[size_t(y) * pitch + x] != b[size_t(y) * pitch + x])
                return std::string(name) + " differs at (" + std::to_string(x) + ", " +
                       std::to_string(y) + "): " + std::to_string(a[size_t(y) * pitch + x]) +
                       " vs " + std::to_string(b[size_t(y) * pitch + x]);
    return "";
}

// Compares the decoded areas of two FramePlanes (and alpha when present).
inline std::string CompareFrames(const bitstream::VideoFormat &f, const uint8_t *a,
                                 const uint8_t *b, const uint8_t *alphaA, const uint8_t *alphaB) {
    // Planes are checked in a fixed order and the first mismatch ends the comparison, as the later
    // steps run only while d is empty.
    const uint32_t pitch = f.LumaPitch();
    const size_t luma = size_t(pitch) * f.LumaRows();
    std::string d = FirstDifference(a, b, pitch, f.LumaDecodeWidth(), f.LumaDecodeHeight(), "luma");
    if (d.empty() && !f.Grayscale)
        d = FirstDifference(a + luma, b + luma, pitch / 2, f.ChromaDecodeWidth(),
                            f.ChromaDecodeHeight(), "chroma 1");
    // Each chroma plane has half the pitch and half the rows, a quarter of the luma size. With
    // 6144 luma bytes the first starts at 6144 and the second at 6144 * 5 / 4 = 7680.
    if (d.empty() && !f.Grayscale)
        d = FirstDifference(a + luma * 5 / 4, b + luma * 5 / 4, pitch / 2, f.ChromaDecodeWidth(),
                            f.ChromaDecodeHeight(), "chroma 2");
    // The alpha pointers are read only when the format has alpha, so callers without it may pass
    // null.
    if (d.empty() && f.Alpha)
        d = FirstDifference(alphaA, alphaB, pitch, f.LumaDecodeWidth(), f.LumaDecodeHeight(),
                            "alpha");
    return d;
}

} // namespace velk::test

#endif
