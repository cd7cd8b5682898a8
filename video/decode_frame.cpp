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

inline uint32_t RoundUp8(uint32_t v) {
    return (v + 7) & ~7u;
}
inline uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

} // namespace

// No MMX state to reset here; NoMmx keeps the decoder to its scalar
// routines, which give the same bytes. Size words are used as they stand; a
// plane that starts at or past the packet's end reads zero bits only.
uint32_t DecodeVideoFrame(const VideoFrameParams &f) {
    const uint8_t *packet = f.Packet;
    if (!f.NewPlanes || !f.BundleBuffers || (!packet && f.PacketSize)) return 0;
    uint8_t *const *bundleBuffers = f.BundleBuffers;
    const uint8_t *previousPlanes = f.PreviousPlanes ? f.PreviousPlanes : f.NewPlanes;
    const uint32_t lumaPitch = f.LumaPitch, lumaRows = f.LumaRows, openFlags = f.OpenFlags;
    const bool preI = (openFlags & RevisionPreI) != 0;
    const size_t size = packet ? f.PacketSize : 0;
    uint32_t damage = 0;

    // Decode sizes are cut to the allocated planes, so inconsistent
    // geometry cannot make a block leave its plane.
    const uint32_t chromaPitch = lumaPitch / 2, chromaRows = lumaRows / 2;
    const size_t lumaBytes = size_t(lumaPitch) * lumaRows;
    const size_t chromaBytes = size_t(chromaPitch) * chromaRows;
    PlaneTarget luma{nullptr,
                     nullptr,
                     lumaBytes,
                     lumaPitch,
                     Min(RoundUp8(f.Width), lumaPitch & ~7u),
                     Min(RoundUp8(f.Height), lumaRows & ~7u),
                     1,
                     CpuMaskFor(openFlags)};
    const BlockMapView map{f.BlockMap, lumaPitch / 16, lumaRows / 16};

    // A size word sizes its own word and the plane after it, which ends at
    // a whole word from there.
    auto checkSize = [&](size_t wordAt, uint32_t sized, size_t planeEnd) {
        if (wordAt + 4 > size || sized > size - wordAt)
            damage |= DamagePastPacket;
        else if (planeEnd != wordAt + sized)
            damage |= DamageSizeMismatch;
    };

    size_t pos = 0;
    if (f.HeaderFlags & HeaderFlagAlpha) {
        const uint32_t alphaSize = ReadSizeWord(packet, size, 0);
        if ((openFlags & WantAlpha) && f.NewAlpha) {
            PlaneTarget alpha = luma;
            alpha.Dst = f.NewAlpha;
            alpha.Prev = f.PreviousAlpha ? f.PreviousAlpha : f.NewAlpha;
            const size_t alphaEnd =
                DecodePlane(packet, size, 4, alpha, map, bundleBuffers, lumaPitch, preI, &damage);
            checkSize(0, alphaSize, alphaEnd);
        } else if (alphaSize > size || size < 4) {
            damage |= DamagePastPacket;
        }
        pos = alphaSize;
    }
    size_t lumaWord = pos;
    if (!preI) pos += 4;

    luma.Dst = f.NewPlanes;
    luma.Prev = previousPlanes;
    const size_t lumaEnd =
        DecodePlane(packet, size, pos, luma, map, bundleBuffers, lumaPitch, preI, &damage);
    const uint32_t lumaSize = preI ? 0 : ReadSizeWord(packet, size, lumaWord);
    if (!preI) checkSize(lumaWord, lumaSize, lumaEnd);
    if (openFlags & Grayscale) return damage;

    PlaneTarget chroma{f.NewPlanes + lumaBytes,
                       previousPlanes + lumaBytes,
                       chromaBytes,
                       chromaPitch,
                       Min(RoundUp8((f.Width + 1) / 2), chromaPitch & ~7u),
                       Min(RoundUp8((f.Height + 1) / 2), chromaRows & ~7u),
                       2,
                       luma.CpuMask};
    const size_t first = preI ? lumaEnd : lumaWord + lumaSize;
    const size_t firstEnd =
        DecodePlane(packet, size, first, chroma, map, bundleBuffers, lumaPitch, preI, &damage);
    chroma.Dst += chromaBytes;
    chroma.Prev += chromaBytes;
    DecodePlane(packet, size, firstEnd, chroma, map, bundleBuffers, lumaPitch, preI, &damage);
    return damage;
}

} // namespace velk
