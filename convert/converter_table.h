/* Converter tables: one per pixel-layout family, holding the scalar and packed
 * main routines with their run granularities (constant, built into the
 * program), the adaptive-choice state words and the scalar edge routines.
 * All routines work through the process-wide ConvertCursor; conversion runs
 * on one thread at a time. */
#ifndef VELK_CONVERT_CONVERTER_TABLE_H
#define VELK_CONVERT_CONVERTER_TABLE_H

#include <cstddef>
#include <cstdint>

namespace velk {

/* Row positions shared by the copy drivers and the routines. Pitch is the
 * destination pitch as given to PrepareConversion (the doubled-row routines
 * reach the second copy of a row through it). Without an alpha plane the alpha
 * positions shadow the luma ones and are never read. */
struct ConvertCursor {
    uint8_t *Dst0, *Dst1;
    const uint8_t *Luma0, *Luma1;
    const uint8_t *ChromaA, *ChromaB; /* A is read for U, B for V */
    const uint8_t *Alpha0, *Alpha1;
    ptrdiff_t Pitch;
};

extern ConvertCursor Cursor;

/* Converts 4*groups pixels of both rows (see ConvertCursor). */
using MainRoutine = void (*)(ConvertCursor &c, uint32_t groups);
/* Converts n pixels of row 0 starting at source column x. */
using SingleRowRoutine = void (*)(ConvertCursor &c, uint32_t x, uint32_t n);
/* Converts n pixels of both rows starting at column x; returns x + n. */
using ShortRunRoutine = uint32_t (*)(ConvertCursor &c, uint32_t n, uint32_t x);

enum MainKind : uint32_t {
    KindPairRun,
    KindPairRunOdd,
    KindPairRunGrey,
    KindWidePairRun,
    KindWidePairRunOdd,
    KindWidePairRunGrey,
    MainKindCount
};

enum EdgeKind : uint32_t {
    EdgeColour,
    EdgeGrey,
    EdgeWideColour,
    EdgeWideGrey,
    EdgeMode1Colour,
    EdgeMode1Grey,
    EdgeMode4Colour,
    EdgeMode4Grey,
    EdgeKindCount
};

/* Steps between the row pairs of a changed block (8 pairs of 16 or 32 pixels). */
struct BlockSteps {
    uint32_t Pairs;
    ptrdiff_t LumaPitch, ChromaPitch, Pitch, RowSkip;
};
/* The same conversion as Pairs calls of the main routine with the cursor
 * stepped as a changed-blocks copy steps it; leaves the cursor undefined. */
using BlockRoutine = void (*)(ConvertCursor &c, uint32_t groups, const BlockSteps &s);

struct MainEntry {
    uint32_t RunGranularity; /* log2 of the pixels per group step: 2 or 3 */
    MainRoutine Routine;
    BlockRoutine Block; /* null: call Routine once per row pair */
};

struct EdgePair {
    SingleRowRoutine SingleRow;
    ShortRunRoutine ShortRun;
};

/* Vector levels of the packed main routines: every level gives the same
 * bytes; PrepareConversion takes the widest the processor mask allows. */
enum PackedLevel : uint32_t { PackedSse2, PackedAvx2, PackedLevelCount };

struct ConverterTable {
    uint32_t BytesPerPixel;
    MainEntry Scalar[MainKindCount];
    /* Constant routine rows (packed_routines.h), null where the build lacks
     * the level. */
    const MainEntry *Packed[PackedLevelCount];
    /* Mode 1 then mode 4: scalar colour, packed colour, scalar grey, packed grey. */
    uint32_t DoublingChoice[8];
    /* 1:1 then doubled columns: scalar colour, packed colour, scalar grey, packed grey. */
    uint32_t LeadChoice[8];
    EdgePair Edge[EdgeKindCount];
};

extern ConverterTable Bgrx32Table, Rgbx32Table, Bgra32Table, Rgba32Table, Bgr24Table, Rgb24Table,
    Packed16Table, Argb4444Table, Argb1555Table, Yuy2Table, UyvyTable;

} // namespace velk

#endif
