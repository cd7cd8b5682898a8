/* The eleven converter tables. Scalar main routines use the colour tables;
 * packed ones the 16-bit lane arithmetic, in SSE2 where the build has it,
 * lane by lane otherwise. Edge routines are scalar in both. */
#include "convert/converter_table.h"
#include "convert/routines.h"

#if defined(__SSE2__)
#include "convert/packed_sse2.h"
#endif

namespace velk {

ConvertCursor Cursor;

namespace {

#if defined(__SSE2__)
using PackedBulk = sse2::Bulk;
#else
using PackedBulk = NoBulk;
#endif

template <class F, class A, class B>
constexpr void FillMain(MainEntry (&m)[MainKindCount], uint32_t colourGranularity, uint32_t greyGranularity) {
    m[KindPairRun] = {colourGranularity, &PairRunColour<F, A, B, false, false>,
                      &PairRunColourBlock<F, A, B, false, false>};
    m[KindPairRunOdd] = {colourGranularity, &PairRunColour<F, A, B, true, false>,
                         &PairRunColourBlock<F, A, B, true, false>};
    m[KindPairRunGrey] = {greyGranularity, &PairRunGrey<F, A, B, false>, nullptr};
    m[KindWidePairRun] = {colourGranularity, &PairRunColour<F, A, B, false, true>,
                          &PairRunColourBlock<F, A, B, false, true>};
    m[KindWidePairRunOdd] = {colourGranularity, &PairRunColour<F, A, B, true, true>,
                             &PairRunColourBlock<F, A, B, true, true>};
    m[KindWidePairRunGrey] = {greyGranularity, &PairRunGrey<F, A, B, true>, nullptr};
}

template <class F, bool Grey, bool Wide, bool Twice> constexpr EdgePair RgbEdge() {
    return {&SingleRowRgb<F, Grey, Wide, Twice>, &ShortRunRgb<F, Grey, Wide, Twice>};
}

template <class F> constexpr ConverterTable MakeRgbTable() {
    ConverterTable t{};
    t.BytesPerPixel = F::Bpp;
    FillMain<F, TableArith, NoBulk>(t.Scalar, 2, 2);
    FillMain<F, LaneArith, PackedBulk>(t.Packed, 2, 3);
    t.Edge[EdgeColour] = RgbEdge<F, false, false, false>();
    t.Edge[EdgeGrey] = RgbEdge<F, true, false, false>();
    t.Edge[EdgeWideColour] = RgbEdge<F, false, true, false>();
    t.Edge[EdgeWideGrey] = RgbEdge<F, true, true, false>();
    t.Edge[EdgeMode1Colour] = RgbEdge<F, false, false, true>();
    t.Edge[EdgeMode1Grey] = RgbEdge<F, true, false, true>();
    t.Edge[EdgeMode4Colour] = RgbEdge<F, false, true, true>();
    t.Edge[EdgeMode4Grey] = RgbEdge<F, true, true, true>();
    return t;
}

template <class F, bool Grey, bool Wide, bool Twice> constexpr EdgePair YuvEdge() {
    return {&SingleRowYuv<F, Grey, Wide, Twice>, &ShortRunYuv<F, Grey, Wide, Twice>};
}

/* Even and odd columns share one routine: the copy makes YUV columns even. */
template <class F, class B> constexpr void FillYuvMain(MainEntry (&m)[MainKindCount], uint32_t colour, uint32_t grey) {
    m[KindPairRun] = m[KindPairRunOdd] = {colour, &PairRunYuv<F, B, false, false>, nullptr};
    m[KindPairRunGrey] = {grey, &PairRunYuv<F, B, false, true>, nullptr};
    m[KindWidePairRun] = m[KindWidePairRunOdd] = {colour, &PairRunYuv<F, B, true, false>, nullptr};
    m[KindWidePairRunGrey] = {grey, &PairRunYuv<F, B, true, true>, nullptr};
}

template <class F> constexpr ConverterTable MakeYuvTable() {
    ConverterTable t{};
    t.BytesPerPixel = 2;
    FillYuvMain<F, NoBulk>(t.Scalar, 2, 2);
    FillYuvMain<F, PackedBulk>(t.Packed, 3, 2);
    t.Edge[EdgeColour] = YuvEdge<F, false, false, false>();
    t.Edge[EdgeGrey] = YuvEdge<F, true, false, false>();
    t.Edge[EdgeWideColour] = YuvEdge<F, false, true, false>();
    t.Edge[EdgeWideGrey] = YuvEdge<F, true, true, false>();
    t.Edge[EdgeMode1Colour] = YuvEdge<F, false, false, true>();
    t.Edge[EdgeMode1Grey] = YuvEdge<F, true, false, true>();
    t.Edge[EdgeMode4Colour] = YuvEdge<F, false, true, true>();
    t.Edge[EdgeMode4Grey] = YuvEdge<F, true, true, true>();
    return t;
}

} // namespace

/* The tables are constant-initialised, so a copy made during another unit's
 * static initialisation already finds them filled. */
constinit ConverterTable Bgrx32Table = MakeRgbTable<FamilyBgrx32>();
constinit ConverterTable Rgbx32Table = MakeRgbTable<FamilyRgbx32>();
constinit ConverterTable Bgra32Table = MakeRgbTable<FamilyBgra32>();
constinit ConverterTable Rgba32Table = MakeRgbTable<FamilyRgba32>();
constinit ConverterTable Bgr24Table = MakeRgbTable<FamilyBgr24>();
constinit ConverterTable Rgb24Table = MakeRgbTable<FamilyRgb24>();
constinit ConverterTable Packed16Table = MakeRgbTable<FamilyPacked16>();
constinit ConverterTable Argb4444Table = MakeRgbTable<FamilyArgb4444>();
constinit ConverterTable Argb1555Table = MakeRgbTable<FamilyArgb1555>();
constinit ConverterTable Yuy2Table = MakeYuvTable<FamilyYuy2>();
constinit ConverterTable UyvyTable = MakeYuvTable<FamilyUyvy>();

} // namespace velk
