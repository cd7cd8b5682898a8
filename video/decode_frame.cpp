#include "video/decode_frame.h"

#include "base/cpu.h"
#include "velk/movie.h"
#include "video/decode_plane.h"

namespace velk {

namespace {

// A size word; bytes past the packet read as zero.
uint32_t ReadSizeWord(const uint8_t *packet, size_t size, size_t at) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i)
        if (at + i < size) w |= uint32_t(packet[at + i]) << (8 * i);
    return w;
}

inline uint32_t RoundUp8(uint32_t v) { return (v + 7) & ~7u; }
inline uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

} // namespace

// No MMX state to reset here; NoMmx keeps the decoder to its scalar
// routines, which give the same bytes. Size words are used as they stand; a
// plane that starts at or past the packet's end reads zero bits only.
void DecodeVideoFrame(uint32_t lumaPitch, uint32_t width, uint32_t height, uint8_t *newPlanes,
                      const uint8_t *previousPlanes, uint8_t *newAlpha,
                      const uint8_t *previousAlpha, uint8_t *blockMap, uint32_t lumaRows,
                      const uint8_t *packet, uint32_t packetSize, uint32_t /*keyFrame*/,
                      uint8_t *const bundleBuffers[9], uint32_t openFlags,
                      uint32_t headerFlags) {
    if (!newPlanes || !bundleBuffers || (!packet && packetSize)) return;
    if (!previousPlanes) previousPlanes = newPlanes;
    const bool preI = (openFlags & RevisionPreI) != 0;
    const size_t size = packet ? packetSize : 0;

    // Decode sizes are cut to the allocated planes, so inconsistent
    // geometry cannot make a block leave its plane.
    const uint32_t chromaPitch = lumaPitch / 2, chromaRows = lumaRows / 2;
    const size_t lumaBytes = size_t(lumaPitch) * lumaRows;
    const size_t chromaBytes = size_t(chromaPitch) * chromaRows;
    PlaneTarget luma{nullptr, nullptr, lumaBytes, lumaPitch,
                     Min(RoundUp8(width), lumaPitch & ~7u), Min(RoundUp8(height), lumaRows & ~7u),
                     1, CpuMaskFor(openFlags)};
    const BlockMapView map{blockMap, lumaPitch / 16, lumaRows / 16};

    size_t pos = 0;
    if (headerFlags & HeaderFlagAlpha) {
        const uint32_t alphaSize = ReadSizeWord(packet, size, 0);
        if ((openFlags & WantAlpha) && newAlpha) {
            PlaneTarget alpha = luma;
            alpha.Dst = newAlpha;
            alpha.Prev = previousAlpha ? previousAlpha : newAlpha;
            DecodePlane(packet, size, 4, alpha, map, bundleBuffers, lumaPitch, preI);
        }
        pos = alphaSize;
    }
    size_t lumaWord = pos;
    if (!preI) pos += 4;

    luma.Dst = newPlanes;
    luma.Prev = previousPlanes;
    const size_t lumaEnd = DecodePlane(packet, size, pos, luma, map, bundleBuffers, lumaPitch, preI);
    if (openFlags & Grayscale) return;

    PlaneTarget chroma{newPlanes + lumaBytes, previousPlanes + lumaBytes, chromaBytes, chromaPitch,
                       Min(RoundUp8((width + 1) / 2), chromaPitch & ~7u),
                       Min(RoundUp8((height + 1) / 2), chromaRows & ~7u), 2, luma.CpuMask};
    const size_t first = preI ? lumaEnd : lumaWord + ReadSizeWord(packet, size, lumaWord);
    const size_t firstEnd =
        DecodePlane(packet, size, first, chroma, map, bundleBuffers, lumaPitch, preI);
    chroma.Dst += chromaBytes;
    chroma.Prev += chromaBytes;
    DecodePlane(packet, size, firstEnd, chroma, map, bundleBuffers, lumaPitch, preI);
}

} // namespace velk
