/*
 * Measures 8x8 blocks, 16x16 areas and runs of bytes, with a plain loop and, on x86, an SSE2
 * routine for each measure. The two routines of a pair must agree to the last bit, so a change to
 * the result of one has to be made in the other. Both sets sit in constant tables of function
 * pointers; BlockKernelsFor picks a table from a processor mask, and CurrentBlockKernels keeps the
 * pick made for this process. The routines hold no state, and the only data kept between calls is
 * that one reference.
 */
#include "encoder/video/block_kernels.h"

#include "base/cpu.h"

#if VELK_X86
#include <emmintrin.h>
#endif

namespace velk {

namespace {

// The comparison is strict: a pixel equal to split stays out of the mask and the sums, so a split
// of 255 selects nothing.
SplitSums SplitScalar(const uint8_t block[64], int split) {
    SplitSums s;
    for (int i = 0; i < 64; ++i) {
        const uint32_t v = block[i];
        if (int(v) > split) {
            s.Mask |= uint64_t(1) << i;
            s.Sum += v;
            s.Squares += v * v;
            ++s.Count;
        }
    }
    return s;
}

// Looking only right, down, down-right and down-left meets every touching pair once, from one of
// its ends: 56 + 56 + 49 + 49 = 210 pairs.
uint32_t EqualNeighboursScalar(const uint8_t b[64]) {
    uint32_t n = 0;
    for (int r = 0; r < 8; ++r)
        for (int q = 0; q < 8; ++q) {
            const uint8_t v = b[r * 8 + q];
            if (q < 7) n += v == b[r * 8 + q + 1];
            // The bottom row has neighbours to its right only, so this has to come after the test
            // above and before the reads of the next row.
            if (r == 7) continue;
            n += v == b[r * 8 + 8 + q];
            if (q < 7) n += v == b[r * 8 + 9 + q];
            if (q > 0) n += v == b[r * 8 + 7 + q];
        }
    return n;
}

// A byte pair adds at most 65025, so the 32-bit sum is exact for n up to 66051.
uint32_t SseScalar(const uint8_t *a, const uint8_t *b, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = int(a[i]) - int(b[i]);
        s += uint32_t(d * d);
    }
    return s;
}

int WrapBalanceScalar(const uint8_t *recon, const uint8_t *target, size_t n) {
    int over = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = int(recon[i]) - int(target[i]);
        // Both bounds are strict: a difference of exactly 128 either way counts as no wrap. Recon
        // 3 against target 250 gives -247 and adds 1.
        over += d < -128 ? 1 : d > 128 ? -1 : 0;
    }
    return over;
}

uint32_t SquareSpreadScalar(const uint8_t *area, size_t pitch) {
    uint32_t spread = 0;
    for (int r = 0; r < 16; r += 2) {
        const uint8_t *a = area + size_t(r) * pitch, *b = a + pitch;
        for (int q = 0; q < 16; q += 2) {
            const uint32_t p0 = a[q], p1 = a[q + 1], p2 = b[q], p3 = b[q + 1];
            const uint32_t sum = p0 + p1 + p2 + p3;
            // Pixels 0, 0, 0, 10 give 4 * 100 - 10 * 10 = 300, four times their squared error of
            // 75 about the mean 2.5. Staying in integers avoids the division, and the difference
            // is never negative.
            spread += 4 * (p0 * p0 + p1 * p1 + p2 * p2 + p3 * p3) - sum * sum;
        }
    }
    return spread;
}

#if VELK_X86
// Adds the swapped halves, then the swapped neighbours, which leaves the sum of all four lanes in
// the lowest one.
uint32_t Total32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}

// Bytes compared as signed after flipping the top bit; the pixels below
// the split are zeroed, so the sums of all lanes are the sums above.
SplitSums SplitSse2(const uint8_t block[64], int split) {
    const __m128i flip = _mm_set1_epi8(char(0x80)), zero = _mm_setzero_si128();
    // Split 100 (0x64) becomes 0xE4, or -28 signed; pixel 101 becomes -27 and passes, pixel 100
    // becomes -28 and does not.
    const __m128i limit = _mm_set1_epi8(char(split ^ 0x80));
    __m128i sum = zero, squares = zero, count = zero;
    SplitSums s;
    for (int i = 0; i < 64; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + i));
        const __m128i above = _mm_cmpgt_epi8(_mm_xor_si128(v, flip), limit);
        s.Mask |= uint64_t(uint32_t(_mm_movemask_epi8(above))) << i;
        // A matching lane is -1, so subtracting the mask counts up; four rounds leave at most 4 in
        // a byte.
        count = _mm_sub_epi8(count, above);
        const __m128i kept = _mm_and_si128(v, above);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(kept, zero));
        const __m128i lo = _mm_unpacklo_epi8(kept, zero), hi = _mm_unpackhi_epi8(kept, zero);
        squares =
            _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    count = _mm_sad_epu8(count, zero); // no popcount in SSE2
    // The byte sums arrive as one total per 64-bit half, so the upper half is shifted down and
    // added.
    s.Count = uint32_t(_mm_cvtsi128_si32(count) + _mm_cvtsi128_si32(_mm_srli_si128(count, 8)));
    s.Sum = uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    s.Squares = Total32(squares);
    return s;
}

// Two rows to a register; the next register holds each row's next row.
// Equal pairs are counted per byte lane (at most 16 a lane) and summed once:
// no popcount, which SSE2 lacks.
uint32_t EqualNeighboursSse2(const uint8_t b[64]) {
    __m128i rows[5];
    for (int i = 0; i < 4; ++i)
        rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * i));
    // Gives the last round a next register to read. Its zeros would equal black pixels of row 7,
    // which is why hasBelow masks them out.
    rows[4] = _mm_setzero_si128();
    // Column 7 has none to the right, row 7 none below.
    const __m128i inRow =
        _mm_set_epi8(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
    // The low eight bytes, the first of the register's two rows: in the last round that is row 6,
    // which still has row 7 below it.
    const __m128i firstRow = _mm_set_epi32(0, 0, -1, -1);
    __m128i count = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i x = rows[i];
        // The register's second row moves down beside its first, and the first row of the next
        // register fills the upper half.
        const __m128i below = _mm_or_si128(_mm_srli_si128(x, 8), _mm_slli_si128(rows[i + 1], 8));
        const __m128i hasBelow = i == 3 ? firstRow : _mm_set1_epi8(-1);
        // The shift puts each pixel's right neighbour in its lane. Lane 7 would get column 0 of
        // the following row, and inRow drops that false pair.
        const __m128i right = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_srli_si128(x, 1)), inRow);
        const __m128i down = _mm_and_si128(_mm_cmpeq_epi8(x, below), hasBelow);
        const __m128i diagonal = _mm_and_si128(inRow, hasBelow);
        count = _mm_sub_epi8(count, right);
        count = _mm_sub_epi8(count, down);
        const __m128i downRight = _mm_cmpeq_epi8(x, _mm_srli_si128(below, 1));
        // The pair is counted in the lane of its lower left pixel: column q + 1 of this row
        // against column q of the next. Lane 7 is therefore the one to mask, as for the down-right
        // pairs.
        const __m128i downLeft = _mm_cmpeq_epi8(_mm_srli_si128(x, 1), below);
        count = _mm_sub_epi8(count, _mm_and_si128(downRight, diagonal));
        count = _mm_sub_epi8(count, _mm_and_si128(downLeft, diagonal));
    }
    const __m128i sums = _mm_sad_epu8(count, _mm_setzero_si128());
    return uint32_t(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Pairs of a row summed by a multiply-add with ones; the squares' sums stay
// below 2^15, so their squares are one more multiply-add.
uint32_t SquareSpreadSse2(const uint8_t *area, size_t pitch) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    __m128i squares = zero, sums = zero;
    for (int r = 0; r < 16; r += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(area + r * pitch));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(area + (r + 1) * pitch));
        const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
        const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
        squares = _mm_add_epi32(squares,
                                _mm_add_epi32(_mm_madd_epi16(alo, alo), _mm_madd_epi16(ahi, ahi)));
        squares = _mm_add_epi32(squares,
                                _mm_add_epi32(_mm_madd_epi16(blo, blo), _mm_madd_epi16(bhi, bhi)));
        const __m128i lo = _mm_madd_epi16(_mm_add_epi16(alo, blo), ones);
        const __m128i hi = _mm_madd_epi16(_mm_add_epi16(ahi, bhi), ones);
        // A square's sum is at most 4 * 255 = 1020, so the signed saturation of the pack never
        // alters one.
        const __m128i cells = _mm_packs_epi32(lo, hi); // the eight squares' sums
        sums = _mm_add_epi32(sums, _mm_madd_epi16(cells, cells));
    }
    // The factor 4 is taken out of the per-square formula and applied once to the total; at most 4
    // * 256 * 65025, it fits 32 bits.
    return 4 * Total32(squares) - Total32(sums);
}

uint32_t SseSse2(const uint8_t *a, const uint8_t *b, size_t n) {
    // Eight bytes a load: the blocks compared are mostly written a row of
    // eight at a time just before, and a wider load across two such stores
    // waits for them to retire.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        auto row = [zero](const uint8_t *p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
        };
        const __m128i lo = _mm_sub_epi16(row(a + i), row(b + i));
        const __m128i hi = _mm_sub_epi16(row(a + i + 8), row(b + i + 8));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    // The scalar loop takes the last n % 16 bytes: for n = 20 it adds bytes 16 to 19, and below 16
    // it does all the work.
    return Total32(acc) + SseScalar(a + i, b + i, n - i);
}

// Eight differences a step; the compare masks are -1, so recon far below
// adds by its subtraction and far above takes away.
int WrapBalanceSse2(const uint8_t *recon, const uint8_t *target, size_t n) {
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(-128),
                  high = _mm_set1_epi16(128);
    __m128i balance = zero;
    // Every step loads eight whole bytes, so an n that is not a multiple of 8 would read past both
    // buffers.
    for (size_t i = 0; i < n; i += 8) {
        const __m128i d = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(recon + i)), zero),
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(target + i)),
                              zero));
        balance = _mm_sub_epi16(balance, _mm_cmplt_epi16(d, low));
        balance = _mm_add_epi16(balance, _mm_cmpgt_epi16(d, high));
    }
    // The multiply-add with ones widens the signed 16-bit counts to 32 bits before they are added;
    // the cast brings back a negative balance from the unsigned total.
    return int32_t(Total32(_mm_madd_epi16(balance, _mm_set1_epi16(1))));
}
#endif

// Entries follow the field order of BlockKernels.
constexpr BlockKernels Reference = {SplitScalar, EqualNeighboursScalar, SseScalar,
                                    SquareSpreadScalar, WrapBalanceScalar};
#if VELK_X86
constexpr BlockKernels Sse2 = {SplitSse2, EqualNeighboursSse2, SseSse2, SquareSpreadSse2,
                               WrapBalanceSse2};
#endif

} // namespace

// The returned tables have static storage, so the reference stays valid for the whole run.
const BlockKernels &BlockKernelsFor(uint32_t cpuMask) {
#if VELK_X86
    if (cpuMask & CpuSse2) return Sse2;
#endif
    (void)cpuMask;
    return Reference;
}

const BlockKernels &CurrentBlockKernels() {
    // Initialised on the first call, once even if several threads arrive together; later calls do
    // not ask for the mask again.
    static const BlockKernels &kernels = BlockKernelsFor(CpuMask());
    return kernels;
}

} // namespace velk
