/* AVX2 bulk kernels of the packed routines: 32 pixels of both rows per step,
 * same lane arithmetic as the SSE2 kernels (which finish the last 16-pixel
 * step and store the layouts other than 1:1 32-bit). Used where the
 * processor mask has AVX2. */
#include "base/cpu.h"

#if VELK_X86

#include <immintrin.h>

#include <cstring>

#include "convert/converter_table.h"
#include "convert/packed_routines.h"
#include "convert/packed_sse2.h"
#include "convert/routines.h"

namespace velk {
namespace {

// Converts planar luma, chroma and optional alpha into RGB or packed YUV, two destination rows at
// a time because both share one chroma row. Colour steps turn chroma samples into signed 16-bit
// contributions, spread them over the pixels, add scaled luma and leave the clamping to the store
// step. Avx2Bulk picks the kernel by layout and run length and passes what does not fit to
// sse2::Bulk. Coefficient vectors live in function-local caches, refilled when
// ColourTablesGeneration differs from their stamp. MakePackedRoutines turns the struct into the
// routine table at the end.
struct Coef256 {
    __m256i low, high, neg;
};

struct Constants256 {
    // Stamp of the colour tables these vectors were widened from; Current256 compares it on each
    // call.
    uint32_t generation = 0;
    Coef256 blue, greenA, greenB, red;
};

// Repeats each 128-bit vector in both lanes, since the 256-bit multiplies and logic then see the
// same coefficient at every position.
VELK_AVX2 inline Coef256 Widen(const sse2::Coef &k) {
    return {_mm256_broadcastsi128_si256(k.low), _mm256_broadcastsi128_si256(k.high),
            _mm256_broadcastsi128_si256(k.neg)};
}

// Returns a reference to the shared cache, refreshed first if the colour tables have changed.
// Kernels fetch it once per run and pass it down, so the generation test stays out of the pixel
// loops.
VELK_AVX2 inline const Constants256 &Current256() {
    static Constants256 k;
    if (k.generation != ColourTablesGeneration) {
        const sse2::Constants &s = sse2::CurrentConstants();
        k.blue = Widen(s.blue), k.greenA = Widen(s.greenA), k.greenB = Widen(s.greenB),
        k.red = Widen(s.red);
        k.generation = ColourTablesGeneration;
    }
    return k;
}

// mag holds twice the absolute delta, 0 to 256; sign is 0 for a positive or zero delta and all
// ones for a negative one.
struct Delta256 {
    __m256i mag, sign;
};

/* 16 chroma samples as deltas from 128. */
VELK_AVX2_INLINE Delta256 DeltaOf(const uint8_t *p) {
    __m256i d = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm256_set1_epi16(128));
    __m256i sign = _mm256_srai_epi16(d, 15);
    // Xor and subtract with the sign mask give the absolute value. Doubling it lets the high-half
    // multiply, which divides by 65536, act as a division by 32768. Sample 100 gives delta -28,
    // sign all ones and magnitude 56.
    return {_mm256_slli_epi16(_mm256_sub_epi16(_mm256_xor_si256(d, sign), sign), 1), sign};
}

// Multiplies magnitudes and applies the sign last. A 16-bit lane cannot hold a coefficient of
// 65536 or more, so that part is added as the magnitude itself where k.high is set. Coefficient
// 66000 with delta 100: 200 * 464 / 65536 gives 1, plus 200 makes 201.
VELK_AVX2_INLINE __m256i Contribution(const Delta256 &d, const Coef256 &k) {
    __m256i m = _mm256_add_epi16(_mm256_mulhi_epu16(d.mag, k.low), _mm256_and_si256(d.mag, k.high));
    // Combines the two signs, so a negative coefficient with a negative delta gives a positive
    // result.
    __m256i sign = _mm256_xor_si256(d.sign, k.neg);
    // Negating after the multiply has dropped its fraction rounds both signs toward zero.
    return _mm256_sub_epi16(_mm256_xor_si256(m, sign), sign);
}

VELK_AVX2 inline __m128i lo(__m256i v) {
    return _mm256_castsi256_si128(v);
}
VELK_AVX2 inline __m128i hi(__m256i v) {
    return _mm256_extracti128_si256(v, 1);
}

// Scales luma by 4 * 19077 / 65536, about 1.164, after removing the offset of 16. Luma 235 becomes
// 219 * 4 = 876 and then 254; luma 255 becomes 278, which is left for the store step to clamp.
VELK_AVX2_INLINE __m256i Luma16(__m128i y8) {
    // The saturating subtraction holds luma below 16 at 0; a plain one would wrap or go negative.
    __m256i v =
        _mm256_slli_epi16(_mm256_subs_epu16(_mm256_cvtepu8_epi16(y8), _mm256_set1_epi16(16)), 2);
    return _mm256_mulhi_epi16(v, _mm256_set1_epi16(19077));
}

/* Per-pixel lanes for pixels 0-15 and 16-31 from the contributions of the
 * samples each pixel uses: (c0, c0) for even runs, (c0, c1) for odd ones. */
VELK_AVX2_INLINE void Spread(__m256i first, __m256i second, __m256i &p0, __m256i &p1) {
    // Unpacking works inside each 128-bit lane, so lo holds samples 0-3 and 8-11 and hi holds 4-7
    // and 12-15. The two permutes join the low lanes for pixels 0-15 and the high lanes for 16-31.
    __m256i lo = _mm256_unpacklo_epi16(first, second), hi = _mm256_unpackhi_epi16(first, second);
    p0 = _mm256_permute2x128_si256(lo, hi, 0x20);
    p1 = _mm256_permute2x128_si256(lo, hi, 0x31);
}

/* 32 pixels of a 1:1 32-bit layout from unclamped sums (0: pixels 0-15,
 * 1: 16-31); the unsigned pack clamps. */
template <class F>
VELK_AVX2_INLINE void Store32Bit(uint8_t *d, __m256i r0, __m256i r1, __m256i g0, __m256i g1,
                                 __m256i b0, __m256i b1, __m256i a) {
    /* Packing interleaves 8-pixel quarters as 0, 2 | 1, 3 per lane. */
    __m256i r8 = _mm256_packus_epi16(r0, r1), g8 = _mm256_packus_epi16(g0, g1),
            b8 = _mm256_packus_epi16(b0, b1);
    // x8 is the first byte of each pixel and z8 the third; green is second in both orders. The
    // choice is fixed per family at compile time.
    __m256i x8 = F::RedFirst ? r8 : b8, z8 = F::RedFirst ? b8 : r8;
    // Alpha arrives in plain pixel order, while the packed colours have their 8-pixel quarters as
    // 0, 2, 1, 3. Selector 0xD8 puts alpha in that same order; without it the middle quarters
    // would get each other's alpha. Layouts without byte alpha get 0 here.
    __m256i w8 =
        F::Alpha == AlphaKind::Byte ? _mm256_permute4x64_epi64(a, 0xD8) : _mm256_setzero_si256();
    __m256i xgLo = _mm256_unpacklo_epi8(x8, g8), xgHi = _mm256_unpackhi_epi8(x8, g8);
    __m256i zwLo = _mm256_unpacklo_epi8(z8, w8), zwHi = _mm256_unpackhi_epi8(z8, w8);
    // After the interleaves p0 holds pixels 0-3 and 8-11, p1 holds 4-7 and 12-15, and p2 and p3
    // hold the same pattern 16 pixels further on. Pairing equal lanes below restores the order.
    __m256i p0 = _mm256_unpacklo_epi16(xgLo, zwLo), p1 = _mm256_unpackhi_epi16(xgLo, zwLo);
    __m256i p2 = _mm256_unpacklo_epi16(xgHi, zwHi), p3 = _mm256_unpackhi_epi16(xgHi, zwHi);
    auto *out = reinterpret_cast<__m256i *>(d);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

/* The same for 1:1 24-bit layouts: each 8-pixel store is compacted to 24
 * bytes; a 16-byte store's 4 spare bytes are rewritten by the next store,
 * and the last one writes exactly 12. */
template <class F>
VELK_AVX2_INLINE void Store24Bit(uint8_t *d, __m256i r0, __m256i r1, __m256i g0, __m256i g1,
                                 __m256i b0, __m256i b1) {
    __m256i r8 = _mm256_packus_epi16(r0, r1), g8 = _mm256_packus_epi16(g0, g1),
            b8 = _mm256_packus_epi16(b0, b1);
    __m256i x8 = F::RedFirst ? r8 : b8, z8 = F::RedFirst ? b8 : r8;
    const __m256i zero = _mm256_setzero_si256();
    __m256i xgLo = _mm256_unpacklo_epi8(x8, g8), xgHi = _mm256_unpackhi_epi8(x8, g8);
    __m256i zwLo = _mm256_unpacklo_epi8(z8, zero), zwHi = _mm256_unpackhi_epi8(z8, zero);
    __m256i p0 = _mm256_unpacklo_epi16(xgLo, zwLo), p1 = _mm256_unpackhi_epi16(xgLo, zwLo);
    __m256i p2 = _mm256_unpacklo_epi16(xgHi, zwHi), p3 = _mm256_unpackhi_epi16(xgHi, zwHi);
    // Drops the fourth byte of every pixel, so each lane has 12 useful bytes followed by 4 zeros.
    // The shuffle cannot cross lanes, which is why the halves are stored separately.
    const __m256i compact =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i eight[4] = {
        _mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p0, p1, 0x31),
        _mm256_permute2x128_si256(p2, p3, 0x20), _mm256_permute2x128_si256(p2, p3, 0x31)};
    // Must run upward: each 16-byte store spills 4 bytes into the place of the next one, which
    // then overwrites them. For k = 0 the stores begin at bytes 0 and 12 and the next at 24.
    for (int k = 0; k < 4; ++k) {
        __m256i c = _mm256_shuffle_epi8(eight[k], compact);
        __m128i first = _mm256_castsi256_si128(c), second = _mm256_extracti128_si256(c, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 24 * k), first);
        if (k < 3) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 24 * k + 12), second);
        } else {
            // A full store here would end at byte 100, past the 96 bytes of 32 pixels. Eight bytes
            // go to 84-91 and the last four to 92-95.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 84), second);
            int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(second, 8));
            std::memcpy(d + 92, &tail, 4);
        }
    }
}

// Picks the store by layout at compile time. The sums may still be negative or above 255, as
// clamping belongs to the store.
template <class F, bool Wide>
VELK_AVX2_INLINE void StoreSums(uint8_t *d, __m256i r0, __m256i r1, __m256i g0, __m256i g1,
                                __m256i b0, __m256i b1, __m256i a, const sse2::Constants &k) {
    if constexpr (F::Bpp == 4 && !Wide) {
        Store32Bit<F>(d, r0, r1, g0, g1, b0, b1, a);
    } else if constexpr (F::Bpp == 3 && !Wide) {
        Store24Bit<F>(d, r0, r1, g0, g1, b0, b1);
    } else {
        // Output bytes per source pixel. A 2-byte layout with doubled columns has step 4, so the
        // second 16 pixels start 64 bytes in.
        constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
        // The SSE2 store takes 16 pixels as two 8-lane halves, so each 256-bit sum is split, with
        // the matching half of alpha.
        sse2::StoreRgb16<F, Wide>(d, lo(r0), hi(r0), lo(g0), hi(g0), lo(b0), hi(b0), lo(a), k);
        sse2::StoreRgb16<F, Wide>(d + 16 * step, lo(r1), hi(r1), lo(g1), hi(g1), lo(b1), hi(b1),
                                  hi(a), k);
    }
}

// Returns a copy moved right by the given number of pixels, leaving the caller's cursor alone.
// Chroma moves half as far because one sample serves two pixels, so pixels must be even; the
// callers pass multiples of 32.
ConvertCursor Advanced(const ConvertCursor &c, uint32_t pixels, uint32_t step) {
    ConvertCursor r = c;
    r.Dst0 += pixels * step, r.Dst1 += pixels * step;
    r.Luma0 += pixels, r.Luma1 += pixels;
    r.Alpha0 += pixels, r.Alpha1 += pixels;
    r.ChromaA += pixels / 2, r.ChromaB += pixels / 2;
    return r;
}

template <class F, bool Odd, bool Wide>
VELK_AVX2_INLINE void ColourStep32(const sse2::Rows &p, const Constants256 &k,
                                   const sse2::Constants &k128) {
    __m256i b0, b1, g0, g1, r0, r1;
    {
        // 32 pixels need 16 samples of each chroma plane. The contributions are worked out once
        // and serve both rows.
        const Delta256 du = DeltaOf(p.chromaA), dv = DeltaOf(p.chromaB);
        __m256i cb = Contribution(du, k.blue);
        __m256i cg = _mm256_add_epi16(Contribution(du, k.greenA), Contribution(dv, k.greenB));
        __m256i cr = Contribution(dv, k.red);
        // In an odd run the second pixel of each pair takes the next sample. The loads at + 1
        // therefore read a 17th sample of each plane.
        if constexpr (Odd) {
            const Delta256 du1 = DeltaOf(p.chromaA + 1), dv1 = DeltaOf(p.chromaB + 1);
            Spread(cb, Contribution(du1, k.blue), b0, b1);
            Spread(cg, _mm256_add_epi16(Contribution(du1, k.greenA), Contribution(dv1, k.greenB)),
                   g0, g1);
            Spread(cr, Contribution(dv1, k.red), r0, r1);
        } else {
            // Pairing a vector with itself gives both pixels of a pair the same sample.
            Spread(cb, cb, b0, b1);
            Spread(cg, cg, g0, g1);
            Spread(cr, cr, r0, r1);
        }
    }
    for (int row = 0; row < 2; ++row) {
        const uint8_t *l = row ? p.luma1 : p.luma0;
        __m256i y0 = Luma16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(l)));
        __m256i y1 = Luma16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(l + 16)));
        // The alpha pointers are read just for families with alpha, so other families do not
        // depend on what they point to.
        __m256i a =
            F::HasAlpha
                ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row ? p.alpha1 : p.alpha0))
                : _mm256_setzero_si256();
        // Magnitudes reach at most 256, so one contribution stays below 512 and green, with two,
        // below 1024. Added to luma of at most 278, the sums fit signed 16-bit lanes without
        // wrapping.
        StoreSums<F, Wide>(row ? p.dst1 : p.dst0, _mm256_add_epi16(y0, r0),
                           _mm256_add_epi16(y1, r1), _mm256_add_epi16(y0, g0),
                           _mm256_add_epi16(y1, g1), _mm256_add_epi16(y0, b0),
                           _mm256_add_epi16(y1, b1), a, k128);
    }
}

VELK_AVX2_INLINE __m256i Both(__m128i v) {
    return _mm256_set_m128i(v, v);
}

/* 16 pixels of both rows of a 1:1 32-bit layout, row 0 in the low lane and
 * row 1 in the high lane (the chroma lanes are shared). */
template <class F, bool Odd>
VELK_AVX2_INLINE void ColourStep16Rows(const sse2::Rows &p, const sse2::Constants &k) {
    __m128i bLo, bHi, gLo, gHi, rLo, rHi;
    {
        // One chroma row gives 8 samples for 16 pixels, so 128-bit vectors are enough until the
        // rows are joined.
        const sse2::Delta du = sse2::DeltaOf(p.chromaA), dv = sse2::DeltaOf(p.chromaB);
        __m128i cb0 = sse2::Contribution(du, k.blue);
        __m128i cg0 =
            _mm_add_epi16(sse2::Contribution(du, k.greenA), sse2::Contribution(dv, k.greenB));
        __m128i cr0 = sse2::Contribution(dv, k.red);
        // Even runs keep this copy, so the interleave below repeats each sample for two pixels.
        __m128i cb1 = cb0, cg1 = cg0, cr1 = cr0;
        if constexpr (Odd) {
            const sse2::Delta du1 = sse2::DeltaOf(p.chromaA + 1),
                              dv1 = sse2::DeltaOf(p.chromaB + 1);
            cb1 = sse2::Contribution(du1, k.blue);
            cg1 =
                _mm_add_epi16(sse2::Contribution(du1, k.greenA), sse2::Contribution(dv1, k.greenB));
            cr1 = sse2::Contribution(dv1, k.red);
        }
        bLo = _mm_unpacklo_epi16(cb0, cb1), bHi = _mm_unpackhi_epi16(cb0, cb1);
        gLo = _mm_unpacklo_epi16(cg0, cg1), gHi = _mm_unpackhi_epi16(cg0, cg1);
        rLo = _mm_unpacklo_epi16(cr0, cr1), rHi = _mm_unpackhi_epi16(cr0, cr1);
    }
    const __m256i zero = _mm256_setzero_si256();
    // The second argument of the load is the low lane, hence luma1 is named first.
    __m256i y8 = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p.luma1)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.luma0)));
    __m256i v = _mm256_set1_epi16(16), scale = _mm256_set1_epi16(19077);
    __m256i yLo = _mm256_mulhi_epi16(
        _mm256_slli_epi16(_mm256_subs_epu16(_mm256_unpacklo_epi8(y8, zero), v), 2), scale);
    __m256i yHi = _mm256_mulhi_epi16(
        _mm256_slli_epi16(_mm256_subs_epu16(_mm256_unpackhi_epi8(y8, zero), v), 2), scale);
    // Each lane holds one complete row, so the per-lane pack already leaves pixels 0-15 in order
    // and no cross-lane permute is needed. Both gives the two rows the same chroma.
    __m256i r8 =
        _mm256_packus_epi16(_mm256_add_epi16(yLo, Both(rLo)), _mm256_add_epi16(yHi, Both(rHi)));
    __m256i g8 =
        _mm256_packus_epi16(_mm256_add_epi16(yLo, Both(gLo)), _mm256_add_epi16(yHi, Both(gHi)));
    __m256i b8 =
        _mm256_packus_epi16(_mm256_add_epi16(yLo, Both(bLo)), _mm256_add_epi16(yHi, Both(bHi)));
    __m256i x8 = F::RedFirst ? r8 : b8, z8 = F::RedFirst ? b8 : r8;
    __m256i w8 = zero;
    if constexpr (F::Alpha == AlphaKind::Byte)
        w8 = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p.alpha1)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.alpha0)));
    __m256i xgLo = _mm256_unpacklo_epi8(x8, g8), xgHi = _mm256_unpackhi_epi8(x8, g8);
    __m256i zwLo = _mm256_unpacklo_epi8(z8, w8), zwHi = _mm256_unpackhi_epi8(z8, w8);
    // Each vector has four finished pixels of row 0 in its low lane and the same four columns of
    // row 1 in its high lane.
    const __m256i quads[4] = {_mm256_unpacklo_epi16(xgLo, zwLo), _mm256_unpackhi_epi16(xgLo, zwLo),
                              _mm256_unpacklo_epi16(xgHi, zwHi), _mm256_unpackhi_epi16(xgHi, zwHi)};
    for (int q = 0; q < 4; ++q) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p.dst0 + 16 * q),
                         _mm256_castsi256_si128(quads[q]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p.dst1 + 16 * q),
                         _mm256_extracti128_si256(quads[q], 1));
    }
}

/* The chroma coefficients for the 16-pixel block kernel: the low 16 bits of
 * each magnitude. Blue and red are positive and greens negative in either
 * order; exactly one of blue and red reaches 65536 (Reversed: red). */
struct BlockCoefs {
    uint32_t generation = 0;
    // usable tells whether the coefficients have the shape Block16 relies on; reversed selects its
    // template variant. Both are set on the first refresh, before they are read.
    bool usable, reversed;
    __m256i blue, greenA, greenB, red;
};

// Keeps the bit pattern of the low half: 104597 gives 39061, which the cast shows as negative but
// the unsigned multiply reads as 39061 again.
VELK_AVX2_INLINE __m256i LowMagnitude(int32_t c) {
    return _mm256_set1_epi16(int16_t(uint32_t(c < 0 ? -c : c) & 0xffff));
}

VELK_AVX2 inline const BlockCoefs &CurrentBlockCoefs() {
    static BlockCoefs k;
    if (k.generation != ColourTablesGeneration) {
        const ChromaCoefficients &c = CurrentCoefficients;
        // Block16 fixes the signs in its code, adding blue and red and subtracting green, and has
        // no 65536 part for green. Blue and red must stay below 131072 because one extra magnitude
        // is all that can be added for them.
        const bool signs = c.BlueFromA > 0 && c.RedFromB > 0 && c.GreenFromA < 0 &&
                           c.GreenFromB < 0 && c.GreenFromA > -65536 && c.GreenFromB > -65536 &&
                           c.BlueFromA < 131072 && c.RedFromB < 131072;
        const bool blueHigh = c.BlueFromA >= 65536, redHigh = c.RedFromB >= 65536;
        // Exactly one of the two may need the extra magnitude. Blue 116130 with red 60000
        // qualifies and is not reversed; if both or neither reach 65536, ColourBlock uses the
        // general row kernel.
        k.usable = signs && blueHigh != redHigh;
        k.reversed = redHigh;
        k.blue = LowMagnitude(c.BlueFromA), k.greenA = LowMagnitude(c.GreenFromA);
        k.greenB = LowMagnitude(c.GreenFromB), k.red = LowMagnitude(c.RedFromB);
        k.generation = ColourTablesGeneration;
    }
    return k;
}

/* 8 samples of two chroma rows minus 128, a row per lane. */
VELK_AVX2_INLINE __m256i DeltaOfRows(const uint8_t *r0, const uint8_t *r1) {
    __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r1)));
    // Flipping the top bit subtracts 128 in signed bytes: sample 100 is 0x64, becomes 0xE4 and
    // widens to -28.
    return _mm256_cvtepi8_epi16(_mm_xor_si128(both, _mm_set1_epi8(char(0x80))));
}

/* Chroma of two chroma rows (row 0 in the low lane, row 1 in the high lane)
 * as contributions to blue, red and the negated green. The magnitude of
 * trunc(c * d / 32768) is floor(|c| * 2|d| / 65536), with the 65536 part of
 * a coefficient added as 2|d| itself; psignw applies the sign of d (and
 * zeroes d = 0, whose contribution is 0 anyway). */
struct Chroma2 {
    // Green is kept negated because its coefficient magnitudes take the sign of the delta
    // directly. The user of this struct must subtract it from luma.
    __m256i blue, negGreen, red;
};

template <bool Reversed>
VELK_AVX2_INLINE Chroma2 ChromaOf2(const uint8_t *a0, const uint8_t *a1, const uint8_t *b0,
                                   const uint8_t *b1, const BlockCoefs &k) {
    const __m256i du = DeltaOfRows(a0, a1), dv = DeltaOfRows(b0, b1);
    const __m256i mu = _mm256_slli_epi16(_mm256_abs_epi16(du), 1);
    const __m256i mv = _mm256_slli_epi16(_mm256_abs_epi16(dv), 1);
    // These products cover the low 16 bits of the coefficients. The branch below completes
    // whichever of blue and red has the 65536 part.
    __m256i blue = _mm256_mulhi_epu16(mu, k.blue), red = _mm256_mulhi_epu16(mv, k.red);
    if constexpr (Reversed)
        red = _mm256_add_epi16(red, mv);
    else
        blue = _mm256_add_epi16(blue, mu);
    // With green coefficient -25675 and delta -28, 56 * 25675 / 65536 gives 21, signed as -21.
    // Subtracting that raises green by 21, as two negatives should.
    return {_mm256_sign_epi16(blue, du),
            _mm256_add_epi16(_mm256_sign_epi16(_mm256_mulhi_epu16(mu, k.greenA), du),
                             _mm256_sign_epi16(_mm256_mulhi_epu16(mv, k.greenB), dv)),
            _mm256_sign_epi16(red, dv)};
}

VELK_AVX2_INLINE __m256i Load2x16(const uint8_t *low, const uint8_t *high) {
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(high)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(low)));
}

/* A changed block's 16-pixel run of a 1:1 32-bit layout, two row pairs per
 * step: their two chroma rows share one set of contribution vectors, one per
 * lane, and each lane then carries the rows of one pair. Rows: luma and
 * alpha lumaPitch apart, chroma chromaPitch, destination rows pitch apart
 * within a pair and pairStride from pair to pair. */
template <class F, bool Odd, bool Reversed>
VELK_AVX2 void Block16(const uint8_t *luma, const uint8_t *alpha, const uint8_t *ca,
                       const uint8_t *cb, uint8_t *dst, ptrdiff_t lumaPitch, ptrdiff_t chromaPitch,
                       ptrdiff_t pitch, ptrdiff_t pairStride, uint32_t steps, const BlockCoefs &k) {
    const __m256i zero = _mm256_setzero_si256(), sixteen = _mm256_set1_epi16(16),
                  scale = _mm256_set1_epi16(19077);
    for (uint32_t step = 0; step < steps; ++step) {
        __m256i bLo, bHi, gLo, gHi, rLo, rHi; /* per pixel: 0-7 and 8-15 */
        {
            // One step takes chroma rows 0 and 1, which belong to luma rows 0-1 and 2-3. The low
            // lane serves the first pair and the high lane the second.
            const Chroma2 c0 = ChromaOf2<Reversed>(ca, ca + chromaPitch, cb, cb + chromaPitch, k);
            Chroma2 c1 = c0;
            if constexpr (Odd)
                c1 = ChromaOf2<Reversed>(ca + 1, ca + chromaPitch + 1, cb + 1, cb + chromaPitch + 1,
                                         k);
            // Interleaving inside the lanes is what is wanted here, as each lane is a separate row
            // with its own 16 pixels.
            bLo = _mm256_unpacklo_epi16(c0.blue, c1.blue),
            bHi = _mm256_unpackhi_epi16(c0.blue, c1.blue);
            gLo = _mm256_unpacklo_epi16(c0.negGreen, c1.negGreen);
            gHi = _mm256_unpackhi_epi16(c0.negGreen, c1.negGreen);
            rLo = _mm256_unpacklo_epi16(c0.red, c1.red),
            rHi = _mm256_unpackhi_epi16(c0.red, c1.red);
        }
        for (int row = 0; row < 2; ++row) {
            /* Row 0 or 1 of the first pair (low lane) and of the second. */
            const ptrdiff_t at = row * lumaPitch;
            // With row 0 this loads luma rows 0 and 2, with row 1 rows 1 and 3, so both passes
            // line up with the same chroma lanes.
            __m256i y8 = Load2x16(luma + at, luma + 2 * lumaPitch + at);
            __m256i yLo = _mm256_subs_epu16(_mm256_unpacklo_epi8(y8, zero), sixteen);
            __m256i yHi = _mm256_subs_epu16(_mm256_unpackhi_epi8(y8, zero), sixteen);
            yLo = _mm256_mulhi_epi16(_mm256_slli_epi16(yLo, 2), scale);
            yHi = _mm256_mulhi_epi16(_mm256_slli_epi16(yHi, 2), scale);
            __m256i r8 =
                _mm256_packus_epi16(_mm256_add_epi16(yLo, rLo), _mm256_add_epi16(yHi, rHi));
            // Subtraction, since gLo and gHi hold the negated contribution.
            __m256i g8 =
                _mm256_packus_epi16(_mm256_sub_epi16(yLo, gLo), _mm256_sub_epi16(yHi, gHi));
            __m256i b8 =
                _mm256_packus_epi16(_mm256_add_epi16(yLo, bLo), _mm256_add_epi16(yHi, bHi));
            __m256i x8 = F::RedFirst ? r8 : b8, z8 = F::RedFirst ? b8 : r8;
            __m256i w8 = zero;
            if constexpr (F::Alpha == AlphaKind::Byte)
                w8 = Load2x16(alpha + at, alpha + 2 * lumaPitch + at);
            __m256i xgLo = _mm256_unpacklo_epi8(x8, g8), xgHi = _mm256_unpackhi_epi8(x8, g8);
            __m256i zwLo = _mm256_unpacklo_epi8(z8, w8), zwHi = _mm256_unpackhi_epi8(z8, w8);
            __m256i q0 = _mm256_unpacklo_epi16(xgLo, zwLo), q1 = _mm256_unpackhi_epi16(xgLo, zwLo);
            __m256i q2 = _mm256_unpacklo_epi16(xgHi, zwHi), q3 = _mm256_unpackhi_epi16(xgHi, zwHi);
            // dp is this row in the first pair and dq the same row in the second. Low lanes go to
            // dp and high lanes to dq, 64 bytes each.
            uint8_t *dp = dst + row * pitch, *dq = dp + pairStride;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dp), _mm256_castsi256_si128(q0));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + 16), _mm256_castsi256_si128(q1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + 32), _mm256_castsi256_si128(q2));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + 48), _mm256_castsi256_si128(q3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dq), _mm256_extracti128_si256(q0, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dq + 16), _mm256_extracti128_si256(q1, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dq + 32), _mm256_extracti128_si256(q2, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dq + 48), _mm256_extracti128_si256(q3, 1));
        }
        // A step uses four luma rows, two chroma rows and two destination pairs, so the three
        // advances differ.
        luma += 4 * lumaPitch, alpha += 4 * lumaPitch;
        ca += 2 * chromaPitch, cb += 2 * chromaPitch;
        dst += 2 * pairStride;
    }
}

// The set of static kernels handed to MakePackedRoutines. The run kernels return the number of
// pixels converted, counting what SSE2 adds; ColourBlock reports whether the block was handled.
struct Avx2Bulk {
    template <class F, bool Odd, bool Wide>
    VELK_AVX2 static uint32_t Colour(const ConvertCursor &c, uint32_t n) {
        constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
        const Constants256 &k = Current256();
        const sse2::Constants &k128 = sse2::CurrentConstants();
        uint32_t i = 0;
        // A run of 48 takes one step here and leaves 16 pixels for SSE2.
        for (; i + 32 <= n; i += 32) ColourStep32<F, Odd, Wide>(sse2::RowsAt(c, i, step), k, k128);
        if (i == n) return i;
        // With nothing converted yet the cursor can be passed on as it is, without building an
        // advanced copy.
        if (i == 0) return sse2::Bulk::Colour<F, Odd, Wide>(c, n);
        return i + sse2::Bulk::Colour<F, Odd, Wide>(Advanced(c, i, step), n - i);
    }

    template <class F, bool Odd, bool Wide>
    VELK_AVX2 static bool ColourBlock(const ConvertCursor &c, uint32_t n, const BlockSteps &s) {
        if constexpr (F::Bpp == 4 && !Wide) {
            if (n == 16) {
                const BlockCoefs &k = CurrentBlockCoefs();
                // Distance from row 0 of one pair to row 0 of the next: down one pitch to row 1,
                // across its 64 bytes, then RowSkip.
                const ptrdiff_t pairStride = s.Pitch + 16 * 4 + s.RowSkip;
                /* The kernel finds rows 1 one pitch below rows 0, as changed-blocks copies place
                 * them. */
                const bool evenRows = c.Luma1 == c.Luma0 + s.LumaPitch &&
                                      c.Alpha1 == c.Alpha0 + s.LumaPitch &&
                                      c.Dst1 == c.Dst0 + s.Pitch;
                // Two pairs per step, so 5 pairs give 2 steps and leave one pair. Zero steps sends
                // every pair to the loop below, which takes separate row pointers and coefficients
                // of either sign.
                const uint32_t steps = k.usable && evenRows ? s.Pairs / 2 : 0;
                if (steps) {
                    auto kernel = k.reversed ? &Block16<F, Odd, true> : &Block16<F, Odd, false>;
                    kernel(c.Luma0, c.Alpha0, c.ChromaA, c.ChromaB, c.Dst0, s.LumaPitch,
                           s.ChromaPitch, s.Pitch, pairStride, steps, k);
                }
                /* Rows the kernel did not take, one pair at a time. */
                if (2 * steps < s.Pairs) {
                    // done counts finished pairs. Each used two luma rows but one chroma row, so
                    // after 2 steps the pointers move 8 luma rows and 4 chroma rows.
                    const ptrdiff_t done = 2 * ptrdiff_t(steps), luma = 2 * done * s.LumaPitch;
                    sse2::Rows r{c.ChromaA + done * s.ChromaPitch,
                                 c.ChromaB + done * s.ChromaPitch,
                                 c.Luma0 + luma,
                                 c.Luma1 + luma,
                                 c.Alpha0 + luma,
                                 c.Alpha1 + luma,
                                 c.Dst0 + done * pairStride,
                                 c.Dst1 + done * pairStride};
                    for (uint32_t pair = 2 * steps; pair < s.Pairs; ++pair) {
                        ColourStep16Rows<F, Odd>(r, sse2::CurrentConstants());
                        r.luma0 += 2 * s.LumaPitch, r.luma1 += 2 * s.LumaPitch;
                        r.alpha0 += 2 * s.LumaPitch, r.alpha1 += 2 * s.LumaPitch;
                        r.chromaA += s.ChromaPitch, r.chromaB += s.ChromaPitch;
                        r.dst0 += pairStride, r.dst1 += pairStride;
                    }
                }
                return true;
            }
        }
        // Blocks that are not a multiple of 32 wide go to SSE2 whole, including 16-pixel blocks of
        // the layouts not taken above.
        if (n % 32) return sse2::Bulk::ColourBlock<F, Odd, Wide>(c, n, s);
        constexpr uint32_t step = F::Bpp * (Wide ? 2 : 1);
        const Constants256 &k = Current256();
        const sse2::Constants &k128 = sse2::CurrentConstants();
        sse2::Rows r{c.ChromaA, c.ChromaB, c.Luma0, c.Luma1, c.Alpha0, c.Alpha1, c.Dst0, c.Dst1};
        for (uint32_t pair = 0; pair < s.Pairs; ++pair) {
            for (uint32_t i = 0; i < n; i += 32)
                ColourStep32<F, Odd, Wide>({r.chromaA + i / 2, r.chromaB + i / 2, r.luma0 + i,
                                            r.luma1 + i, r.alpha0 + i, r.alpha1 + i,
                                            r.dst0 + i * step, r.dst1 + i * step},
                                           k, k128);
            r.luma0 += 2 * s.LumaPitch, r.luma1 += 2 * s.LumaPitch;
            r.alpha0 += 2 * s.LumaPitch, r.alpha1 += 2 * s.LumaPitch;
            r.chromaA += s.ChromaPitch, r.chromaB += s.ChromaPitch;
            // RowSkip counts from the end of row 1, so dst0 has to be set from the old dst1 before
            // dst1 is moved.
            r.dst0 = r.dst1 + ptrdiff_t(n) * step + s.RowSkip;
            r.dst1 = r.dst0 + s.Pitch;
        }
        return true;
    }

    template <class F, bool Wide>
    VELK_AVX2 static uint32_t Grey(const ConvertCursor &c, uint32_t n) {
        if constexpr (F::Bpp == 4 && !Wide) {
            uint32_t i = 0;
            for (; i + 32 <= n; i += 32) {
                for (int row = 0; row < 2; ++row) {
                    const uint8_t *l = (row ? c.Luma1 : c.Luma0) + i;
                    __m256i y0 = Luma16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(l)));
                    __m256i y1 = Luma16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(l + 16)));
                    __m256i a = F::HasAlpha ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(
                                                  (row ? c.Alpha1 : c.Alpha0) + i))
                                            : _mm256_setzero_si256();
                    // Without chroma the three colours are equal, so the same luma lanes serve as
                    // red, green and blue, and no coefficients are needed.
                    Store32Bit<F>((row ? c.Dst1 : c.Dst0) + i * 4, y0, y1, y0, y1, y0, y1, a);
                }
            }
            if (i == n) return i;
            if (i == 0) return sse2::Bulk::Grey<F, Wide>(c, n);
            return i + sse2::Bulk::Grey<F, Wide>(Advanced(c, i, 4), n - i);
        } else {
            return sse2::Bulk::Grey<F, Wide>(c, n);
        }
    }

    /* 1:1 pairs, 32 pixels per step; doubled columns stay with SSE2. */
    template <class F, bool Wide, bool G>
    VELK_AVX2 static uint32_t Yuv(const ConvertCursor &c, uint32_t n) {
        if constexpr (Wide) {
            return sse2::Bulk::Yuv<F, Wide, G>(c, n);
        } else {
            uint32_t i = 0;
            for (; i + 32 <= n; i += 32) {
                __m256i uv;
                if constexpr (G) {
                    // 128 is the zero point of both chroma planes, so the output has no colour and
                    // the chroma pointers are not read.
                    uv = _mm256_set1_epi8(char(0x80));
                } else {
                    __m128i u =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.ChromaA + i / 2));
                    __m128i v =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.ChromaB + i / 2));
                    // Placing the low and high interleaves in separate lanes puts the pairs for
                    // pixels 0-15 and 16-31 beside the matching luma lanes.
                    uv = _mm256_set_m128i(_mm_unpackhi_epi8(u, v), _mm_unpacklo_epi8(u, v));
                }
                for (int row = 0; row < 2; ++row) {
                    __m256i y = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i *>((row ? c.Luma1 : c.Luma0) + i));
                    // The families differ in which byte comes first: chroma for Uyvy, luma
                    // otherwise.
                    __m256i lo =
                        F::Uyvy ? _mm256_unpacklo_epi8(uv, y) : _mm256_unpacklo_epi8(y, uv);
                    __m256i hi =
                        F::Uyvy ? _mm256_unpackhi_epi8(uv, y) : _mm256_unpackhi_epi8(y, uv);
                    auto *out = reinterpret_cast<__m256i *>((row ? c.Dst1 : c.Dst0) + 2 * i);
                    // The interleaves work per lane, so lo holds pixels 0-7 and 16-23. The
                    // permutes put the 64 bytes of the row back in order.
                    _mm256_storeu_si256(out, _mm256_permute2x128_si256(lo, hi, 0x20));
                    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
                }
            }
            if (i == n) return i;
            return i + sse2::Bulk::Yuv<F, Wide, G>(Advanced(c, i, 2), n - i);
        }
    }
};

} // namespace

// Constant initialisation just stores function addresses, so the table is ready before any dynamic
// initialiser runs and filling it executes no AVX2 code on processors that lack it.
constinit const PackedRoutines Avx2PackedRoutines = MakePackedRoutines<Avx2Bulk>();

} // namespace velk

#endif
