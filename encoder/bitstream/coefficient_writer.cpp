#include "encoder/bitstream/coefficient_writer.h"

#include "base/cpu.h"
#include "video/tables.h"

#if VELK_X86
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace velk::bitstream {

namespace {

/* Counts what would be written: the same walk prices a block. */
struct BitCounter {
    uint64_t Count = 0;
    uint64_t Limit = UINT64_MAX; /* counting may stop once past it */
    void Put(uint32_t, uint32_t bits) { Count += bits; }
    void PutZeros(uint32_t n) { Count += n; }
    void PutBit(uint32_t) { ++Count; }
};

/* Whether a walk that only counts is already past its limit (zeros: the
 * failed tests not yet put out). */
template <class Out>
bool PastLimit(const Out &, uint32_t) {
    return false;
}
template <>
bool PastLimit(const BitCounter &counter, uint32_t zeros) {
    return counter.Count + zeros > counter.Limit;
}

/* The reader's working list: bytes 4 * position + mode, 0 = empty, growing
 * at both ends. Prepends are bounded by one per coded position, appends by
 * three expansions of three. */
struct WorkList {
    uint8_t Entries[160];
    uint32_t Front = 80, Back = 80;
    void Append(uint32_t position, uint32_t mode) {
        Entries[Back++] = uint8_t(4 * position + mode);
    }
    void Prepend(uint32_t position, uint32_t mode) {
        Entries[--Front] = uint8_t(4 * position + mode);
    }
};

/* Replays the reader's walk over one bit-plane at a time, emitting at every
 * bit the reader takes the bit that leads it to the wanted values.
 * Magnitudes and values are by scan position. Residue is the residue form:
 * a value is ±m refined later, every change counts against the budget. */
template <class Out, bool Residue>
struct EmbeddedWalk {
    Out &Bits;
    const uint32_t *Magnitudes;
    const int32_t *Values;
    /* By group: the largest magnitude a mode 0, 1 or 2 entry there covers
     * (set where such entries occur). */
    uint32_t Largest[3][16];
    WorkList List;
    /* How many entries from the front are known to be single positions:
     * prepends go there, so all but the few group entries and positions 1
     * to 3 gather there. */
    uint32_t Singles = 0;
    /* Writing coefficients (not counting, not residues): the walk's bits
     * are made without branches on the data where it can. */
    static constexpr bool Branchless = std::is_same_v<Out, BitWriter::Cursor> && !Residue;
    uint32_t Plane = 0; /* t for coefficients; m = 2^t for residues */
    bool Stopped = false;
    /* residue state */
    uint32_t Changes = 0, Budget = 0;
    uint8_t Nonzero[64];
    uint32_t NonzeroCount = 0;

    [[gnu::always_inline]] EmbeddedWalk(Out &bits, const uint32_t *magnitudes,
                                        const int32_t *values)
        : Bits(bits), Magnitudes(magnitudes), Values(values) {
        uint32_t *group = Largest[2];
        for (uint32_t g = 0; g < 16; ++g)
            group[g] = std::max(std::max(magnitudes[4 * g], magnitudes[4 * g + 1]),
                                std::max(magnitudes[4 * g + 2], magnitudes[4 * g + 3]));
        /* The subtrees under positions 4, 24 and 44: a mode 0 entry covers
         * its first group and the four after, a mode 1 entry those four. */
        for (uint32_t g : {1u, 6u, 11u}) {
            const uint32_t four = std::max(std::max(group[g + 1], group[g + 2]),
                                           std::max(group[g + 3], group[g + 4]));
            Largest[1][g + 1] = four;
            Largest[0][g] = std::max(four, group[g]);
        }
    }

    [[gnu::always_inline]] void Change() {
        if (++Changes > Budget) Stopped = true;
    }

    [[gnu::always_inline]] void Value(uint32_t p) {
        if constexpr (Residue) {
            Nonzero[NonzeroCount++] = uint8_t(p);
            Bits.PutBit(Values[p] < 0);
            Change();
        } else {
            if (Plane) Bits.Put(Magnitudes[p] - (1u << Plane), Plane);
            Bits.PutBit(Values[p] < 0); /* plane 0: the sign alone, of ±1 */
        }
    }

    [[gnu::always_inline]] void Refine(uint32_t m) {
        if (PastLimit(Bits, 0)) Stopped = true;
        for (uint32_t i = 0; i < NonzeroCount && !Stopped; ++i) {
            const uint32_t bit = (Magnitudes[Nonzero[i]] & m) != 0;
            Bits.PutBit(bit);
            if (bit) Change();
        }
    }

    /* Group entries always cover whole, unopened groups of four (no value of
     * them sent yet), so their test needs only the group maxima; a single
     * position's entry is its only one, and goes once its value is sent. */
    bool AnyAtLeast(uint32_t first, uint32_t mode, uint32_t threshold) const {
        return (mode == 3 ? Magnitudes[first] : Largest[mode][first / 4]) >= threshold;
    }

    [[gnu::always_inline]] void Group(uint32_t p, uint32_t threshold) {
        if constexpr (Branchless) {
            /* As for the singles in Walk: 0 and the value, or 1 and the
             * position goes to the front, without a branch. */
            const uint32_t shift = Plane + 1;
            for (uint32_t q = p; q < p + 4; ++q) {
                const uint32_t m = Magnitudes[q];
                const uint32_t fire = m >= threshold, mask = 0u - fire;
                const uint32_t code = ((m ^ threshold) << 1) | (uint32_t(Values[q] < 0) << shift);
                Bits.PutFitted((code & mask) | (fire ^ 1u), 1 + (shift & mask));
                List.Entries[List.Front - 1] = uint8_t(4 * q + 3);
                List.Front -= fire ^ 1u;
            }
            return;
        }
        for (uint32_t q = p; q < p + 4 && !Stopped; ++q) {
            if (Magnitudes[q] >= threshold) {
                Bits.PutBit(0);
                Value(q);
            } else {
                Bits.PutBit(1);
                List.Prepend(q, 3);
            }
        }
    }

    /* Most tests fail: their zero bits are counted and put out together,
     * before the next bit that is not one of them. */
    [[gnu::always_inline]] void Zeros(uint32_t n) { Bits.PutZeros(n); }

    /* The walk keeps the entries it leaves in place, closed up behind it,
     * so that later planes do not step over the ones sent. */
    [[gnu::always_inline]] void Walk(uint32_t threshold) {
        uint32_t zeros = 0, kept = List.Front, i = List.Front;
        const uint32_t front = List.Front;
        if constexpr (Branchless) {
            /* Whether a position fires is the data itself, so a branch on it
             * mispredicts; the singles' bits are made without one. A single
             * that fires puts 1, its magnitude's low Plane bits and its sign. */
            const uint32_t shift = Plane + 1;
            for (const uint32_t end = front + Singles; i < end; ++i) {
                const uint32_t e = List.Entries[i], p = e >> 2, m = Magnitudes[p];
                const uint32_t fire = m >= threshold, mask = 0u - fire;
                const uint32_t code =
                    1u | ((m ^ threshold) << 1) | (uint32_t(Values[p] < 0) << shift);
                Bits.PutFitted(code & mask, 1 + (shift & mask));
                List.Entries[kept] = uint8_t(e);
                kept += fire ^ 1u;
            }
        }
        const uint32_t keptSingles = kept - front;
        for (; i < List.Back && !Stopped;) {
            if (PastLimit(Bits, zeros)) {
                Stopped = true;
                break;
            }
            const uint32_t e = List.Entries[i];
            if (e == 0) {
                ++i;
                continue;
            }
            const uint32_t p = e >> 2, mode = e & 3;
            if (!AnyAtLeast(p, mode, threshold)) {
                ++zeros;
                List.Entries[kept++] = uint8_t(e);
                ++i;
                continue;
            }
            Zeros(zeros);
            zeros = 0;
            Bits.PutBit(1);
            switch (mode) {
            case 0:
                List.Entries[i] = uint8_t(4 * (p + 4) + 1);
                Group(p, threshold);
                break;
            case 1:
                List.Entries[i] = uint8_t(4 * p + 2);
                List.Append(p + 4, 2);
                List.Append(p + 8, 2);
                List.Append(p + 12, 2);
                break;
            case 2:
                List.Entries[i++] = 0;
                Group(p, threshold);
                break;
            default:
                List.Entries[i++] = 0;
                Value(p);
                break;
            }
        }
        Zeros(zeros);
        if (!Stopped) List.Back = kept;
        Singles = (front - List.Front) + keptSingles;
    }
};

/* Set bits of 0..255, for the residue's change count. */
constexpr uint8_t PopCount8(uint32_t v) {
    return v ? uint8_t((v & 1) + PopCount8(v >> 1)) : 0;
}
struct PopTable {
    uint8_t Bits[256];
    constexpr PopTable() : Bits() {
        for (uint32_t v = 0; v < 256; ++v) Bits[v] = PopCount8(v);
    }
};
constexpr PopTable Pop;

template <class Out>
[[gnu::always_inline]] inline bool Coefficients(Out &out, const int16_t coefficients[64]) {
    alignas(16) uint32_t magnitudes[64];
    alignas(16) int32_t values[64];
    uint32_t largest = 0;
#if VELK_X86
    /* Scan positions come in pairs of neighbours (2k and 2k + 1 are n and
     * n + 1), so the scan order is gathered two coefficients a load, and
     * widened eight at a time. */
    const __m128i zero = _mm_setzero_si128();
    __m128i widest = zero, refused = zero;
    auto pair = [coefficients](uint32_t s) {
        int32_t two;
        std::memcpy(&two, coefficients + CoefficientScan[s], 4);
        return _mm_cvtsi32_si128(two);
    };
    for (uint32_t i = 0; i < 64; i += 8) {
        /* in registers: stores of pairs read back as a vector would stall */
        __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(i), pair(i + 2)),
                                       _mm_unpacklo_epi32(pair(i + 4), pair(i + 6)));
        if (i == 0) v = _mm_insert_epi16(v, 0, 0); /* the DC is not coded here */
        /* |v| in 16 bits; -32768 stays itself, and is refused */
        const __m128i m = _mm_max_epi16(v, _mm_sub_epi16(zero, v));
        refused = _mm_or_si128(refused, _mm_cmpeq_epi16(v, _mm_set1_epi16(-32768)));
        widest = _mm_max_epi16(widest, m);
        const __m128i sign = _mm_srai_epi16(v, 15);
        auto *to = reinterpret_cast<__m128i *>(values + i);
        _mm_store_si128(to, _mm_unpacklo_epi16(v, sign));
        _mm_store_si128(to + 1, _mm_unpackhi_epi16(v, sign));
        auto *mto = reinterpret_cast<__m128i *>(magnitudes + i);
        _mm_store_si128(mto, _mm_unpacklo_epi16(m, zero));
        _mm_store_si128(mto + 1, _mm_unpackhi_epi16(m, zero));
    }
    if (_mm_movemask_epi8(refused)) return false;
    widest = _mm_max_epi16(widest, _mm_srli_si128(widest, 8));
    widest = _mm_max_epi16(widest, _mm_srli_si128(widest, 4));
    widest = _mm_max_epi16(widest, _mm_srli_si128(widest, 2));
    largest = uint32_t(_mm_cvtsi128_si32(widest)) & 0xFFFF;
#else
    magnitudes[0] = 0;
    values[0] = 0;
    for (uint32_t s = 1; s < 64; ++s) {
        values[s] = coefficients[CoefficientScan[s]];
        magnitudes[s] = uint32_t(std::abs(values[s]));
        largest = std::max(largest, magnitudes[s]);
    }
    if (largest > 32767) return false;
#endif
    const uint32_t planes = uint32_t(std::bit_width(largest));
    out.Put(planes, 4);
    if (!planes) return true;
    EmbeddedWalk<Out, false> walk(out, magnitudes, values);
    for (uint32_t p : {4u, 24u, 44u}) walk.List.Append(p, 0);
    for (uint32_t p : {1u, 2u, 3u}) walk.List.Append(p, 3);
    for (int t = int(planes) - 1; t >= 0; --t) {
        walk.Plane = uint32_t(t);
        walk.Walk(1u << t);
    }
    return true;
}

template <class Out>
[[gnu::always_inline]] inline bool Residue(Out &out, const int8_t corrections[64]) {
    uint32_t magnitudes[64];
    int32_t values[64];
    uint32_t largest = 0, changes = 0;
    for (uint32_t s = 0; s < 64; ++s) {
        values[s] = corrections[CoefficientScan[s]];
        magnitudes[s] = uint32_t(std::abs(values[s]));
        largest = std::max(largest, magnitudes[s]);
        changes += Pop.Bits[magnitudes[s]];
    }
    if (changes > 128) return false;
    const uint32_t top = largest ? uint32_t(std::bit_width(largest)) - 1 : 0;
    EmbeddedWalk<Out, true> walk(out, magnitudes, values);
    /* A budget one below the change count ends the residue right at its
     * last change; with no change at all every plane is walked. */
    walk.Budget = changes ? changes - 1 : 0;
    out.Put(walk.Budget, 7);
    out.Put(top, 3);
    for (uint32_t p : {4u, 24u, 44u}) walk.List.Append(p, 0);
    walk.List.Append(0, 2);
    for (int b = int(top); b >= 0 && !walk.Stopped; --b) {
        const uint32_t m = 1u << b;
        walk.Refine(m);
        if (!walk.Stopped) walk.Walk(m);
    }
    return true;
}

} // namespace

bool WriteCoefficients(BitWriter &out, const int16_t coefficients[64]) {
    /* Refusals are decided before the first bit, so nothing is written then. */
    BitWriter::Cursor cursor(out);
    return Coefficients(cursor, coefficients);
}

namespace {

/* The walk's bit count in closed form. With w the bit length of a
 * magnitude and P the largest: a group of four coded at plane t costs
 * t + 2 bits per nonzero position and t + 1 per zero one (its own widths do
 * not matter); a group entry examined from plane a until it fires at plane
 * W - 1 costs a - W + 2 bits (a + 1 if it never fires). Positions 1 to 3
 * are examined from plane P - 1 on. Groups are by scan position (group g:
 * positions 4g to 4g + 3); group 0 holds the DC and positions 1 to 3. */
uint32_t BitsOfGroups(uint32_t planes, const uint32_t groupWidth[16],
                      const uint32_t groupNonzero[16]) {
    uint32_t bits = 4 + 3 * planes + groupNonzero[0];
    for (uint32_t first : {1u, 6u, 11u}) { /* groups of positions 4, 24 and 44 */
        uint32_t inner = 0;
        for (uint32_t g = first + 1; g < first + 5; ++g) inner = std::max(inner, groupWidth[g]);
        const uint32_t outer = std::max(inner, groupWidth[first]);
        if (!outer) {
            bits += planes;
            continue;
        }
        bits += planes - outer + 1 + 4 * outer + groupNonzero[first];
        if (!inner) {
            bits += outer;
            continue;
        }
        bits += outer - inner + 1;
        for (uint32_t g = first + 1; g < first + 5; ++g)
            bits += groupWidth[g] ? inner + 1 + 3 * groupWidth[g] + groupNonzero[g] : inner;
    }
    return bits;
}

/* Every group of four scan positions is a 2x2 square of the block: the
 * square of rows 2R, 2R + 1 and columns 2C, 2C + 1 is lane C of row pair R
 * below, so one pass over the rows gives all sixteen groups. */
struct SquareTable {
    uint8_t Of[16]; /* group -> 4R + C */
    SquareTable() : Of() {
        for (uint32_t g = 0; g < 16; ++g) {
            const uint32_t n = CoefficientScan[4 * g];
            Of[g] = uint8_t(4 * (n / 16) + (n % 8) / 2);
        }
    }
};
const SquareTable Squares;

uint32_t CoefficientBitsScalar(const int16_t coefficients[64]) {
    uint32_t magnitudes[64], any = 0;
    for (uint32_t i = 0; i < 64; ++i) magnitudes[i] = uint32_t(std::abs(int32_t(coefficients[i])));
    magnitudes[0] = 0;
    for (uint32_t i = 1; i < 64; ++i) any |= magnitudes[i];
    if (any > 32767) return UINT32_MAX;
    const uint32_t planes = uint32_t(std::bit_width(any));
    if (!planes) return 4;
    uint32_t groupWidth[16], groupNonzero[16];
    for (uint32_t g = 0; g < 16; ++g) {
        const uint8_t *at = CoefficientScan + 4 * g;
        const uint32_t a = magnitudes[at[0]], b = magnitudes[at[1]], c = magnitudes[at[2]],
                       d = magnitudes[at[3]];
        groupWidth[g] = uint32_t(std::bit_width(a | b | c | d));
        groupNonzero[g] = (a != 0) + (b != 0) + (c != 0) + (d != 0);
    }
    return BitsOfGroups(planes, groupWidth, groupNonzero);
}

#if VELK_X86

/* Summed over the subtrees, BitsOfGroups comes to 4 + 6P + the nonzero
 * count + for each group g of a subtree's last four 3 Wg + (Wg > 0) + for
 * each subtree (W0 > 0) + 4 W0 + (W1 > 0 ? 3 W1 + 1 : 0), with W0 the
 * widest of its five groups and W1 of its last four: the sums go in
 * vectors, the three subtrees' widest groups after. */
uint32_t CoefficientBitsSse2(const int16_t coefficients[64]) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    const __m128i noDc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    alignas(16) int32_t width[16];
    __m128i any = zero, zeros = zero, widthTerms = zero;
    for (int r = 0; r < 4; ++r) {
        const __m128i *rows = reinterpret_cast<const __m128i *>(coefficients + 16 * r);
        __m128i a = _mm_loadu_si128(rows), b = _mm_loadu_si128(rows + 1);
        if (r == 0) a = _mm_and_si128(a, noDc);
        /* |v| as 16 bits: -32768 gives 0x8000, which the check below refuses */
        a = _mm_max_epi16(a, _mm_sub_epi16(zero, a));
        b = _mm_max_epi16(b, _mm_sub_epi16(zero, b));
        __m128i m = _mm_or_si128(a, b);
        any = _mm_or_si128(any, m);
        m = _mm_and_si128(_mm_or_si128(m, _mm_srli_epi32(m, 16)), low);
        /* bit length from the exponent of the exact float value */
        const __m128i some = _mm_cmpgt_epi32(m, zero);
        const __m128i w =
            _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(m)), 23),
                                        _mm_set1_epi32(126)),
                          some);
        _mm_store_si128(reinterpret_cast<__m128i *>(width + 4 * r), w);
        widthTerms =
            _mm_add_epi32(widthTerms, _mm_sub_epi32(_mm_add_epi32(w, _mm_add_epi32(w, w)), some));
        const __m128i z = _mm_add_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros = _mm_add_epi32(zeros, _mm_madd_epi16(z, ones)); /* -1 per zero, the DC's too */
    }
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    any = _mm_or_si128(any, _mm_srli_si128(any, 2));
    const uint32_t all = uint32_t(_mm_cvtsi128_si32(any)) & 0xFFFF;
    if (all > 32767) return UINT32_MAX;
    const uint32_t planes = uint32_t(std::bit_width(all));
    if (!planes) return 4;
    __m128i sums =
        _mm_add_epi32(_mm_unpacklo_epi64(zeros, widthTerms), _mm_unpackhi_epi64(zeros, widthTerms));
    sums = _mm_add_epi32(sums, _mm_srli_epi64(sums, 32));
    const int32_t nonzero = 64 + _mm_cvtsi128_si32(sums);
    int32_t bits = 4 + 6 * int32_t(planes) + nonzero + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    auto term = [](int32_t w) { return 3 * w + (w > 0); };
    bits -= term(width[Squares.Of[0]]);
    for (uint32_t first : {1u, 6u, 11u}) {
        const int32_t head = width[Squares.Of[first]];
        const int32_t inner =
            std::max(std::max(width[Squares.Of[first + 1]], width[Squares.Of[first + 2]]),
                     std::max(width[Squares.Of[first + 3]], width[Squares.Of[first + 4]]));
        const int32_t outer = std::max(inner, head);
        bits += (outer > 0) + 4 * outer + (inner > 0 ? 3 * inner + 1 : 0) - term(head);
    }
    return uint32_t(bits);
}
#endif

} // namespace

CoefficientBitsFn CoefficientBitsFor(uint32_t cpuMask) {
#if VELK_X86
    if (cpuMask & CpuSse2) return CoefficientBitsSse2;
#endif
    (void)cpuMask;
    return CoefficientBitsScalar;
}

uint32_t CoefficientBits(const int16_t coefficients[64]) {
    static const CoefficientBitsFn bits = CoefficientBitsFor(CpuMask());
    return bits(coefficients);
}

uint32_t ResidueChangeCount(const int8_t corrections[64]) {
    uint32_t changes = 0;
    for (int i = 0; i < 64; ++i) changes += Pop.Bits[uint32_t(std::abs(corrections[i]))];
    return changes;
}

bool WriteResidue(BitWriter &out, const int8_t corrections[64]) {
    BitWriter::Cursor cursor(out);
    return Residue(cursor, corrections);
}

namespace {

/* Bits any residue takes at least, from a summary of its magnitudes. The
 * walk ends only at its last change, which is in the lowest plane s with a
 * set bit: every plane above s is walked whole, and of plane s only what a
 * change must follow is counted. So:
 * - the budget and top plane, 10;
 * - each list entry: a failed test in each plane above the one where it
 *   fires, and that one; where it covers nothing, one in every plane from
 *   where it appears down to s + 1 (the subtrees' entries appear at the
 *   top; their four groups where the entry that stands for them fires);
 * - each position of a group coded at plane a: its bit there, then a test
 *   in each plane down to its top, or to s + 1 if it is zero; a value also
 *   its sign and a refinement bit in every plane between its top and s,
 *   and at s where that bit is set (a change). Summed, a group takes
 *   4 (a - s), plus one per value and one per value with bit s set. */
struct ResidueSummary {
    uint32_t Square[16] = {}; /* magnitudes or'ed, by 2x2 square 4R + C */
    uint32_t Any = 0, Nonzero = 0;
    uint32_t WithBit[8] = {}; /* values with bit b set; their sum is the change count */
};

ResidueSummary SummariseResidue(const int8_t corrections[64]) {
    ResidueSummary r;
#if VELK_X86
    const __m128i zero = _mm_setzero_si128();
    __m128i m[4], any = zero;
    uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(corrections) + i);
        const __m128i sign = _mm_cmpgt_epi8(zero, v);
        m[i] = _mm_sub_epi8(_mm_xor_si128(v, sign), sign); /* -128 gives 128, as unsigned */
        any = _mm_or_si128(any, m[i]);
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(m[i], zero)))) << (16 * i);
        /* rows 2i and 2i + 1: columns or'ed, then column pairs */
        __m128i w = _mm_or_si128(m[i], _mm_srli_si128(m[i], 8));
        w = _mm_or_si128(w, _mm_srli_epi16(w, 8));
        const uint64_t pairs = uint64_t(_mm_cvtsi128_si64(w));
        for (int c = 0; c < 4; ++c) r.Square[4 * i + c] = uint32_t(pairs >> (16 * c)) & 0xFF;
    }
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    any = _mm_or_si128(any, _mm_srli_si128(any, 2));
    any = _mm_or_si128(any, _mm_srli_si128(any, 1));
    r.Any = uint32_t(_mm_cvtsi128_si32(any)) & 0xFF;
    r.Nonzero = 64 - uint32_t(std::popcount(zeros));
    /* bit b of every byte to its top, where movemask finds it */
    for (int b = 0; b < 8; ++b) {
        const __m128i shift = _mm_cvtsi32_si128(7 - b);
        uint64_t set = 0;
        for (int i = 0; i < 4; ++i)
            set |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_sll_epi16(m[i], shift)))) << (16 * i);
        r.WithBit[b] = uint32_t(std::popcount(set));
    }
#else
    for (uint32_t n = 0; n < 64; ++n) {
        const uint32_t v = uint32_t(std::abs(corrections[n]));
        r.Square[4 * (n / 16) + (n % 8) / 2] |= v;
        r.Any |= v;
        r.Nonzero += v != 0;
        for (int b = 0; b < 8; ++b) r.WithBit[b] += (v >> b) & 1;
    }
#endif
    return r;
}

uint32_t ResidueLeastBits(const ResidueSummary &r) {
    auto topOf = [](uint32_t v) { return int(std::bit_width(v)) - 1; }; /* -1: none */
    int opens[16];
    uint32_t group[16];
    for (uint32_t g = 0; g < 16; ++g) {
        group[g] = r.Square[Squares.Of[g]];
        opens[g] = topOf(group[g]);
    }
    const int s = std::countr_zero(r.Any), top = topOf(r.Any);
    /* An entry that appears at plane from, covering what has its top at t. */
    auto tests = [s](int from, int t) { return t >= 0 ? from - t + 1 : std::max(0, from - s); };
    int bits = 10 + int(r.Nonzero + r.WithBit[s]) + tests(top, opens[0]);
    for (uint32_t g0 : {1u, 6u, 11u}) {
        const uint32_t four = group[g0 + 1] | group[g0 + 2] | group[g0 + 3] | group[g0 + 4];
        const int t0 = topOf(four | group[g0]), t1 = topOf(four);
        bits += tests(top, t0);
        if (t0 < 0) continue;
        opens[g0] = t0; /* the subtree's first group is coded where it fires */
        /* as the next four groups' entry, examined again at once */
        if (t1 < 0) {
            bits += std::max(0, t0 - s);
            continue;
        }
        bits += t0 - t1 + 1;
        for (uint32_t g = g0 + 1; g < g0 + 5; ++g) bits += tests(t1, opens[g]);
    }
    for (uint32_t g = 0; g < 16; ++g)
        if (opens[g] >= 0) bits += 4 * (opens[g] - s);
    return uint32_t(bits);
}

} // namespace

uint32_t ResidueBits(const int8_t corrections[64], uint32_t limit) {
    /* Most candidates priced against a limit are far past it, which the
     * least count shows at a fraction of the walk's cost. */
    if (limit != UINT32_MAX) {
        const ResidueSummary r = SummariseResidue(corrections);
        uint32_t changes = 0;
        for (uint32_t n : r.WithBit) changes += n;
        if (changes > 128) return UINT32_MAX;
        if (r.Any) {
            const uint32_t least = ResidueLeastBits(r);
            if (least > limit) return least;
        }
    }
    BitCounter counter;
    counter.Limit = limit;
    return Residue(counter, corrections) ? uint32_t(counter.Count) : UINT32_MAX;
}

} // namespace velk::bitstream
