/* SSE2 bulk kernels of the packed routines: 16 pixels of both rows per step
 * in 16-bit lanes. Luma Y'' = ((y - 16)+ * 4 * 19077) >> 16 (uncapped above
 * 235); chroma contributions are the table values, computed exactly as
 * trunc(c * d / 32768) from the current coefficient order; sums clamp by
 * the +0x7f00 signed / -0x7f00 unsigned saturation pair. Loads and stores
 * never pass the run's own pixels. */
#ifndef VELK_CONVERT_PACKED_SSE2_H
#define VELK_CONVERT_PACKED_SSE2_H

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/colour_tables.h"
#include "convert/converter_table.h"
#include "convert/pixel_families.h"

namespace velk {
namespace sse2 {

// Splits one chroma coefficient for Contribution: low holds the lower 16 bits of |c|, high is an
// all-ones mask when |c| has bits above them, and neg is an all-ones mask for a negative c. The
// high mask stands for a single 65536, so |c| has to stay below 131072.
struct Coef {
    __m128i low, high, neg;
};

// For example, 66000 = 65536 + 464 gives low 464 with high set. The low half can exceed 32767, so
// it has to be multiplied as unsigned.
inline Coef MakeCoef(int32_t c) {
    uint32_t a = uint32_t(std::abs(c));
    return {_mm_set1_epi16(int16_t(a & 0xffff)), _mm_set1_epi16(int16_t((a >> 16) ? -1 : 0)),
            _mm_set1_epi16(int16_t(c < 0 ? -1 : 0))};
}

// Reads exactly 8 bytes and zeroes the upper half, so a chroma load stays within the eight samples
// that 16 pixels need.
inline __m128i Load8(const uint8_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
inline __m128i Load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Widens before subtracting, so byte 0 gives -128 and byte 255 gives 127 without wrapping.
inline __m128i ChromaDelta(const uint8_t *p) {
    return _mm_sub_epi16(_mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()), _mm_set1_epi16(128));
}

// Expects zero-extended bytes. Values below 16 saturate to 0, and the largest shifted value is 239
// * 4 = 956, so a signed multiply is enough. Luma 235 gives 254 and 255 gives 278, so results can
// pass 255 and still need a clamp.
inline __m128i PackedLumaVec(__m128i y16) {
    __m128i v = _mm_slli_epi16(_mm_subs_epu16(y16, _mm_set1_epi16(16)), 2);
    return _mm_mulhi_epi16(v, _mm_set1_epi16(19077));
}

// 300 + 0x7f00 saturates at 0x7fff and leaves 255; -20 + 0x7f00 falls below the bias and leaves 0.
// Inputs must not go below -0x7f00, or the first sum turns negative and the second step reads it
// as a large unsigned number.
inline __m128i ClampVec(__m128i v) {
    const __m128i bias = _mm_set1_epi16(0x7f00);
    return _mm_subs_epu16(_mm_adds_epi16(v, bias), bias);
}

/* Compacts four 32-bit pixels (top byte 0) into 12 bytes. */
inline void Store12(uint8_t *d, __m128i p) {
    // In each 64-bit half the second pixel moves down 8 bits over the first one's top byte, giving
    // six adjacent bytes. A nonzero top byte would be ORed into the neighbour's first component.
    const __m128i lo32 = _mm_set_epi32(0, -1, 0, -1);
    __m128i q = _mm_or_si128(_mm_and_si128(p, lo32), _mm_srli_epi64(_mm_andnot_si128(lo32, p), 8));
    // Closes the gap between the halves: bytes 8-13 move to 6-11, while the mask keeps bytes 0-5
    // from the unshifted value.
    const __m128i six = _mm_set_epi32(0, 0, 0x0000ffff, -1);
    __m128i r = _mm_or_si128(_mm_and_si128(q, six), _mm_andnot_si128(six, _mm_srli_si128(q, 2)));
    // Written as 8 + 4 bytes, because a 16-byte store would overwrite four bytes after the last
    // pixel.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), r);
    int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(r, 8));
    std::memcpy(d + 8, &tail, 4);
}

// Per component, the right shift drops the low bits the field has no room for and the left shift
// moves the rest into position. The counts sit in registers because the layout is known only at
// run time.
struct Shifts16 {
    __m128i bR, bL, gR, gL, rR, rL;
};

// A 5-bit field at position 11 gets counts 3 and 11, so 255 becomes 31 and then 0xf800. A field
// wider than 8 bits would wrap to a huge count and shift everything out.
inline Shifts16 CurrentShifts() {
    const Layout16 &l = CurrentLayout16;
    auto cnt = [](uint32_t v) { return _mm_cvtsi32_si128(int(v)); };
    return {cnt(8 - l.BlueWidth), cnt(l.BluePos),      cnt(8 - l.GreenWidth),
            cnt(l.GreenPos),      cnt(8 - l.RedWidth), cnt(l.RedPos)};
}

/* Vector constants of the current coefficient order and 16-bit layout. */
struct Constants {
    uint32_t generation = 0;
    Coef blue, greenA, greenB, red;
    Shifts16 shifts;
    __m128i greyScale, greyMax, greyMultiplier;
};

// Returns one shared cache, rebuilt in place when its generation differs from
// ColourTablesGeneration. Any change to the coefficients or the 16-bit layout therefore has to
// change that number too, or the kernels keep the old constants. The cache starts at generation 0,
// so a global value of 0 does not trigger the first build.
inline const Constants &CurrentConstants() {
    static Constants k;
    if (k.generation != ColourTablesGeneration) {
        const ChromaCoefficients &cc = CurrentCoefficients;
        k.blue = MakeCoef(cc.BlueFromA);
        k.greenA = MakeCoef(cc.GreenFromA);
        k.greenB = MakeCoef(cc.GreenFromB);
        k.red = MakeCoef(cc.RedFromB);
        k.shifts = CurrentShifts();
        const Layout16 &l = CurrentLayout16;
        k.greyScale = _mm_set1_epi16(int16_t(l.GreyScale));
        k.greyMax = _mm_set1_epi16(int16_t(l.GreyMax));
        k.greyMultiplier = _mm_set1_epi16(int16_t(l.GreyMultiplier));
        k.generation = ColourTablesGeneration;
    }
    return k;
}

// Takes alpha as zero-extended 16-bit lanes: 0x9c adds 0x9000 as a nibble and 0x8000 as a single
// bit. The single-bit case clears bit 15 of the pixel first; the nibble case ORs directly and so
// relies on the top four bits being clear.
template <class F>
inline __m128i Alpha16(__m128i px, __m128i a) {
    if constexpr (F::Alpha == AlphaKind::Nibble)
        return _mm_or_si128(px, _mm_slli_epi16(_mm_and_si128(a, _mm_set1_epi16(0xf0)), 8));
    if constexpr (F::Alpha == AlphaKind::Bit15)
        return _mm_or_si128(_mm_and_si128(px, _mm_set1_epi16(0x7fff)),
                            _mm_slli_epi16(_mm_and_si128(a, _mm_set1_epi16(0x80)), 8));
    return px;
}

// Stores eight pixels of 16 bits each. Unpacking a register with itself turns p0 p1 into p0 p0 p1
// p1, so Wide writes 32 bytes instead of 16.
template <bool Wide>
inline void Store16Pixels(uint8_t *d, __m128i px) {
    if constexpr (Wide) {
        Store(d, _mm_unpacklo_epi16(px, px));
        Store(d + 16, _mm_unpackhi_epi16(px, px));
    } else {
        Store(d, px);
    }
}

/* Four 32-bit pixels, once or each twice side by side. */
template <class F, bool Wide>
inline void Store4(uint8_t *d, __m128i p) {
    // Four pixels fill 16 bytes here and 12 in the 24-bit branch; Wide doubles either amount.
    if constexpr (F::Bpp == 4) {
        if constexpr (Wide) {
            Store(d, _mm_unpacklo_epi32(p, p));
            Store(d + 16, _mm_unpackhi_epi32(p, p));
        } else {
            Store(d, p);
        }
    } else {
        if constexpr (Wide) {
            Store12(d, _mm_unpacklo_epi32(p, p));
            Store12(d + 12, _mm_unpackhi_epi32(p, p));
        } else {
            Store12(d, p);
        }
    }
}

/* Stores 16 pixels from unclamped 16-bit sums (lo: pixels 0-7, hi: 8-15)
 * and 16 alpha bytes. 24/32-bit layouts clamp with the unsigned pack, which
 * saturates exactly like the +0x7f00/-0x7f00 pair for every reachable sum. */
template <class F, bool Wide>
[[gnu::always_inline]] inline void StoreRgb16(uint8_t *d, __m128i rLo, __m128i rHi, __m128i gLo,
                                              __m128i gHi, __m128i bLo, __m128i bHi, __m128i a8,
                                              const Constants &k) {
    // Destination bytes per source pixel. A wide 24-bit family has 6, so the four Store4 calls
    // below start at 0, 24, 48 and 72 and write 24 bytes each.
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    if constexpr (F::Bpp == 2) {
        const Shifts16 &s = k.shifts;
        const __m128i zero = _mm_setzero_si128();
        auto pack = [&](__m128i r, __m128i g, __m128i b, __m128i a) {
            // The clamp has to come before the shifts, since a negative sum or one above 255 would
            // spill bits into the neighbouring fields.
            r = ClampVec(r), g = ClampVec(g), b = ClampVec(b);
            __m128i px = _mm_or_si128(_mm_sll_epi16(_mm_srl_epi16(b, s.bR), s.bL),
                                      _mm_sll_epi16(_mm_srl_epi16(g, s.gR), s.gL));
            px = _mm_or_si128(px, _mm_sll_epi16(_mm_srl_epi16(r, s.rR), s.rL));
            return Alpha16<F>(px, a);
        };
        Store16Pixels<Wide>(d, pack(rLo, gLo, bLo, _mm_unpacklo_epi8(a8, zero)));
        Store16Pixels<Wide>(d + 8 * step, pack(rHi, gHi, bHi, _mm_unpackhi_epi8(a8, zero)));
    } else {
        __m128i r8 = _mm_packus_epi16(rLo, rHi), g8 = _mm_packus_epi16(gLo, gHi),
                b8 = _mm_packus_epi16(bLo, bHi);
        __m128i x8 = F::RedFirst ? r8 : b8, z8 = F::RedFirst ? b8 : r8;
        // Families without byte alpha get zero here, which the 24-bit ones depend on because
        // Store12 needs a clear top byte.
        __m128i w8 = F::Alpha == AlphaKind::Byte ? a8 : _mm_setzero_si128();
        // Two rounds of interleaving: bytes first form x g and z w pairs, then the pairs join as x
        // g z w. The low and high halves come out in pixel order, four pixels per store.
        __m128i xgLo = _mm_unpacklo_epi8(x8, g8), xgHi = _mm_unpackhi_epi8(x8, g8);
        __m128i zwLo = _mm_unpacklo_epi8(z8, w8), zwHi = _mm_unpackhi_epi8(z8, w8);
        Store4<F, Wide>(d, _mm_unpacklo_epi16(xgLo, zwLo));
        Store4<F, Wide>(d + 4 * step, _mm_unpackhi_epi16(xgLo, zwLo));
        Store4<F, Wide>(d + 8 * step, _mm_unpacklo_epi16(xgHi, zwHi));
        Store4<F, Wide>(d + 12 * step, _mm_unpackhi_epi16(xgHi, zwHi));
    }
}

// Converts 16 luma bytes without chroma. The 16-bit families scale luma straight to a grey level
// and multiply it into a whole pixel; the others go through StoreRgb16.
template <class F, bool Wide>
inline void StoreGrey16(uint8_t *d, __m128i y8, __m128i a8, const Constants &k) {
    constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
    const __m128i zero = _mm_setzero_si128();
    __m128i yLo = _mm_unpacklo_epi8(y8, zero), yHi = _mm_unpackhi_epi8(y8, zero);
    if constexpr (F::Bpp == 2) {
        auto grey = [&](__m128i y16, __m128i a) {
            // The multiply is signed, so GreyScale has to stay below 0x8000. Luma under 16 gives
            // level 0, and the minimum below caps bright input at GreyMax.
            __m128i v = _mm_mulhi_epi16(_mm_subs_epu16(y16, _mm_set1_epi16(16)), k.greyScale);
            v = _mm_min_epi16(v, k.greyMax);
            return Alpha16<F>(_mm_mullo_epi16(v, k.greyMultiplier), a);
        };
        Store16Pixels<Wide>(d, grey(yLo, _mm_unpacklo_epi8(a8, zero)));
        Store16Pixels<Wide>(d + 8 * step, grey(yHi, _mm_unpackhi_epi8(a8, zero)));
    } else {
        __m128i gLo = PackedLumaVec(yLo), gHi = PackedLumaVec(yHi);
        // The same luma serves as all three sums, and StoreRgb16 clamps what exceeds 255, such as
        // 278 for luma 255.
        StoreRgb16<F, Wide>(d, gLo, gHi, gLo, gHi, gLo, gHi, a8, k);
    }
}

/* Magnitude and sign of chroma deltas, shared by the two contributions of
 * one plane. */
struct Delta {
    // mag is 2|d|, from 0 to 256, and sign is all ones for a negative delta.
    __m128i mag, sign;
};
inline Delta DeltaOf(const uint8_t *p) {
    __m128i d = ChromaDelta(p);
    // XOR with an all-ones mask followed by subtracting it negates a lane, while a zero mask
    // leaves it alone: -128 becomes 128, then 256 after doubling.
    __m128i sign = _mm_srai_epi16(d, 15);
    return {_mm_slli_epi16(_mm_sub_epi16(_mm_xor_si128(d, sign), sign), 1), sign};
}
/* trunc(c * d / 32768) for d in -128..127: the magnitude is
 * floor(|c| * 2|d| / 65536), split as high*2|d| + mulhi(2|d|, low). */
inline __m128i Contribution(const Delta &d, const Coef &k) {
    // The mask adds 2|d| once for the 65536 part of |c|. With c = 66000 and d = -3 this is 6 + ((6
    // * 464) >> 16) = 6.
    __m128i m = _mm_add_epi16(_mm_mulhi_epu16(d.mag, k.low), _mm_and_si128(d.mag, k.high));
    __m128i sign = _mm_xor_si128(d.sign, k.neg);
    // Applying the sign after the floor rounds toward zero: c = -12800 with d = 5 gives 1.95,
    // floored to 1, then -1, where flooring the signed product would give -2.
    return _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
}

/* The row positions of one 16-pixel step. */
struct Rows {
    const uint8_t *chromaA, *chromaB, *luma0, *luma1, *alpha0, *alpha1;
    uint8_t *dst0, *dst1;
};

// Converts 16 pixels of two rows. The chroma contributions are computed once and added to the luma
// of both rows, since one sample of each plane covers a 2x2 block.
template <class F, bool Odd, bool Wide>
[[gnu::always_inline]] inline void ColourStep(const Rows &p, const Constants &k) {
    const __m128i zero = _mm_setzero_si128();
    __m128i bLo, bHi, gLo, gHi, rLo, rHi;
    {
        const Delta du = DeltaOf(p.chromaA), dv = DeltaOf(p.chromaB);
        __m128i cb0 = Contribution(du, k.blue);
        __m128i cg0 = _mm_add_epi16(Contribution(du, k.greenA), Contribution(dv, k.greenB));
        __m128i cr0 = Contribution(dv, k.red);
        // A run starting on an odd column takes its first pixel from the second half of a chroma
        // pair. Interleaving samples 0-7 with 1-8 gives c0 c1 c1 c2 c2 and so on, so each plane is
        // read nine samples deep.
        if constexpr (Odd) {
            const Delta du1 = DeltaOf(p.chromaA + 1), dv1 = DeltaOf(p.chromaB + 1);
            __m128i cb1 = Contribution(du1, k.blue);
            __m128i cg1 = _mm_add_epi16(Contribution(du1, k.greenA), Contribution(dv1, k.greenB));
            __m128i cr1 = Contribution(dv1, k.red);
            bLo = _mm_unpacklo_epi16(cb0, cb1), bHi = _mm_unpackhi_epi16(cb0, cb1);
            gLo = _mm_unpacklo_epi16(cg0, cg1), gHi = _mm_unpackhi_epi16(cg0, cg1);
            rLo = _mm_unpacklo_epi16(cr0, cr1), rHi = _mm_unpackhi_epi16(cr0, cr1);
        } else {
            bLo = _mm_unpacklo_epi16(cb0, cb0), bHi = _mm_unpackhi_epi16(cb0, cb0);
            gLo = _mm_unpacklo_epi16(cg0, cg0), gHi = _mm_unpackhi_epi16(cg0, cg0);
            rLo = _mm_unpacklo_epi16(cr0, cr0), rHi = _mm_unpackhi_epi16(cr0, cr0);
        }
    }
    for (int row = 0; row < 2; ++row) {
        __m128i y8 = Load16(row ? p.luma1 : p.luma0);
        __m128i yLo = PackedLumaVec(_mm_unpacklo_epi8(y8, zero));
        __m128i yHi = PackedLumaVec(_mm_unpackhi_epi8(y8, zero));
        // The alpha rows are not read for families without alpha.
        __m128i a8 = F::HasAlpha ? Load16(row ? p.alpha1 : p.alpha0) : zero;
        StoreRgb16<F, Wide>(row ? p.dst1 : p.dst0, _mm_add_epi16(yLo, rLo), _mm_add_epi16(yHi, rHi),
                            _mm_add_epi16(yLo, gLo), _mm_add_epi16(yHi, gHi),
                            _mm_add_epi16(yLo, bLo), _mm_add_epi16(yHi, bHi), a8, k);
    }
}

// i has to be even so that i / 2 lands on the matching chroma sample; step is destination bytes
// per source pixel.
inline Rows RowsAt(const ConvertCursor &c, uint32_t i, uint32_t step) {
    return {c.ChromaA + i / 2, c.ChromaB + i / 2, c.Luma0 + i,       c.Luma1 + i,
            c.Alpha0 + i,      c.Alpha1 + i,      c.Dst0 + i * step, c.Dst1 + i * step};
}

/* Walks the row pairs of a changed block: step(rows) converts one pair's run
 * of n pixels, then the rows move on as a changed-blocks copy moves them. */
template <class StepFn>
inline void ForBlockRows(const ConvertCursor &c, uint32_t n, uint32_t dstStep, const BlockSteps &s,
                         StepFn step) {
    Rows r{c.ChromaA, c.ChromaB, c.Luma0, c.Luma1, c.Alpha0, c.Alpha1, c.Dst0, c.Dst1};
    for (uint32_t pair = 0; pair < s.Pairs; ++pair) {
        step(r);
        r.luma0 += 2 * s.LumaPitch, r.luma1 += 2 * s.LumaPitch;
        r.alpha0 += 2 * s.LumaPitch, r.alpha1 += 2 * s.LumaPitch;
        r.chromaA += s.ChromaPitch, r.chromaB += s.ChromaPitch;
        // RowSkip counts from the end of the pair's lower row, so the new upper row derives from
        // the old dst1, and dst1 must be set after dst0.
        r.dst0 = r.dst1 + ptrdiff_t(n) * dstStep + s.RowSkip;
        r.dst1 = r.dst0 + s.Pitch;
    }
}

// Stateless kernels in the form the Bulk parameter of MakePackedRoutines takes. They leave the
// cursor unchanged, so advancing it is up to the caller.
struct Bulk {
    template <class F, bool Odd, bool Wide>
    static uint32_t Colour(const ConvertCursor &c, uint32_t n) {
        constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
        const Constants &k = CurrentConstants();
        uint32_t i = 0;
        // Stops at the last full 16 pixels and returns the count done: n = 40 converts 32 and
        // leaves 8 to the caller.
        for (; i + 16 <= n; i += 16) ColourStep<F, Odd, Wide>(RowsAt(c, i, step), k);
        return i;
    }

    template <class F, bool Odd, bool Wide>
    static bool ColourBlock(const ConvertCursor &c, uint32_t n, const BlockSteps &s) {
        // Refuses before writing anything, so on false the caller still has the whole block to
        // convert. On true every row pair is done.
        if (n % 16) return false;
        constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
        const Constants &k = CurrentConstants();
        ForBlockRows(c, n, step, s, [&](const Rows &r) {
            for (uint32_t i = 0; i < n; i += 16)
                ColourStep<F, Odd, Wide>({r.chromaA + i / 2, r.chromaB + i / 2, r.luma0 + i,
                                          r.luma1 + i, r.alpha0 + i, r.alpha1 + i,
                                          r.dst0 + i * step, r.dst1 + i * step},
                                         k);
        });
        return true;
    }

    // Same contract as Colour, but no chroma is read, so odd and even columns need no separate
    // versions.
    template <class F, bool Wide>
    static uint32_t Grey(const ConvertCursor &c, uint32_t n) {
        constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
        const Constants &k = CurrentConstants();
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            for (int row = 0; row < 2; ++row) {
                __m128i y8 = Load16((row ? c.Luma1 : c.Luma0) + i);
                __m128i a8 =
                    F::HasAlpha ? Load16((row ? c.Alpha1 : c.Alpha0) + i) : _mm_setzero_si128();
                StoreGrey16<F, Wide>((row ? c.Dst1 : c.Dst0) + i * step, y8, a8, k);
            }
        }
        return i;
    }

    // Luma is copied unscaled; G replaces both chroma planes with the neutral value 0x80. The
    // return value counts finished pixels as in Colour.
    template <class F, bool Wide, bool G>
    static uint32_t Yuv(const ConvertCursor &c, uint32_t n) {
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m128i uv = G ? _mm_set1_epi8(char(0x80))
                           : _mm_unpacklo_epi8(Load8(c.ChromaA + i / 2), Load8(c.ChromaB + i / 2));
            for (int row = 0; row < 2; ++row) {
                __m128i y = Load16((row ? c.Luma1 : c.Luma0) + i);
                uint8_t *d = (row ? c.Dst1 : c.Dst0) + i * (Wide ? 4 : 2);
                if constexpr (Wide) {
                    // Doubling both the luma bytes and the u v pairs before interleaving yields y0
                    // u0 y0 v0, y1 u0 y1 v0, so each output pair stays complete. Sixteen source
                    // pixels fill 64 bytes.
                    __m128i yyLo = _mm_unpacklo_epi8(y, y), yyHi = _mm_unpackhi_epi8(y, y);
                    __m128i uvLo = _mm_unpacklo_epi16(uv, uv), uvHi = _mm_unpackhi_epi16(uv, uv);
                    __m128i parts[4] = {
                        F::Uyvy ? _mm_unpacklo_epi8(uvLo, yyLo) : _mm_unpacklo_epi8(yyLo, uvLo),
                        F::Uyvy ? _mm_unpackhi_epi8(uvLo, yyLo) : _mm_unpackhi_epi8(yyLo, uvLo),
                        F::Uyvy ? _mm_unpacklo_epi8(uvHi, yyHi) : _mm_unpacklo_epi8(yyHi, uvHi),
                        F::Uyvy ? _mm_unpackhi_epi8(uvHi, yyHi) : _mm_unpackhi_epi8(yyHi, uvHi)};
                    for (int k = 0; k < 4; ++k) Store(d + 16 * k, parts[k]);
                } else {
                    Store(d, F::Uyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv));
                    Store(d + 16, F::Uyvy ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv));
                }
            }
        }
        return i;
    }
};

} // namespace sse2
} // namespace velk

#endif
