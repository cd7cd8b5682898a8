/* Changed-blocks driver: converts only the 16x16 blocks the last decode
 * marked (two adjacent ones as one 32-pixel run), then the columns and rows
 * that do not fill a whole block in full. */
#include "convert/conversion.h"
#include "velk/movie.h"

namespace velk {

namespace {

// Walks the block map in bands of 16 source rows and converts each marked block through the
// routines held in Current. CopyChangedBlocks sets up one cursor for the band's first block,
// BlockAt derives a block's cursor from it, and ConvertBlock runs eight row pairs from there.
// PrepareConversion must run first, because it fills Current, Cursor.Pitch and the pitches and
// skips kept in a BlockRun. The right and bottom remainders go to CopyRect, which sets up the
// conversion anew.
struct BlockRun {
    ptrdiff_t lumaPitch, chromaPitch, pitch, rowSkip;
};

/* The cursor of the block k blocks right of the band's first. */
ConvertCursor BlockAt(const ConvertCursor &band, uint32_t k, ptrdiff_t blockBytes) {
    // Works on a copy, so the band cursor stays at its first block. For k = 3 luma and alpha move
    // 48 bytes, chroma 24, and a 4-byte layout without column doubling moves 192 destination
    // bytes.
    ConvertCursor c = band;
    const ptrdiff_t pixels = ptrdiff_t(16) * k;
    c.Luma0 += pixels, c.Luma1 += pixels;
    c.Alpha0 += pixels, c.Alpha1 += pixels;
    c.ChromaA += pixels / 2, c.ChromaB += pixels / 2;
    c.Dst0 += blockBytes * k, c.Dst1 += blockBytes * k;
    return c;
}

/* Eight row pairs of a 16- or 32-pixel run starting at cursor at. */
void ConvertBlock(const BlockRun &b, uint32_t pixels, bool odd, const ConvertCursor &at) {
    BlockRoutine block = odd ? Current.OddBlock : Current.EvenBlock;
    // A block routine takes all eight pairs in one call, but it bypasses RunMain, so it cannot
    // serve while rows are being doubled. It leaves its cursor undefined, hence the local copy.
    if (block && !Current.Doubling) {
        ConvertCursor c = at;
        block(c, pixels / 4, BlockSteps{8, b.lumaPitch, b.chromaPitch, b.pitch, b.rowSkip});
        return;
    }
    MainRoutine routine = odd ? Current.Odd : Current.Even;
    // RunMain takes no cursor argument, so this path has to load the shared one.
    ConvertCursor &c = Cursor;
    c = at;
    for (int pair = 0; pair < 8; ++pair) {
        RunMain(routine, pixels / 4);
        // The main routine has already moved the luma pointers by pixels, so that much is taken
        // off the two-row step. Chroma is recomputed from the starting cursor instead and moves
        // one chroma row per pair.
        c.Luma0 += 2 * b.lumaPitch - ptrdiff_t(pixels);
        c.Luma1 += 2 * b.lumaPitch - ptrdiff_t(pixels);
        c.Alpha0 += 2 * b.lumaPitch - ptrdiff_t(pixels);
        c.Alpha1 += 2 * b.lumaPitch - ptrdiff_t(pixels);
        c.ChromaA = at.ChromaA + (pair + 1) * b.chromaPitch;
        c.ChromaB = at.ChromaB + (pair + 1) * b.chromaPitch;
        /* Like the row pairs of a whole copy: from the end of row 1. */
        c.Dst0 = c.Dst1 + b.rowSkip;
        c.Dst1 = c.Dst0 + b.pitch;
    }
}

} // namespace

void CopyChangedBlocks(const FrameSource &f, const uint8_t *blockMap, uint32_t blockColumns,
                       uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t *destination,
                       ptrdiff_t pitch, uint32_t destinationX, uint32_t destinationY,
                       uint32_t flags, uint32_t cpuMask, ConverterTable *table) {
    const uint32_t mode = ScaleModeOf(flags);
    const uint32_t originalY = y, originalH = h;
    ptrdiff_t lumaPitch = f.LumaPitch;
    uint32_t chromaRows = f.LumaRows;
    const ptrdiff_t callerPitch = pitch;
    ptrdiff_t mapStride = blockColumns, lowerRow = 0;
    // Mode 6 treats every second frame line as a row: y and h halve while the pitches double. A
    // 16-row band then spans 32 frame lines, which is two map rows, so the map stride doubles and
    // lowerRow reaches the second one. With y = 64, y becomes 32 and band row 2 times the doubled
    // stride is map row 4, the same as 64 / 16.
    if (mode == 6) {
        y /= 2, h /= 2;
        lumaPitch *= 2;
        pitch *= 2;
        mapStride *= 2;
        lowerRow = blockColumns;
        chromaRows /= 2;
    }
    const uint32_t bpp = table->BytesPerPixel;
    // Uses the caller's pitch because destinationY counts single destination lines, whatever the
    // mode does to pitch afterwards.
    uint8_t *row0 =
        destination + ptrdiff_t(destinationY) * callerPitch + ptrdiff_t(destinationX) * bpp;
    if (mode == 2 || mode == 5) pitch *= 2;

    ptrdiff_t pitch16 = pitch, pitch32 = pitch, skip16, skip32;
    // The row skip depends on the run width, so 16- and 32-pixel runs each need their own. Both
    // calls write Current, and the routines left by the second serve both widths.
    PrepareConversion(table, flags, cpuMask, pitch16, 16, h, skip16);
    PrepareConversion(table, flags, cpuMask, pitch32, 32, h, skip32);
    const uint32_t columnFactor = (mode == 3 || mode == 4 || mode == 5) ? 2 : 1;
    const ptrdiff_t blockBytes = ptrdiff_t(16) * columnFactor * bpp;

    const uint8_t *alphaBase = f.Alpha ? f.Alpha : f.Planes;
    const ptrdiff_t chromaPitch = lumaPitch / 2;
    const uint8_t *planeA, *planeB;
    // The doubled pitch and halved row count of mode 6 give the same luma plane size when the row
    // count is even, so the chroma planes are still found behind it.
    ChromaPlanes(f, uint32_t(lumaPitch), chromaRows, flags, planeA, planeB);
    ConvertCursor band;
    band.Dst0 = row0;
    band.Dst1 = row0 + pitch16;
    band.Luma0 = f.Planes + ptrdiff_t(y) * lumaPitch + x;
    band.Luma1 = band.Luma0 + lumaPitch;
    band.Alpha0 = alphaBase + ptrdiff_t(y) * lumaPitch + x;
    band.Alpha1 = band.Alpha0 + lumaPitch;
    band.ChromaA = planeA + ptrdiff_t(y / 2) * chromaPitch + x / 2;
    band.ChromaB = planeB + ptrdiff_t(y / 2) * chromaPitch + x / 2;
    // ConvertBlock overwrites the whole shared cursor, so the pitch set by PrepareConversion must
    // travel in the band cursor.
    band.Pitch = Cursor.Pitch;
    const uint8_t *mapRow = blockMap + ptrdiff_t(y / 16) * mapStride + x / 16;

    const BlockRun run16{lumaPitch, chromaPitch, pitch16, skip16},
        run32{lumaPitch, chromaPitch, pitch32, skip32};
    auto changed = [&](const uint8_t *m) { return m[0] != 0 || (lowerRow && m[lowerRow] != 0); };
    /* Blocks lie 16 columns apart, so all share the parity of x. */
    const bool odd = (x & 1) != 0;
    const uint32_t bands = h / 16, blocks = w / 16;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint8_t *m = mapRow;
        uint32_t k = 0;
        for (; k + 2 <= blocks; k += 2, m += 2) {
            // Bit 0 stands for the left block and bit 1 for the right. Code 3 makes one 32-pixel
            // run; otherwise code / 2 gives the offset of the single block, 0 for code 1 and 1 for
            // code 2.
            const uint32_t code = (changed(m) ? 1 : 0) + (changed(m + 1) ? 2 : 0);
            if (code == 3)
                ConvertBlock(run32, 32, odd, BlockAt(band, k, blockBytes));
            else if (code)
                ConvertBlock(run16, 16, odd, BlockAt(band, k + code / 2, blockBytes));
        }
        // With an odd block count the last one has no partner; m already points at its map entry.
        if (k < blocks && changed(m)) ConvertBlock(run16, 16, odd, BlockAt(band, k, blockBytes));
        band.Luma0 += 16 * lumaPitch, band.Luma1 += 16 * lumaPitch;
        band.Alpha0 += 16 * lumaPitch, band.Alpha1 += 16 * lumaPitch;
        band.ChromaA += 8 * chromaPitch, band.ChromaB += 8 * chromaPitch;
        band.Dst0 += 16 * pitch16, band.Dst1 += 16 * pitch16;
        mapRow += mapStride;
    }

    // The remainders get the original y, height and pitch, since CopyRect applies the mode's
    // adjustments itself. For w = 40, 32 columns are done and 8 remain, starting 64 destination
    // columns in when columns are doubled.
    const uint32_t wholeColumns = w & ~15u;
    if (w & 15)
        CopyRect(f, x + wholeColumns, originalY, w & 15, originalH, destination, callerPitch,
                 destinationX + wholeColumns * columnFactor, destinationY, flags, cpuMask, table);
    // Converts bands back to frame lines: in mode 6 a height of 100 gives h = 50 and 3 bands, so
    // 96 lines are done and 4 remain.
    const uint32_t rowsDone = 16 * bands * (mode == 6 ? 2 : 1);
    if (rowsDone < originalH) {
        const bool doubledRows = mode == 1 || mode == 2 || mode == 4 || mode == 5;
        CopyRect(f, x, originalY + rowsDone, w, originalH - rowsDone, destination, callerPitch,
                 destinationX, destinationY + rowsDone * (doubledRows ? 2 : 1), flags, cpuMask,
                 table);
    }
}

} // namespace velk
