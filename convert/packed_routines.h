/* The packed main routines of every family at one vector level, as constant
 * rows the converter tables point at. Each level fills its rows from the
 * same templates with its own bulk kernels, so the levels differ only in
 * speed; the lane level (the packed arithmetic one lane at a time) is the
 * reference the vector levels are checked against. */
#ifndef VELK_CONVERT_PACKED_ROUTINES_H
#define VELK_CONVERT_PACKED_ROUTINES_H

#include "base/cpu.h"
#include "convert/converter_table.h"
#include "convert/routines.h"

namespace velk {

struct PackedRoutines {
    MainEntry Bgrx32[MainKindCount], Rgbx32[MainKindCount], Bgra32[MainKindCount],
        Rgba32[MainKindCount], Bgr24[MainKindCount], Rgb24[MainKindCount], Packed16[MainKindCount],
        Argb4444[MainKindCount], Argb1555[MainKindCount], Yuy2[MainKindCount], Uyvy[MainKindCount];
};

template <class F, class A, class B>
constexpr void FillMain(MainEntry (&m)[MainKindCount], uint32_t colourGranularity,
                        uint32_t greyGranularity) {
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

/* Even and odd columns share one routine: the copy makes YUV columns even. */
template <class F, class B>
constexpr void FillYuvMain(MainEntry (&m)[MainKindCount], uint32_t colour, uint32_t grey) {
    m[KindPairRun] = m[KindPairRunOdd] = {colour, &PairRunYuv<F, B, false, false>, nullptr};
    m[KindPairRunGrey] = {grey, &PairRunYuv<F, B, false, true>, nullptr};
    m[KindWidePairRun] = m[KindWidePairRunOdd] = {colour, &PairRunYuv<F, B, true, false>, nullptr};
    m[KindWidePairRunGrey] = {grey, &PairRunYuv<F, B, true, true>, nullptr};
}

/* Packed granularities: RGB colour 4 pixels, grey 8; YUV the other way. */
template <class Bulk>
constexpr PackedRoutines MakePackedRoutines() {
    PackedRoutines p{};
    FillMain<FamilyBgrx32, LaneArith, Bulk>(p.Bgrx32, 2, 3);
    FillMain<FamilyRgbx32, LaneArith, Bulk>(p.Rgbx32, 2, 3);
    FillMain<FamilyBgra32, LaneArith, Bulk>(p.Bgra32, 2, 3);
    FillMain<FamilyRgba32, LaneArith, Bulk>(p.Rgba32, 2, 3);
    FillMain<FamilyBgr24, LaneArith, Bulk>(p.Bgr24, 2, 3);
    FillMain<FamilyRgb24, LaneArith, Bulk>(p.Rgb24, 2, 3);
    FillMain<FamilyPacked16, LaneArith, Bulk>(p.Packed16, 2, 3);
    FillMain<FamilyArgb4444, LaneArith, Bulk>(p.Argb4444, 2, 3);
    FillMain<FamilyArgb1555, LaneArith, Bulk>(p.Argb1555, 2, 3);
    FillYuvMain<FamilyYuy2, Bulk>(p.Yuy2, 3, 2);
    FillYuvMain<FamilyUyvy, Bulk>(p.Uyvy, 3, 2);
    return p;
}

extern const PackedRoutines LanePackedRoutines;
#if VELK_X86
extern const PackedRoutines Sse2PackedRoutines;
/* Needs a processor with AVX2. */
extern const PackedRoutines Avx2PackedRoutines;
#endif

} // namespace velk

#endif
