/*
 * Rebuilds the blocks of one plane from two sources: values queued in the context's bundles, and
 * bits read directly from its bit stream. Both are consumed in order across blocks, so each block
 * type must take exactly its own values or later blocks would decode from the wrong place. Most
 * types are assembled in a 64-byte work block and then stored; fills and transforms can write to
 * the plane directly. Bad positions and overlong runs are clamped or cut, noted in the context's
 * Damage, and decoding goes on.
 */
#include "video/blocks.h"

#include <array>
#include <cstring>

#include "velk/movie.h"
#include "video/coefficients.h"
#include "video/idct.h"

namespace velk {

namespace {

// memcpy lets p have any alignment, which block positions displaced by motion need.
inline uint64_t Load8(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store8(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline uint64_t Replicate(uint8_t v) {
    // 0x2A becomes 0x2A2A2A2A2A2A2A2A.
    return uint64_t(v) * 0x0101010101010101ull;
}

// Bit q of a row mask selects byte q (memory order) of the row.
constexpr std::array<uint64_t, 256> BuildMaskTable() {
    std::array<uint64_t, 256> t{};
    // Mask 0x05 has bits 0 and 2 set and yields 0x0000000000FF00FF.
    for (int m = 0; m < 256; ++m)
        for (int q = 0; q < 8; ++q)
            if (m & (1 << q)) t[m] |= uint64_t(0xFF) << (8 * q);
    return t;
}
constexpr std::array<uint64_t, 256> PatternMasks = BuildMaskTable();

inline uint64_t PatternRow(uint8_t mask, uint64_t c0, uint64_t c1) {
    // The table's byte q is the q-th in memory only on little-endian machines, so others build the
    // row byte by byte. A set bit picks c1, a clear one c0.
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t m = PatternMasks[mask];
        return (c1 & m) | (c0 & ~m);
    } else {
        uint8_t row[8];
        for (int q = 0; q < 8; ++q) row[q] = uint8_t((mask >> q) & 1 ? c1 : c0);
        return Load8(row);
    }
}

inline uint8_t *BlockAt(PlaneContext &ctx, uint32_t x, uint32_t y) {
    return ctx.Dst + size_t(y) * ctx.Pitch + x;
}

// The previous plane's 8x8 block displaced by (dx, dy). Linear addressing:
// sideways offsets read neighbouring rows; a source that would leave the
// plane's buffer (top or bottom edge) is clamped to its nearest position
// inside.
inline const uint8_t *MotionSource(PlaneContext &ctx, uint32_t x, uint32_t y, int dx, int dy) {
    // Bytes from a block's first pixel to just past its last, 456 at a pitch of 64. Subtracted
    // from the plane size it gives the last offset where a block may start. There, block (0, 0)
    // with dy = -1 starts at -64 and is moved to 0.
    const ptrdiff_t span = ptrdiff_t(7) * ctx.Pitch + 8;
    ptrdiff_t at = (ptrdiff_t(y) + dy) * ptrdiff_t(ctx.Pitch) + ptrdiff_t(x) + dx;
    const ptrdiff_t last = ptrdiff_t(ctx.PlaneBytes) - span;
    if (at > last || at < 0) [[unlikely]] {
        if (at > last) at = last;
        if (at < 0) at = 0;
        ctx.Damage |= DamageBadValue;
    }
    return ctx.Prev + at;
}

inline void Copy8x8(uint8_t *dst, const uint8_t *src, uint32_t dstPitch, uint32_t srcPitch) {
    for (int r = 0; r < 8; ++r)
        Store8(dst + size_t(r) * dstPitch, Load8(src + size_t(r) * srcPitch));
}

inline void Write8x8(uint8_t *dst, uint32_t pitch, const uint8_t block[64]) {
    for (int r = 0; r < 8; ++r) Store8(dst + size_t(r) * pitch, Load8(block + 8 * r));
}

inline void FillBlock(uint8_t *dst, uint32_t pitch, uint8_t v, int rows, size_t width) {
    for (int r = 0; r < rows; ++r) std::memset(dst + size_t(r) * pitch, v, width);
}

void BuildRun(PlaneContext &ctx, uint8_t block[64]) {
    Bundle &colours = ctx.Bundles[BundleColours];
    Bundle &lengths = ctx.Bundles[BundleRunLengths];
    BitReader bits = ctx.Bits; // kept in registers across the byte stores
    const uint8_t *scan = RunScans[bits.Read(4)];
    uint32_t i = 0;
    // Stored lengths are one less than the run, so each pass advances by at least one pixel. A
    // "same" run takes one colour in total, any other run one colour per pixel.
    while (i < 63) {
        const bool same = bits.ReadBit();
        const uint32_t run = uint32_t(lengths.Take()) + 1;
        // A last run past pixel 63 still consumes its values; the excess
        // pixels have no place in the block.
        if (same) {
            const uint8_t v = colours.Take();
            for (uint32_t k = 0; k < run; ++k)
                if (i + k < 64) block[scan[i + k]] = v;
        } else {
            for (uint32_t k = 0; k < run; ++k) {
                const uint8_t v = colours.Take();
                if (i + k < 64) block[scan[i + k]] = v;
            }
        }
        i += run;
    }
    // A single pixel left over has neither a flag bit nor a length, just its colour. At 64 the
    // block is complete.
    if (i == 63) block[scan[63]] = colours.Take();
    if (i > 64) ctx.Damage |= DamageBadValue;
    // Without this the next reader would see the same bits again.
    ctx.Bits = bits;
}

void BuildPattern(PlaneContext &ctx, uint8_t block[64]) {
    Bundle &colours = ctx.Bundles[BundleColours];
    Bundle &patterns = ctx.Bundles[BundlePatterns];
    // Two statements fix the order: the first colour is for clear bits, the second for set bits.
    // Eight row masks follow, top row first.
    const uint64_t c0 = Replicate(colours.Take());
    const uint64_t c1 = Replicate(colours.Take());
    for (int r = 0; r < 8; ++r) Store8(block + 8 * r, PatternRow(patterns.Take(), c0, c1));
}

void BuildRaw(PlaneContext &ctx, uint8_t block[64]) {
    Bundle &colours = ctx.Bundles[BundleColours];
    // The bulk copy needs all 64 values present and must move ReadPosition itself, as Take is
    // bypassed.
    if (colours.Remaining() >= 64) {
        std::memcpy(block, colours.ReadPosition, 64);
        colours.ReadPosition += 64;
    } else {
        for (int i = 0; i < 64; ++i) block[i] = colours.Take();
    }
}

void ReadIntra(PlaneContext &ctx, int16_t coefficients[64], const uint32_t **factors) {
    // The DC comes from its bundle, the other coefficients from the bit stream, and the 4-bit
    // factor index follows them there.
    coefficients[0] = ctx.Bundles[BundleIntraBlockDCs].TakeDC();
    ReadCoefficients(ctx.Bits, coefficients);
    *factors = ctx.Quant->Intra[ctx.Bits.Read(4)];
}

// Writes an 8x8 source at double size, cut at the decode size.
void WriteDoubled(PlaneContext &ctx, uint32_t x, uint32_t y, const uint8_t src[64]) {
    uint8_t *dst = BlockAt(ctx, x, y);
    // x and y must lie inside the plane, as the subtraction is unsigned. With a width of 20 and x
    // = 16, four columns are written.
    const uint32_t cols = ctx.Width - x < 16 ? ctx.Width - x : 16;
    const uint32_t rows = ctx.Height - y < 16 ? ctx.Height - y : 16;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t row[16];
        const uint8_t *s = src + 8 * (r / 2);
        for (int q = 0; q < 8; ++q) row[2 * q] = row[2 * q + 1] = s[q];
        std::memcpy(dst + size_t(r) * ctx.Pitch, row, cols);
    }
}

} // namespace

void CopyUnchanged(PlaneContext &ctx, uint32_t x, uint32_t y, uint32_t count) {
    // With one shared buffer the pixels are already in place, and memcpy must not be given
    // overlapping ranges. count is in blocks, so 3 copies 24 bytes per row.
    if (ctx.Dst == ctx.Prev) return;
    const size_t offset = size_t(y) * ctx.Pitch + x;
    for (int r = 0; r < 8; ++r)
        std::memcpy(ctx.Dst + offset + size_t(r) * ctx.Pitch,
                    ctx.Prev + offset + size_t(r) * ctx.Pitch, size_t(count) * 8);
}

void DecodeBlock(PlaneContext &ctx, uint32_t type, uint32_t x, uint32_t y) {
    uint8_t *dst = BlockAt(ctx, x, y);
    const uint32_t pitch = ctx.Pitch;
    alignas(16) uint8_t block[64];
    alignas(16) int16_t coefficients[64];
    switch (type) {
    case BlockMotion: {
        const int dx = ctx.Bundles[BundleXOffsets].TakeSigned();
        const int dy = ctx.Bundles[BundleYOffsets].TakeSigned();
        // Through the work block: the source may overlap the destination
        // when new and previous planes are one buffer.
        Copy8x8(block, MotionSource(ctx, x, y, dx, dy), 8, pitch);
        Write8x8(dst, pitch, block);
        break;
    }
    case BlockRun:
        BuildRun(ctx, block);
        Write8x8(dst, pitch, block);
        break;
    case BlockResidue: {
        const int dx = ctx.Bundles[BundleXOffsets].TakeSigned();
        const int dy = ctx.Bundles[BundleYOffsets].TakeSigned();
        Copy8x8(block, MotionSource(ctx, x, y, dx, dy), 8, pitch);
        uint8_t corrections[64];
        ReadResidue(ctx.Bits, ctx.Bits.Read(7), corrections);
        // The sum wraps modulo 256, so a correction of 255 acts as -1.
        for (int r = 0; r < 8; ++r)
            for (int q = 0; q < 8; ++q)
                dst[size_t(r) * pitch + q] = uint8_t(block[8 * r + q] + corrections[8 * r + q]);
        break;
    }
    case BlockIntra: {
        const uint32_t *factors;
        ReadIntra(ctx, coefficients, &factors);
        InverseTransformPut(coefficients, factors, dst, pitch, ctx.Transform);
        break;
    }
    case BlockFill:
        FillBlock(dst, pitch, ctx.Bundles[BundleColours].Take(), 8, 8);
        break;
    case BlockInter: {
        const int dx = ctx.Bundles[BundleXOffsets].TakeSigned();
        const int dy = ctx.Bundles[BundleYOffsets].TakeSigned();
        Copy8x8(block, MotionSource(ctx, x, y, dx, dy), 8, pitch);
        // The prediction is already in the work block, so the transform can add to it while
        // writing to dst, even if the planes share a buffer.
        coefficients[0] = ctx.Bundles[BundleInterBlockDCs].TakeDC();
        ReadCoefficients(ctx.Bits, coefficients);
        InverseTransformAdd(coefficients, ctx.Quant->Inter[ctx.Bits.Read(4)], block, dst, pitch,
                            ctx.Transform);
        break;
    }
    case BlockPattern:
        BuildPattern(ctx, block);
        Write8x8(dst, pitch, block);
        break;
    case BlockRaw:
        BuildRaw(ctx, block);
        Write8x8(dst, pitch, block);
        break;
    default:
        // Unknown types consume nothing and leave the destination as it is.
        break;
    }
}

void DecodeScaled(PlaneContext &ctx, uint32_t subType, uint32_t x, uint32_t y) {
    alignas(16) uint8_t block[64];
    // A 16x16 area crossing the right or bottom edge is marked as damage but still decoded, so
    // that its values are consumed and the following blocks stay in step.
    const bool fits = x + 16 <= ctx.Width && y + 16 <= ctx.Height;
    if (!fits) ctx.Damage |= DamageBadValue;
    switch (subType) {
    case BlockRun:
        BuildRun(ctx, block);
        break;
    case BlockIntra: {
        alignas(16) int16_t coefficients[64];
        const uint32_t *factors;
        ReadIntra(ctx, coefficients, &factors);
        if (fits) {
            InverseTransformPutDoubled(coefficients, factors, BlockAt(ctx, x, y), ctx.Pitch,
                                       ctx.Transform);
            return;
        }
        // Same input as the direct path above, but into the work block, so that WriteDoubled can
        // cut the result at the edge.
        ctx.Transform(coefficients, factors, block);
        break;
    }
    case BlockFill: {
        const uint8_t v = ctx.Bundles[BundleColours].Take();
        if (fits) {
            FillBlock(BlockAt(ctx, x, y), ctx.Pitch, v, 16, 16);
            return;
        }
        std::memset(block, v, 64);
        break;
    }
    case BlockPattern:
        BuildPattern(ctx, block);
        break;
    case BlockRaw:
        BuildRaw(ctx, block);
        break;
    default:
        return; // other sub-types take nothing and write nothing
    }
    WriteDoubled(ctx, x, y, block);
}

} // namespace velk
