/* Decoding writer-built frames in tests: buffers laid out as the engine
 * lays them out, random block descriptions of every type, and the decode
 * call with the movie's flags. */
#ifndef VELK_TESTS_VIDEO_FRAME_HARNESS_H
#define VELK_TESTS_VIDEO_FRAME_HARNESS_H

#include <cstdint>
#include <random>
#include <vector>

#include "encoder/bitstream/frame_builder.h"
#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"

namespace velk::test {

namespace bs = velk::bitstream;

inline uint32_t OpenFlagsFor(const bs::VideoFormat &f, bool wantAlpha) {
    uint32_t flags = wantAlpha ? uint32_t(WantAlpha) : 0;
    if (f.Revision != 'i') flags |= RevisionPreI;
    if (f.Revision == 'f' || f.Revision == 'g') flags |= RevisionPreH;
    if (f.Grayscale) flags |= Grayscale;
    return flags;
}

inline uint32_t HeaderFlagsFor(const bs::VideoFormat &f) {
    return (f.Alpha ? HeaderFlagAlpha : 0) | (f.Grayscale ? HeaderFlagGrayscale : 0);
}

/* The engine's buffers for one movie: two frames, two alpha planes, the
 * block map and the bundle buffers, each an exact-size heap block. */
struct DecoderBuffers {
    bs::VideoFormat Format;
    std::vector<uint8_t> Planes[2], Alpha[2], Map;
    std::vector<uint8_t> Bundles[9];
    uint8_t *BundlePointers[9];

    explicit DecoderBuffers(const bs::VideoFormat &format) : Format(format) {
        for (auto &p : Planes) p.assign(format.FramePlanesSize(), 0);
        for (auto &a : Alpha) a.assign(format.AlphaPlaneSize(), 0);
        Map.assign(size_t(format.LumaPitch() / 16) * (format.LumaRows() / 16), 0);
        for (uint32_t k = 0; k < 9; ++k) {
            Bundles[k].assign(BundleBufferBytes(BundleKind(k), format.LumaPitch()), 0);
            BundlePointers[k] = Bundles[k].data();
        }
    }

    /* Decodes into buffer `to` from buffer 1 - to. */
    void Decode(const std::vector<uint8_t> &packet, int to, uint32_t openFlags) {
        DecodeVideoFrame({.LumaPitch = Format.LumaPitch(),
                          .LumaRows = Format.LumaRows(),
                          .Width = Format.Width,
                          .Height = Format.Height,
                          .NewPlanes = Planes[to].data(),
                          .PreviousPlanes = Planes[1 - to].data(),
                          .NewAlpha = Alpha[to].data(),
                          .PreviousAlpha = Alpha[1 - to].data(),
                          .BlockMap = Map.data(),
                          .Packet = packet.data(),
                          .PacketSize = uint32_t(packet.size()),
                          .BundleBuffers = BundlePointers,
                          .OpenFlags = openFlags,
                          .HeaderFlags = HeaderFlagsFor(Format)});
    }
};

inline void FillRandom(std::vector<uint8_t> &v, std::mt19937 &rng) {
    for (uint8_t &b : v) b = uint8_t(rng());
}

/* A random, valid description of a block of the given type at block (k, j)
 * of a plane of decode size w x h whose buffer is pitch x rows. */
inline bs::BlockDesc RandomBlock(std::mt19937 &rng, uint8_t type, uint32_t k, uint32_t j,
                                 uint32_t pitch, uint32_t rows, bool preI) {
    bs::BlockDesc b;
    b.Type = type;
    auto colour = [&] {
        // Before revision 'i' a colour of 0 cannot be coded.
        uint8_t c = uint8_t(rng());
        return preI && c == 0 ? uint8_t(1) : c;
    };
    auto offset = [&](uint32_t at, uint32_t limit) {
        const int lo = -int(at < 15 ? at : 15);
        const int hi = int(limit - at < 15 ? limit - at : 15);
        return int8_t(lo + int(rng() % uint32_t(hi - lo + 1)));
    };
    b.Dx = offset(8 * k, pitch - 8);
    b.Dy = offset(8 * j, rows - 8);
    b.Colour0 = colour();
    b.Colour1 = colour();
    b.Scan = uint8_t(rng() % 16);
    b.Quant = uint8_t(rng() % 16);
    for (uint8_t &m : b.Masks) m = uint8_t(rng());
    // Pixels with runs: a few colours, so Run blocks get long runs.
    const uint8_t palette[3] = {colour(), colour(), colour()};
    for (uint8_t &p : b.Pixels) p = rng() % 4 ? palette[rng() % 3] : colour();
    if (type == bs::BlockIntra || type == bs::BlockInter || type == bs::BlockScaled) {
        b.Coefficients[0] =
            type == bs::BlockInter ? int16_t(int(rng() % 2047) - 1023) : int16_t(rng() % 2048);
        const int count = int(rng() % 12);
        for (int n = 0; n < count; ++n) {
            const int mag = rng() % 8 ? int(rng() % 64) : int(rng() % 32768);
            b.Coefficients[1 + rng() % 63] = int16_t(rng() % 2 ? mag : -mag);
        }
    }
    for (int8_t &c : b.Corrections) c = rng() % 3 ? 0 : int8_t(int(rng() % 9) - 4);
    if (rng() % 8 == 0) b.Corrections[rng() % 64] = int8_t(rng() % 2 ? 127 : -128);
    return b;
}

// Fills every plane of the frame by `pick`, which returns the type for
// block (k, j) of a plane (scaled only where a 16x16 area fits).
template <typename Pick>
bs::FrameDesc RandomFrame(const bs::VideoFormat &f, std::mt19937 &rng, Pick &&pick) {
    bs::FrameDesc frame = bs::MakeFrame(f);
    for (int p = 0; p < 4; ++p) {
        if ((p == bs::PlaneAlpha && !f.Alpha) || (p >= bs::PlaneChroma1 && f.Grayscale)) continue;
        bs::PlaneDesc &plane = frame.Planes[p];
        const bs::PlaneContext ctx = bs::PlaneContextFor(f, p);
        for (uint32_t j = 0; j < plane.Rows(); ++j)
            for (uint32_t k = 0; k < plane.Columns(); ++k) {
                const bool scaledFits =
                    j % 2 == 0 && j + 1 < plane.Rows() && k + 1 < plane.Columns();
                bs::BlockDesc &b = plane.At(k, j);
                if (j % 2 == 1 && plane.At(k, j - 1).Type == bs::BlockScaled) {
                    b.Type = bs::BlockScaled; // lower half of the area above
                    continue;
                }
                const uint8_t t = pick(rng, scaledFits);
                b = RandomBlock(rng, t, k, j, ctx.Pitch, ctx.AllocatedRows, f.PreI());
                if (t == bs::BlockScaled) {
                    static const uint8_t subs[] = {3, 5, 6, 8, 9, 0, 2, 4, 7};
                    b.SubType = subs[rng() % 9];
                }
            }
    }
    return frame;
}

// Scaled blocks cover two columns: the writer ignores the second; make the
// description consistent by marking it scaled too.
inline void NormaliseScaled(bs::FrameDesc &frame) {
    for (bs::PlaneDesc &plane : frame.Planes)
        for (uint32_t j = 0; j < plane.Rows(); j += 2)
            for (uint32_t k = 0; k < plane.Columns(); ++k)
                if (plane.At(k, j).Type == bs::BlockScaled) {
                    plane.At(k + 1, j) = plane.At(k, j);
                    plane.At(k + 1, j).Type = bs::BlockScaled;
                    plane.At(k, j + 1).Type = plane.At(k + 1, j + 1).Type = bs::BlockScaled;
                    ++k;
                }
}

} // namespace velk::test

#endif
