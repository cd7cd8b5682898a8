/* Routine templates of every family: main runs (pairs of rows, groups of 4
 * pixels) in table or packed arithmetic, and the scalar edge routines
 * (SingleRow, ShortRun) in 1:1, doubled-column and doubled-row forms. */
#ifndef VELK_CONVERT_ROUTINES_H
#define VELK_CONVERT_ROUTINES_H

#include "convert/converter_table.h"
#include "convert/pixel_families.h"

namespace velk {

/* One colour pixel of both rows from a chroma sample's contributions. */
template <class F, class A, bool Wide>
[[gnu::always_inline]] inline void ColourPair(uint8_t *d0, uint8_t *d1, uint32_t y0, uint32_t y1,
                                              uint32_t a0, uint32_t a1, int32_t blue, int32_t green,
                                              int32_t red) {
    // Both rows share the three chroma offsets and differ only in luma and alpha, so a row costs
    // one luma lookup and three clamps.
    for (int row = 0; row < 2; ++row) {
        const int32_t l = A::Luma(row ? y1 : y0);
        // The offsets are signed and can push a channel out of range, so clamping has to follow
        // the addition.
        const uint32_t r = A::Clamp(l + red), g = A::Clamp(l + green), b = A::Clamp(l + blue);
        uint8_t *d = row ? d1 : d0;
        const uint32_t a = row ? a1 : a0;
        StoreColour<F>(d, r, g, b, a);
        if constexpr (Wide) StoreColour<F>(d + F::Bpp, r, g, b, a);
    }
}

/* Both rows of a main run, no cursor movement; Odd runs start on an odd
 * column, whose first pixel shares the chroma sample to its left. Each
 * sample's contributions are looked up once for its (up to) four pixels. */
template <class F, class A, bool Odd, bool Wide>
inline void ColourRows(uint8_t *d0, uint8_t *d1, const uint8_t *l0, const uint8_t *l1,
                       const uint8_t *a0, const uint8_t *a1, const uint8_t *ca, const uint8_t *cb,
                       uint32_t n) {
    // Indexes count source pixels while step counts output bytes, so a Wide run moves two output
    // pixels for each source pixel.
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    auto pixels = [&](uint32_t first, uint32_t count, uint32_t sample) {
        const uint32_t u = ca[sample], v = cb[sample];
        const int32_t blue = A::BlueA(u), green = A::GreenA(u) + A::GreenB(v), red = A::RedB(v);
        for (uint32_t i = first; i < first + count; ++i)
            ColourPair<F, A, Wide>(d0 + i * step, d1 + i * step, l0[i], l1[i],
                                   F::HasAlpha ? a0[i] : 0, F::HasAlpha ? a1[i] : 0, blue, green,
                                   red);
    };
    // A bulk kernel may have converted the whole run. Without this return the Odd branch would
    // still write pixel 0 and read a chroma sample.
    if (n == 0) return;
    if constexpr (Odd) {
        // With n = 4, pixel 0 takes sample 0, pixels 1 and 2 take sample 1, and pixel 3 takes
        // sample 2. The cursor then moves on by n / 2 = 2 samples, so the next run's first pixel
        // reads sample 2 again and completes that pair.
        pixels(0, 1, 0);
        uint32_t i = 1;
        for (; i + 1 < n; i += 2) pixels(i, 2, (i + 1) / 2);
        if (i < n) pixels(i, 1, (i + 1) / 2);
    } else {
        uint32_t i = 0;
        for (; i + 1 < n; i += 2) pixels(i, 2, i / 2);
        if (i < n) pixels(i, 1, i / 2);
    }
}

// Takes no chroma pointers, since the output depends on luma and alpha alone. The alpha rows are
// read only when the family has alpha.
template <class F, class A, bool Wide>
inline void GreyRows(uint8_t *d0, uint8_t *d1, const uint8_t *l0, const uint8_t *l1,
                     const uint8_t *a0, const uint8_t *a1, uint32_t n) {
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    for (uint32_t i = 0; i < n; ++i) {
        GreyPixel<F, A, Wide>(d0 + i * step, l0[i], F::HasAlpha ? a0[i] : 0);
        GreyPixel<F, A, Wide>(d1 + i * step, l1[i], F::HasAlpha ? a1[i] : 0);
    }
}

/* YUV pairs: 1:1 takes two pixels per pair; Wide makes each pixel a pair. */
template <class F, bool Wide, bool Grey>
inline void YuvRow(uint8_t *d, const uint8_t *l, const uint8_t *ca, const uint8_t *cb, uint32_t n) {
    // Wide emits one 4-byte pair per source pixel with its luma in both halves, and two
    // neighbouring source pixels share a chroma sample through i >> 1. Otherwise one pair holds
    // two source pixels, and an odd last pixel would be dropped by n / 2.
    if constexpr (Wide) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t u = Grey ? 0x80 : ca[i >> 1], v = Grey ? 0x80 : cb[i >> 1];
            StorePair<F>(d + 4 * i, l[i], u, l[i], v);
        }
    } else {
        for (uint32_t p = 0; p < n / 2; ++p) {
            uint32_t u = Grey ? 0x80 : ca[p], v = Grey ? 0x80 : cb[p];
            StorePair<F>(d + 4 * p, l[2 * p], u, l[2 * p + 1], v);
        }
    }
}

// Moves both rows of the cursor past n source pixels. The luma and alpha pointers count in source
// pixels, while the caller supplies the output distance because it depends on pixel size and
// doubling. Callers pass moveChroma as false when chroma is unused or has already been stepped.
[[gnu::always_inline]] inline void AdvanceMain(ConvertCursor &c, uint32_t n, uint32_t dstBytes,
                                               bool moveChroma) {
    c.Dst0 += dstBytes;
    c.Dst1 += dstBytes;
    c.Luma0 += n;
    c.Luma1 += n;
    c.Alpha0 += n;
    c.Alpha1 += n;
    if (moveChroma) {
        c.ChromaA += n / 2;
        c.ChromaB += n / 2;
    }
}

/* Bulk kernels convert a prefix of the run (a multiple of their vector width)
 * and return its length; the generic lane loop finishes the rest. */
struct NoBulk {
    // A result of 0 hands the whole run to the lane loop, so this type is a complete Bulk argument
    // for a family without vector code.
    template <class F, bool Odd, bool Wide>
    static uint32_t Colour(const ConvertCursor &, uint32_t) {
        return 0;
    }
    // False sends the block to the loop that does one main run per row pair.
    template <class F, bool Odd, bool Wide>
    static bool ColourBlock(const ConvertCursor &, uint32_t, const BlockSteps &) {
        return false;
    }
    template <class F, bool Wide>
    static uint32_t Grey(const ConvertCursor &, uint32_t) {
        return 0;
    }
    template <class F, bool Wide, bool G>
    static uint32_t Yuv(const ConvertCursor &, uint32_t) {
        return 0;
    }
};

template <class F, class A, class Bulk, bool Odd, bool Wide>
void PairRunColour(ConvertCursor &c, uint32_t groups) {
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    const uint32_t n = 4 * groups;
    // The kernel leaves the cursor where it is, so the remainder is addressed by offsets from
    // done. That count must be even: done / 2 then lands on the right sample, and an Odd run
    // resumes with the same pairing.
    uint32_t done = Bulk::template Colour<F, Odd, Wide>(c, n);
    ColourRows<F, A, Odd, Wide>(c.Dst0 + done * step, c.Dst1 + done * step, c.Luma0 + done,
                                c.Luma1 + done, c.Alpha0 + done, c.Alpha1 + done,
                                c.ChromaA + done / 2, c.ChromaB + done / 2, n - done);
    AdvanceMain(c, n, n * step, true);
}

/* Row pairs of a changed block: the bulk kernel walks them all when it
 * covers whole runs, else one main run per pair. */
template <class F, class A, class Bulk, bool Odd, bool Wide>
void PairRunColourBlock(ConvertCursor &c, uint32_t groups, const BlockSteps &s) {
    const uint32_t n = 4 * groups;
    // On this return the cursor has not been moved here, whereas the loop below leaves it at the
    // next row pair. Callers cannot count on one final position.
    if (Bulk::template ColourBlock<F, Odd, Wide>(c, n, s)) return;
    const uint8_t *chromaA = c.ChromaA, *chromaB = c.ChromaB;
    for (uint32_t pair = 0; pair < s.Pairs; ++pair) {
        PairRunColour<F, A, Bulk, Odd, Wide>(c, groups);
        // The run has already moved each pointer by n, so two pitches less n lead to the same
        // column two rows down. Alpha steps by the luma pitch and therefore has to be laid out
        // like luma.
        c.Luma0 += 2 * s.LumaPitch - ptrdiff_t(n), c.Luma1 += 2 * s.LumaPitch - ptrdiff_t(n);
        c.Alpha0 += 2 * s.LumaPitch - ptrdiff_t(n), c.Alpha1 += 2 * s.LumaPitch - ptrdiff_t(n);
        // Chroma is recomputed from the saved start, with one chroma row for each pair of luma
        // rows.
        c.ChromaA = chromaA + (pair + 1) * s.ChromaPitch,
        c.ChromaB = chromaB + (pair + 1) * s.ChromaPitch;
        // Dst1 stands just past the lower row's last written pixel. RowSkip carries it to the
        // start of the next pair, and the order matters because the new Dst1 is derived from the
        // new Dst0.
        c.Dst0 = c.Dst1 + s.RowSkip;
        c.Dst1 = c.Dst0 + s.Pitch;
    }
}

// Same split between kernel and lane loop as the colour run, but the chroma pointers stay where
// they were.
template <class F, class A, class Bulk, bool Wide>
void PairRunGrey(ConvertCursor &c, uint32_t groups) {
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    const uint32_t n = 4 * groups;
    uint32_t done = Bulk::template Grey<F, Wide>(c, n);
    GreyRows<F, A, Wide>(c.Dst0 + done * step, c.Dst1 + done * step, c.Luma0 + done, c.Luma1 + done,
                         c.Alpha0 + done, c.Alpha1 + done, n - done);
    AdvanceMain(c, n, n * step, false);
}

template <class F, class Bulk, bool Wide, bool Grey>
void PairRunYuv(ConvertCursor &c, uint32_t groups) {
    constexpr uint32_t step = 2 * (Wide ? 2 : 1);
    const uint32_t n = 4 * groups;
    // One kernel call answers for both rows, so it must have converted the same prefix in each.
    // Both YuvRow calls resume at done and read the same chroma row.
    uint32_t done = Bulk::template Yuv<F, Wide, Grey>(c, n);
    YuvRow<F, Wide, Grey>(c.Dst0 + done * step, c.Luma0 + done, c.ChromaA + done / 2,
                          c.ChromaB + done / 2, n - done);
    YuvRow<F, Wide, Grey>(c.Dst1 + done * step, c.Luma1 + done, c.ChromaA + done / 2,
                          c.ChromaB + done / 2, n - done);
    AdvanceMain(c, n, n * step, !Grey);
}

/* Edge routines (table arithmetic only). Twice: also one Pitch below. */
template <class F, bool Grey, bool Wide>
inline void EdgePixel(uint8_t *d, uint32_t y, const ConvertCursor &c, uint32_t a) {
    // Grey output compiles without the chroma reads, so the chroma pointers are not dereferenced
    // there.
    if constexpr (Grey)
        GreyPixel<F, TableArith, Wide>(d, y, a);
    else
        ColourPixel<F, TableArith, Wide>(d, y, *c.ChromaA, *c.ChromaB, a);
}

// Converts one source row and moves only the first row's pointers and the chroma. Dst1, Luma1 and
// Alpha1 stay put.
template <class F, bool Grey, bool Wide, bool Twice>
void SingleRowRgb(ConvertCursor &c, uint32_t x, uint32_t n) {
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = F::HasAlpha ? c.Alpha0[i] : 0;
        EdgePixel<F, Grey, Wide>(c.Dst0 + i * step, c.Luma0[i], c, a);
        if constexpr (Twice)
            EdgePixel<F, Grey, Wide>(c.Dst0 + c.Pitch + i * step, c.Luma0[i], c, a);
        // A sample covers an even column and the odd one after it, so the step comes after the odd
        // column. For x = 3 and n = 3, it happens after columns 3 and 5.
        if ((x + i) & 1) ++c.ChromaA, ++c.ChromaB;
    }
    c.Dst0 += n * step;
    c.Luma0 += n;
    c.Alpha0 += n;
}

template <class F, bool Grey, bool Wide, bool Twice>
uint32_t ShortRunRgb(ConvertCursor &c, uint32_t n, uint32_t x) {
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a0 = F::HasAlpha ? c.Alpha0[i] : 0, a1 = F::HasAlpha ? c.Alpha1[i] : 0;
        EdgePixel<F, Grey, Wide>(c.Dst0 + i * step, c.Luma0[i], c, a0);
        EdgePixel<F, Grey, Wide>(c.Dst1 + i * step, c.Luma1[i], c, a1);
        // Each row is repeated one Pitch lower, so Dst1 must not be Dst0 + Pitch, or the first
        // row's copy would overwrite the second row.
        if constexpr (Twice) {
            EdgePixel<F, Grey, Wide>(c.Dst0 + c.Pitch + i * step, c.Luma0[i], c, a0);
            EdgePixel<F, Grey, Wide>(c.Dst1 + c.Pitch + i * step, c.Luma1[i], c, a1);
        }
        if ((x + i) & 1) ++c.ChromaA, ++c.ChromaB;
    }
    // Chroma was already stepped inside the loop, hence false. The result is the column after the
    // run, ready as x for the next piece.
    AdvanceMain(c, n, n * step, false);
    return x + n;
}

/* YUV edges work in whole source pairs from an even column; an odd last
 * pixel is left unwritten (also when doubled columns make each pixel a pair). */
template <class F, bool Grey, bool Wide, bool Twice>
inline void YuvEdgeRow(uint8_t *d, const uint8_t *l, ptrdiff_t pitch, const uint8_t *ca,
                       const uint8_t *cb, uint32_t x, uint32_t n) {
    // A local index leaves the caller's pointers alone, so both rows of a short run can start from
    // the same sample.
    uint32_t chroma = 0;
    if constexpr (Wide) {
        for (uint32_t i = 0; i < (n & ~1u); ++i) {
            uint32_t u = Grey ? 0x80 : ca[chroma], v = Grey ? 0x80 : cb[chroma];
            StorePair<F>(d + 4 * i, l[i], u, l[i], v);
            if constexpr (Twice) StorePair<F>(d + pitch + 4 * i, l[i], u, l[i], v);
            if ((x + i) & 1) ++chroma;
        }
    } else {
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            uint32_t u = Grey ? 0x80 : ca[chroma], v = Grey ? 0x80 : cb[chroma];
            StorePair<F>(d + 2 * i, l[i], u, l[i + 1], v);
            if constexpr (Twice) StorePair<F>(d + pitch + 2 * i, l[i], u, l[i + 1], v);
            // Of two neighbouring columns exactly one is odd, so this adds 1 for each pair.
            chroma += ((x + i) & 1) + ((x + i + 1) & 1);
        }
    }
}

// Counts the odd columns in x to x + n - 1, which is how many chroma samples the run finishes. For
// x = 3 and n = 3 it gives 6 / 2 - 3 / 2 = 2, matching the per-pixel stepping of the RGB routines.
inline uint32_t OddColumns(uint32_t x, uint32_t n) {
    return (x + n) / 2 - x / 2;
}

// The cursor moves by the full n even when an odd last pixel was not written, so later pieces stay
// aligned with their columns.
template <class F, bool Grey, bool Wide, bool Twice>
void SingleRowYuv(ConvertCursor &c, uint32_t x, uint32_t n) {
    constexpr uint32_t step = 2 * (Wide ? 2 : 1);
    YuvEdgeRow<F, Grey, Wide, Twice>(c.Dst0, c.Luma0, c.Pitch, c.ChromaA, c.ChromaB, x, n);
    uint32_t odd = OddColumns(x, n);
    c.ChromaA += odd;
    c.ChromaB += odd;
    c.Dst0 += n * step;
    c.Luma0 += n;
    c.Alpha0 += n;
}

// Chroma moves only after both rows are done, because they read the same samples.
template <class F, bool Grey, bool Wide, bool Twice>
uint32_t ShortRunYuv(ConvertCursor &c, uint32_t n, uint32_t x) {
    constexpr uint32_t step = 2 * (Wide ? 2 : 1);
    YuvEdgeRow<F, Grey, Wide, Twice>(c.Dst0, c.Luma0, c.Pitch, c.ChromaA, c.ChromaB, x, n);
    YuvEdgeRow<F, Grey, Wide, Twice>(c.Dst1, c.Luma1, c.Pitch, c.ChromaA, c.ChromaB, x, n);
    uint32_t odd = OddColumns(x, n);
    c.ChromaA += odd;
    c.ChromaB += odd;
    AdvanceMain(c, n, n * step, false);
    return x + n;
}

} // namespace velk

#endif
