/*
 * Turns per-plane block descriptions into video packets, and works out from the same descriptions
 * the pixels and block map that decoding them gives. Plane sizes and pitches are derived from the
 * format alone, so the bit writer and the pixel replay work from the same geometry. Both packet
 * routines put the planes in the order alpha, luma, chroma 1, chroma 2, leaving out those the
 * format lacks. The pixel and map walks step over scaled blocks in the same way, two columns at a
 * time with a marker for the row below.
 */
#include "encoder/bitstream/frame_builder.h"

#include "encoder/bitstream/bundle_writer.h"
#include "velk/movie.h"
#include "video/idct.h"
#include "video/tables.h"

#include <cstring>

namespace velk::bitstream {

namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void PutWord(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The planes lie back to back in one buffer, each chroma plane a quarter of luma (half the pitch,
// half the rows). With a pitch of 64 and 32 rows, chroma 1 starts at 2048 and chroma 2 at 2560.
// Alpha gets 0 because it has a buffer of its own.
size_t PlaneOffset(const VideoFormat &format, int plane) {
    size_t luma = size_t(format.LumaPitch()) * format.LumaRows();
    if (plane == PlaneChroma1) return luma;
    if (plane == PlaneChroma2) return luma + luma / 4;
    return 0;
}

/* The 8x8 source of the pixel-coded types, as the decoder stores it. */
bool SourceBlock(const BlockDesc &b, uint32_t type, bool preI, uint8_t out[64]) {
    // Each pixel goes to its coded form and back, so the block holds what survives that round
    // trip, not the source value.
    auto colour = [&](uint8_t pixel) { return StoredColour(CodedColour(pixel, preI), preI); };
    switch (type) {
    case BlockFill:
        memset(out, colour(b.Colour0), 64);
        return true;
    case BlockPattern:
        // Bit q of a row's mask is column q, lowest bit leftmost: a mask of 0x01 gives Colour1 to
        // column 0 alone.
        for (int r = 0; r < 8; ++r)
            for (int q = 0; q < 8; ++q)
                out[8 * r + q] = (b.Masks[r] >> q) & 1 ? colour(b.Colour1) : colour(b.Colour0);
        return true;
    case BlockRaw:
        for (int i = 0; i < 64; ++i) out[i] = colour(b.Pixels[i]);
        return true;
    case BlockRun: {
        uint8_t planned[64];
        const uint8_t *runs = b.Runs;
        uint32_t count = b.RunCount;
        // A count of zero means no runs were chosen beforehand, so they are planned here from the
        // pixels and the scan.
        if (!count) {
            count = PlanRuns(b.Pixels, b.Scan, planned);
            runs = planned;
        }
        const uint8_t *scan = RunScans[b.Scan & 15];
        uint32_t i = 0;
        for (uint32_t r = 0; r < count && i < 64; ++r) {
            // The low four bits hold the length less one, so a run spans 1 to 16 positions. With
            // RunSame set they all repeat the pixel at the run's first position; otherwise each
            // takes its own. A run reaching past position 63 is cut there.
            uint32_t length = (runs[r] & 15u) + 1;
            for (uint32_t k = 0; k < length && i + k < 64; ++k)
                out[scan[i + k]] = colour(b.Pixels[scan[(runs[r] & RunSame) ? i : i + k]]);
            i += length;
        }
        // Runs that add up to 63 leave one last position that no run covers; it takes its own
        // pixel.
        if (i == 63) out[scan[63]] = colour(b.Pixels[scan[63]]);
        return true;
    }
    }
    // Other types leave the output untouched, and callers use the false to tell them apart.
    return false;
}

void CopyBlock(uint8_t *dest, const uint8_t *src, uint32_t pitch) {
    for (int r = 0; r < 8; ++r) memmove(dest + r * pitch, src + r * pitch, 8);
}

} // namespace

MovieInfo MovieInfoFor(const VideoFormat &format) {
    MovieInfo info;
    info.Revision = format.Revision;
    info.Width = format.Width;
    info.Height = format.Height;
    info.HeaderFlags =
        (format.Alpha ? HeaderFlagAlpha : 0u) | (format.Grayscale ? HeaderFlagGrayscale : 0u);
    return info;
}

FrameDesc MakeFrame(const VideoFormat &format) {
    FrameDesc frame;
    for (int p = 0; p < 4; ++p) MakePlane(format, p, frame.Planes[p]);
    return frame;
}

// A plane the format lacks is reset to an empty description, so one reused from another format
// keeps no old blocks.
bool MakePlane(const VideoFormat &format, int plane, PlaneDesc &out) {
    const bool chroma = plane == PlaneChroma1 || plane == PlaneChroma2;
    if ((plane == PlaneAlpha && !format.Alpha) || (chroma && format.Grayscale)) {
        out = PlaneDesc{};
        return false;
    }
    if (chroma)
        out.Resize(format.ChromaDecodeWidth(), format.ChromaDecodeHeight());
    else
        out.Resize(format.LumaDecodeWidth(), format.LumaDecodeHeight());
    return true;
}

PlaneContext PlaneContextFor(const VideoFormat &format, int plane) {
    PlaneContext c;
    c.RevisionPreI = format.PreI();
    c.LumaPitch = format.LumaPitch();
    bool chroma = plane == PlaneChroma1 || plane == PlaneChroma2;
    c.Pitch = chroma ? format.LumaPitch() / 2 : format.LumaPitch();
    c.AllocatedRows = chroma ? format.LumaRows() / 2 : format.LumaRows();
    return c;
}

// On false the packet may already hold the planes finished before the failing one, so its contents
// count only on true.
bool BuildVideoPacket(const VideoFormat &format, const FrameDesc &frame,
                      std::vector<uint8_t> &packet, const char **error) {
    packet.clear();
    BitWriter bits;
    auto plane = [&](int p) {
        return WritePlane(frame.Planes[p], PlaneContextFor(format, p), bits, error);
    };
    if (format.Alpha) {
        if (!plane(PlaneAlpha)) return false;
        // The word counts its own four bytes, which makes it the offset of the luma part: 100
        // bytes of alpha give 104. It must be taken before the bits are moved into the packet.
        PutWord(packet, uint32_t(4 + bits.BitCount() / 8));
        bits.FinishInto(packet);
    }
    if (!plane(PlaneLuma)) return false;
    if (!format.PreI()) PutWord(packet, uint32_t(4 + bits.BitCount() / 8));
    bits.FinishInto(packet);
    if (format.Grayscale) return true;
    for (int p : {PlaneChroma1, PlaneChroma2}) {
        if (!plane(p)) return false;
        bits.FinishInto(packet);
    }
    return true;
}

void AssembleVideoPacket(const VideoFormat &format, BitWriter planes[4],
                         std::vector<uint8_t> &packet) {
    packet.clear();
    if (format.Alpha) {
        // The padding comes before the count, so that the stored length includes it and the
        // division by 8 drops no bits.
        planes[PlaneAlpha].PadToWord();
        PutWord(packet, uint32_t(4 + planes[PlaneAlpha].BitCount() / 8));
        planes[PlaneAlpha].FinishInto(packet);
    }
    planes[PlaneLuma].PadToWord();
    if (!format.PreI()) PutWord(packet, uint32_t(4 + planes[PlaneLuma].BitCount() / 8));
    planes[PlaneLuma].FinishInto(packet);
    if (format.Grayscale) return;
    for (int p : {PlaneChroma1, PlaneChroma2}) planes[p].FinishInto(packet);
}

void ExpectedPlane(const PlaneDesc &plane, const PlaneContext &context, const uint8_t *previous,
                   uint8_t *dest) {
    const uint32_t columns = plane.Columns(), rows = plane.Rows(), pitch = context.Pitch;
    std::vector<uint8_t> covered(size_t(columns) * rows, 0);
    for (uint32_t j = 0; j < rows; ++j) {
        // The step depends on the block: one column for a plain block, two for a scaled one or for
        // the lower half of one begun in the row above.
        for (uint32_t k = 0; k < columns;) {
            if (covered[size_t(j) * columns + k]) {
                k += 2;
                continue;
            }
            const BlockDesc &b = plane.At(k, j);
            const size_t at = size_t(8 * j) * pitch + 8 * k;
            uint8_t *d = dest + at;
            uint8_t block[64];
            switch (b.Type) {
            case BlockUnchanged:
                CopyBlock(d, previous + at, pitch);
                break;
            case BlockMotion:
            case BlockResidue: {
                // The offset is signed 64-bit so that vectors can point up or left: with a pitch
                // of 64, Dy -1 and Dx 2 move the source by -62. Nothing is clamped here, so the
                // vector must keep all 8x8 pixels inside the previous plane.
                const uint8_t *s = previous + int64_t(at) + int64_t(b.Dy) * pitch + b.Dx;
                for (int r = 0; r < 8; ++r) memcpy(block + 8 * r, s + r * pitch, 8);
                for (int r = 0; r < 8; ++r)
                    for (int q = 0; q < 8; ++q) {
                        int i = 8 * r + q;
                        // Sums wrap modulo 256 and do not saturate: 250 plus a correction of 10
                        // stores 4.
                        d[r * pitch + q] =
                            uint8_t(block[i] + (b.Type == BlockResidue ? b.Corrections[i] : 0));
                    }
                break;
            }
            case BlockScaled:
                // Only the left cell below is marked, since the walk jumps two columns on meeting
                // it and so passes the right one too.
                if (j + 1 < rows) covered[size_t(j + 1) * columns + k] = 1;
                if (SourceBlock(b, b.SubType, context.RevisionPreI, block)) {
                    // Each source pixel fills a 2x2 square: row 5, column 9 reads block[8 * 2 +
                    // 4], which is 20.
                    for (int r = 0; r < 16; ++r)
                        for (int q = 0; q < 16; ++q) d[r * pitch + q] = block[8 * (r / 2) + q / 2];
                } else if (b.SubType == BlockIntra) {
                    InverseTransformPutDoubled(b.Coefficients, GetQuantTables().Intra[b.Quant & 15],
                                               d, pitch);
                }
                k += 2;
                continue;
            case BlockIntra:
                InverseTransformPut(b.Coefficients, GetQuantTables().Intra[b.Quant & 15], d, pitch);
                break;
            case BlockInter: {
                const uint8_t *s = previous + int64_t(at) + int64_t(b.Dy) * pitch + b.Dx;
                for (int r = 0; r < 8; ++r) memcpy(block + 8 * r, s + r * pitch, 8);
                InverseTransformAdd(b.Coefficients, GetQuantTables().Inter[b.Quant & 15], block, d,
                                    pitch);
                break;
            }
            default:
                // A type that SourceBlock does not know leaves the destination as it was.
                if (SourceBlock(b, b.Type, context.RevisionPreI, block))
                    for (int r = 0; r < 8; ++r) memcpy(d + r * pitch, block + 8 * r, 8);
                break;
            }
            ++k;
        }
    }
}

void ExpectedFrame(const VideoFormat &format, const FrameDesc &frame, const uint8_t *previousPlanes,
                   uint8_t *newPlanes, const uint8_t *previousAlpha, uint8_t *newAlpha) {
    auto one = [&](int p, const uint8_t *prev, uint8_t *dest) {
        ExpectedPlane(frame.Planes[p], PlaneContextFor(format, p), prev, dest);
    };
    // Alpha is replayed only when both of its buffers are given; a null one skips it without
    // affecting the other planes.
    if (format.Alpha && newAlpha && previousAlpha) one(PlaneAlpha, previousAlpha, newAlpha);
    one(PlaneLuma, previousPlanes, newPlanes);
    if (!format.Grayscale)
        for (int p : {PlaneChroma1, PlaneChroma2})
            one(p, previousPlanes + PlaneOffset(format, p), newPlanes + PlaneOffset(format, p));
}

// Entries are only ever set to 1, so the caller must clear the map first if it is to describe this
// frame alone.
void ExpectedBlockMap(const VideoFormat &format, const FrameDesc &frame, bool decodeAlpha,
                      uint8_t *blockMap) {
    // One entry stands for 16x16 luma pixels, or one 8x8 block of each chroma plane. Luma block
    // column 5, row 3 and chroma block column 2, row 1 therefore share an entry: with a pitch of
    // 64 the stride is 4, and both set 1 * 4 + 2 = 6.
    const uint32_t stride = format.LumaPitch() / 16;
    auto mark = [&](int p) {
        const PlaneDesc &plane = frame.Planes[p];
        const bool chroma = p == PlaneChroma1 || p == PlaneChroma2;
        const uint32_t columns = plane.Columns(), rows = plane.Rows();
        std::vector<uint8_t> covered(size_t(columns) * rows, 0);
        auto set = [&](uint32_t k, uint32_t j) {
            blockMap[size_t(chroma ? j : j / 2) * stride + (chroma ? k : k / 2)] = 1;
        };
        for (uint32_t j = 0; j < rows; ++j)
            for (uint32_t k = 0; k < columns;) {
                // A covered cell is marked whatever its own descriptor says, and does not pass the
                // cover on to the next row; otherwise a leftover scaled type there would spread
                // downwards.
                if (covered[size_t(j) * columns + k] || plane.At(k, j).Type == BlockScaled) {
                    if (!covered[size_t(j) * columns + k] && j + 1 < rows)
                        covered[size_t(j + 1) * columns + k] = 1;
                    set(k, j);
                    set(k + 1, j);
                    k += 2;
                    continue;
                }
                uint8_t t = plane.At(k, j).Type;
                if (t >= 2 && t <= 9) set(k, j);
                ++k;
            }
    };
    if (format.Alpha && decodeAlpha) mark(PlaneAlpha);
    mark(PlaneLuma);
    if (!format.Grayscale) {
        mark(PlaneChroma1);
        mark(PlaneChroma2);
    }
}

} // namespace velk::bitstream
