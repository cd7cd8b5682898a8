/*
 * Decodes one plane of a packet in rows of 8x8 blocks. DecodePlane fills a PlaneContext, sets up
 * the bundles and has ReadTrees load their code trees; then, for each block row, it refills the
 * bundles and walks the row left to right, the block type choosing between CopyUnchanged,
 * DecodeScaled and DecodeBlock. All of this shares one bit reader, so trees and refills must keep
 * this order to stay in step with the stream.
 */
#include "video/decode_plane.h"

#include "velk/movie.h"
#include "video/blocks.h"
#include "video/idct_simd.h"
#include "video/plane_context.h"

namespace velk {

namespace {

// The colour trees are read between these two lists. The intra and inter DC bundles are in
// neither, so no tree is read for them.
constexpr BundleKind TreeOrderBeforeColours[] = {BundleBlockTypes, BundleSubBlockTypes};
constexpr BundleKind TreeOrderAfterColours[] = {BundlePatterns, BundleXOffsets, BundleYOffsets,
                                                BundleRunLengths};

void ReadTrees(PlaneContext &ctx) {
    for (BundleKind k : TreeOrderBeforeColours) ReadCodeTree(ctx.Bits, ctx.Bundles[k].Tree);
    for (CodeTree &t : ctx.Colours.HighTrees) ReadCodeTree(ctx.Bits, t);
    ReadCodeTree(ctx.Bits, ctx.Bundles[BundleColours].Tree);
    ctx.Colours.LastHighNibble = 0;
    for (BundleKind k : TreeOrderAfterColours) ReadCodeTree(ctx.Bits, ctx.Bundles[k].Tree);
}

} // namespace

size_t DecodePlane(const uint8_t *packet, size_t packetSize, size_t start,
                   const PlaneTarget &target, const BlockMapView &map,
                   uint8_t *const bundleBuffers[9], uint32_t lumaPitch, bool revisionPreI,
                   uint32_t *damage) {
    PlaneContext ctx;
    // Reported on every way out; the plane's data ends at the reader's end
    // position, which must lie inside the packet.
    struct Report {
        PlaneContext &ctx;
        size_t packetSize;
        uint32_t *damage;
        // report is declared after ctx and so destroyed before it, which lets this read the final
        // reader and bundle state on the early return too.
        ~Report() {
            if (!damage) return;
            uint32_t d = ctx.Damage;
            if (ctx.Bits.EndPosition() > packetSize) d |= DamagePastPacket;
            for (const Bundle &bundle : ctx.Bundles)
                if (bundle.Damaged) d |= DamageBadValue;
            *damage |= d;
        }
    } report{ctx, packetSize, damage};
    ctx.Bits.Init(packet, packetSize, start);
    ctx.Dst = target.Dst;
    ctx.Prev = target.Prev ? target.Prev : target.Dst;
    ctx.PlaneBytes = target.PlaneBytes;
    ctx.Pitch = target.Pitch;
    ctx.Width = target.Width;
    ctx.Height = target.Height;
    ctx.Quant = &GetQuantTables();
    ctx.Transform = VideoKernelsFor(target.CpuMask).InverseTransform;
    ctx.Colours.RevisionPreI = revisionPreI;
    for (uint32_t k = 0; k < BundleKindCount; ++k)
        InitBundle(ctx.Bundles[k], BundleKind(k), bundleBuffers[k], lumaPitch, target.Width);

    ReadTrees(ctx);

    const uint32_t b = target.ColumnFactor;
    Bundle &types = ctx.Bundles[BundleBlockTypes];
    for (uint32_t j = 0, y = 0; y < ctx.Height; ++j, y += 8) {
        for (uint32_t k = 0; k < BundleKindCount; ++k)
            if (!RefillBundle(BundleKind(k), ctx.Bundles[k], ctx.Bits, ctx.Colours)) {
                ctx.Damage |= DamageBundleOverflow;
                return ctx.Bits.EndPosition();
            }

        // Map entries of this block row; columns beyond the map are not
        // marked (only damaged streams reach them).
        const uint32_t mapRow = b == 1 ? j / 2 : j;
        uint8_t *mapLine =
            map.Map && mapRow < map.Rows ? map.Map + size_t(mapRow) * map.Stride : nullptr;
        // With a column factor of 1, one entry covers 2x2 blocks: block column 5 in block row 3
        // marks entry 2 of map row 1.
        auto mark = [&](uint32_t column) {
            const uint32_t q = b == 1 ? column / 2 : column;
            if (mapLine && q < map.Stride) mapLine[q] = 1;
        };

        for (uint32_t x = 0; x < ctx.Width;) {
            const uint32_t column = x / 8;
            const uint32_t t = types.Take();
            if (t == BlockUnchanged) {
                // Unchanged blocks come in runs: copy the run's rows at once.
                uint32_t run = 1;
                const uint32_t maxRun = (ctx.Width - x) / 8;
                // Peeks before advancing, so the first differing type stays for the next Take.
                // maxRun keeps the run inside this row: with Width 64 and x 40 it is 3.
                while (run < maxRun && types.ReadPosition < types.EndPosition &&
                       *types.ReadPosition == BlockUnchanged) {
                    ++types.ReadPosition;
                    ++run;
                }
                CopyUnchanged(ctx, x, y, run);
                x += 8 * run;
            } else if (t == BlockScaled) {
                // A scaled block spans two block rows and its type is met again on the odd one.
                // Nothing is decoded there and no sub-block type is taken, as that would shift the
                // later ones.
                if ((j & 1) == 0) DecodeScaled(ctx, ctx.Bundles[BundleSubBlockTypes].Take(), x, y);
                mark(column);
                if (x + 8 < ctx.Width) mark(column + 1);
                x += 16;
            } else if (t <= BlockRaw) {
                DecodeBlock(ctx, t, x, y);
                mark(column);
                x += 8;
            } else {
                ctx.Damage |= DamageBadValue; // types 10-15 are never written
                x += 8;
            }
        }
    }
    return ctx.Bits.EndPosition();
}

} // namespace velk
