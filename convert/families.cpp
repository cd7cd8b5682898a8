/* The eleven converter tables and the lane and SSE2 rows of the packed
 * routines. Scalar main routines use the colour tables; packed ones the
 * 16-bit lane arithmetic. Edge routines are scalar in both. */
#include "convert/converter_table.h"
#include "convert/packed_routines.h"
#include "convert/routines.h"

#if VELK_X86
#include "convert/packed_sse2.h"
#endif

namespace velk {

ConvertCursor Cursor;

constinit const PackedRoutines LanePackedRoutines = MakePackedRoutines<NoBulk>();
#if VELK_X86
constinit const PackedRoutines Sse2PackedRoutines = MakePackedRoutines<sse2::Bulk>();
#endif

namespace {

/* The packed rows of one family at every level the build has. */
struct PackedRows {
    const MainEntry *Level[PackedLevelCount];
};
#if VELK_X86
#define VELK_PACKED_ROWS(family)                                                                   \
    PackedRows {                                                                                   \
        { Sse2PackedRoutines.family, Avx2PackedRoutines.family }                                   \
    }
#else
#define VELK_PACKED_ROWS(family)                                                                   \
    PackedRows {}
#endif

struct RgbEdges {
    template <class F, bool Grey, bool Wide, bool Twice>
    static constexpr EdgePair Make() {
        return {&SingleRowRgb<F, Grey, Wide, Twice>, &ShortRunRgb<F, Grey, Wide, Twice>};
    }
};
struct YuvEdges {
    template <class F, bool Grey, bool Wide, bool Twice>
    static constexpr EdgePair Make() {
        return {&SingleRowYuv<F, Grey, Wide, Twice>, &ShortRunYuv<F, Grey, Wide, Twice>};
    }
};

/* Everything but the scalar main routines, which differ by kind of family. */
template <class F, class Edges>
constexpr ConverterTable MakeTable(uint32_t bytesPerPixel, PackedRows packed) {
    ConverterTable t{};
    t.BytesPerPixel = bytesPerPixel;
    for (uint32_t level = 0; level < PackedLevelCount; ++level)
        t.Packed[level] = packed.Level[level];
    t.Edge[EdgeColour] = Edges::template Make<F, false, false, false>();
    t.Edge[EdgeGrey] = Edges::template Make<F, true, false, false>();
    t.Edge[EdgeWideColour] = Edges::template Make<F, false, true, false>();
    t.Edge[EdgeWideGrey] = Edges::template Make<F, true, true, false>();
    t.Edge[EdgeMode1Colour] = Edges::template Make<F, false, false, true>();
    t.Edge[EdgeMode1Grey] = Edges::template Make<F, true, false, true>();
    t.Edge[EdgeMode4Colour] = Edges::template Make<F, false, true, true>();
    t.Edge[EdgeMode4Grey] = Edges::template Make<F, true, true, true>();
    return t;
}

template <class F>
constexpr ConverterTable MakeRgbTable(PackedRows packed) {
    ConverterTable t = MakeTable<F, RgbEdges>(F::Bpp, packed);
    FillMain<F, TableArith, NoBulk>(t.Scalar, 2, 2);
    return t;
}

template <class F>
constexpr ConverterTable MakeYuvTable(PackedRows packed) {
    ConverterTable t = MakeTable<F, YuvEdges>(2, packed);
    FillYuvMain<F, NoBulk>(t.Scalar, 2, 2);
    return t;
}

} // namespace

/* The tables are constant-initialised, so a copy made during another unit's
 * static initialisation already finds them filled. */
constinit ConverterTable Bgrx32Table = MakeRgbTable<FamilyBgrx32>(VELK_PACKED_ROWS(Bgrx32));
constinit ConverterTable Rgbx32Table = MakeRgbTable<FamilyRgbx32>(VELK_PACKED_ROWS(Rgbx32));
constinit ConverterTable Bgra32Table = MakeRgbTable<FamilyBgra32>(VELK_PACKED_ROWS(Bgra32));
constinit ConverterTable Rgba32Table = MakeRgbTable<FamilyRgba32>(VELK_PACKED_ROWS(Rgba32));
constinit ConverterTable Bgr24Table = MakeRgbTable<FamilyBgr24>(VELK_PACKED_ROWS(Bgr24));
constinit ConverterTable Rgb24Table = MakeRgbTable<FamilyRgb24>(VELK_PACKED_ROWS(Rgb24));
constinit ConverterTable Packed16Table = MakeRgbTable<FamilyPacked16>(VELK_PACKED_ROWS(Packed16));
constinit ConverterTable Argb4444Table = MakeRgbTable<FamilyArgb4444>(VELK_PACKED_ROWS(Argb4444));
constinit ConverterTable Argb1555Table = MakeRgbTable<FamilyArgb1555>(VELK_PACKED_ROWS(Argb1555));
constinit ConverterTable Yuy2Table = MakeYuvTable<FamilyYuy2>(VELK_PACKED_ROWS(Yuy2));
constinit ConverterTable UyvyTable = MakeYuvTable<FamilyUyvy>(VELK_PACKED_ROWS(Uyvy));

} // namespace velk
