/*
 * Turns the values of one batch into a count field followed by fill, tree-coded or delta-coded
 * bits. Each batch writer makes its checks before it puts its first bit, so a false return leaves
 * the output, the statistics and the colour state as they were. Once the checks pass, the bits go
 * through a cursor, except for the type fill form and the start of a DC batch, which are put
 * straight into the writer. Only the colour coder carries state from one batch to the next, so its
 * batches must be written in stream order.
 */
#include "encoder/bitstream/bundle_writer.h"

#include "video/bundle.h"

#include <bit>
#include <cstdlib>
#include <vector>

namespace velk::bitstream {

namespace {

// Zero is refused because a zero count marks the bundle as finished. A width of 4 takes 1 to 15
// values.
bool CountFits(uint32_t n, uint32_t countWidth) {
    return n >= 1 && countWidth >= 1 && countWidth <= 15 && n < (1u << countWidth);
}

// True for a single value, so a type batch of one takes the fill form.
bool AllEqual(const uint8_t *values, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i)
        if (values[i] != values[0]) return false;
    return true;
}

/* The batches put their bits through a cursor, which keeps them in
 * registers (see BitWriter::Cursor). */
void Count(TreeStats *stats, uint32_t symbol) {
    if (stats) ++stats->Counts[symbol];
}

/* The value's code and its sign (none for 0) in one put: a branch on the
 * sign would be a guess. */
void PutSignedMagnitude(BitWriter::Cursor &out, const TreeCode &tree, int v, TreeStats *stats) {
    const uint32_t m = uint32_t(std::abs(v));
    // The mask only bounds the lookup: WriteOffsetBatch has already limited v to -15..15.
    const ShapeCode &code = ShapeCodes[tree.Shape][tree.IndexOf[m & 15]];
    // The sign sits just above the code: -3 with a 4-bit code puts 5 bits, the top one set.
    out.Put(code.Bits | uint32_t(v < 0) << code.Length, code.Length + (m != 0));
    Count(stats, m);
}

} // namespace

uint32_t BundleBatchCapacity(BundleKind kind, uint32_t lumaPitch) {
    const bool dc = kind == BundleIntraBlockDCs || kind == BundleInterBlockDCs;
    // DC values take two bytes each in the buffer, the other kinds one.
    return (velk::BundleBufferBytes(kind, lumaPitch) - 512) / (dc ? 2 : 1);
}

uint8_t CodedColour(uint8_t pixel, bool revisionPreI) {
    if (!revisionPreI) return pixel;
    if (pixel >= 128) return uint8_t(pixel - 128);
    if (pixel == 0) pixel = 1;
    // Below 128 the distance from 128 gets the top bit: 127 becomes 129 (distance 1) and 1 becomes
    // 255 (distance 127).
    return uint8_t(256 - pixel);
}

uint8_t StoredColour(uint8_t coded, bool revisionPreI) {
    if (!revisionPreI) return coded;
    int m = coded & 127;
    // A high nibble of 8 or more means the sign bit is set: 129 gives -1 + 128 = 127.
    return uint8_t(((coded >> 4) < 8 ? m : -m) + 128);
}

void WriteFinishedCount(BitWriter &out, uint32_t countWidth) {
    out.Put(0, countWidth);
}

bool WriteTypeBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                    const uint8_t *values, uint32_t n, TreeStats *stats) {
    if (!CountFits(n, countWidth)) return false;
    // The fill form has four bits for the value, and Put would silently cut a larger one.
    for (uint32_t i = 0; i < n; ++i)
        if (values[i] > 15) return false;
    if (AllEqual(values, n)) {
        out.Put(n, countWidth);
        out.PutBit(1);
        out.Put(values[0], 4);
        return true;
    }
    /* Runs of the last value use the repeat codes, longest first. */
    static constexpr uint32_t Repeats[4] = {4, 8, 12, 32};
    // Symbols are collected before anything is put, since a value that cannot be coded may turn up
    // late in the batch.
    std::vector<uint8_t> symbols;
    symbols.reserve(n);
    // The last value starts at 0, so leading zeros can use a repeat code at once: 0,0,0,0,0,7
    // becomes the symbols 12, 0, 7.
    uint32_t last = 0;
    for (uint32_t i = 0; i < n;) {
        uint32_t run = 0;
        while (i + run < n && values[i + run] == last) ++run;
        int code = -1;
        for (int r = 3; r >= 0; --r)
            if (run >= Repeats[r]) {
                code = r;
                break;
            }
        if (code >= 0) {
            symbols.push_back(uint8_t(12 + code));
            i += Repeats[code];
            // The last value stays as it is, so the rest of a long run can take further repeats;
            // under four left go out as plain values.
            continue;
        }
        // Symbols 12 to 15 mean repeats here, so such a value has no code of its own.
        if (values[i] >= 12) return false;
        last = values[i];
        symbols.push_back(values[i]);
        ++i;
    }
    BitWriter::Cursor bits(out);
    bits.Put(n, countWidth);
    bits.PutBit(0);
    for (uint8_t s : symbols) {
        WriteTreeValue(bits, tree, s);
        Count(stats, s);
    }
    return true;
}

bool WriteColourBatch(BitWriter &out, ColourCoder &coder, uint32_t countWidth,
                      const uint8_t *values, uint32_t n, bool fill) {
    if (!CountFits(n, countWidth)) return false;
    if (fill && !AllEqual(values, n)) return false;
    BitWriter::Cursor bits(out);
    bits.Put(n, countWidth);
    bits.PutBit(fill);
    // A fill codes its value once, with the same trees, and so moves LastHigh once.
    uint32_t coded = fill ? 1 : n;
    for (uint32_t i = 0; i < coded; ++i) {
        uint32_t h = values[i] >> 4, l = values[i] & 15;
        // The tree is picked by the previous high nibble, so LastHigh may change only after both
        // the put and the count: after 0x5A the next value uses High[5].
        WriteTreeValue(bits, coder.High[coder.LastHigh], h);
        if (coder.HighStats) ++coder.HighStats[coder.LastHigh].Counts[h];
        coder.LastHigh = h;
        WriteTreeValue(bits, coder.Low, l);
        if (coder.LowStats) ++coder.LowStats->Counts[l];
    }
    return true;
}

bool WritePatternBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                       const uint8_t *values, uint32_t n, TreeStats *stats) {
    if (!CountFits(n, countWidth)) return false;
    BitWriter::Cursor bits(out);
    // This kind has no fill flag; the values follow the count directly.
    bits.Put(n, countWidth);
    for (uint32_t i = 0; i < n; ++i) {
        WriteTreeValue(bits, tree, values[i] & 15);
        Count(stats, values[i] & 15);
        WriteTreeValue(bits, tree, values[i] >> 4);
        Count(stats, values[i] >> 4);
    }
    return true;
}

bool WriteOffsetBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                      const int8_t *values, uint32_t n, bool fill, TreeStats *stats) {
    if (!CountFits(n, countWidth)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (values[i] < -15 || values[i] > 15 || (fill && values[i] != values[0])) return false;
    BitWriter::Cursor bits(out);
    bits.Put(n, countWidth);
    bits.PutBit(fill);
    if (fill) {
        uint32_t m = uint32_t(std::abs(values[0]));
        // A fill bypasses the tree, so it adds nothing to the statistics.
        bits.Put(m, 4);
        if (m) bits.PutBit(values[0] < 0);
        return true;
    }
    for (uint32_t i = 0; i < n; ++i) PutSignedMagnitude(bits, tree, values[i], stats);
    return true;
}

bool WriteDcBatch(BitWriter &out, bool intra, uint32_t countWidth, const int16_t *values,
                  uint32_t n) {
    if (!CountFits(n, countWidth)) return false;
    int first = values[0];
    if (intra ? (first < 0 || first > 2047) : (first < -1023 || first > 1023)) return false;
    // A difference of -32768 would need 16 magnitude bits, and the 4-bit width field ends at 15.
    // Others may wrap: 30000 to -30000 is coded as 5536.
    for (uint32_t i = 1; i < n; ++i)
        if (int16_t(values[i] - values[i - 1]) == -32768) return false;
    // These puts must come before the cursor exists: it works on a copy of the pending bits and
    // overwrites the writer's own when it goes.
    out.Put(n, countWidth);
    if (intra) {
        out.Put(uint32_t(first), 11);
    } else {
        out.Put(uint32_t(std::abs(first)), 10);
        if (first) out.PutBit(first < 0);
    }
    /* Each difference and its sign (none for 0) in one put: a branch on
     * the sign would be a guess. */
    BitWriter::Cursor bits(out);
    // Groups start at the second value, as the first is already written; the last group may hold
    // fewer than 8, and a batch of one has none.
    for (uint32_t g = 1; g < n; g += 8) {
        const uint32_t end = g + 8 < n ? g + 8 : n;
        uint32_t any = 0; /* the widest difference is as wide as all or'ed */
        for (uint32_t i = g; i < end; ++i)
            any |= uint32_t(std::abs(int16_t(values[i] - values[i - 1])));
        const uint32_t widest = uint32_t(std::bit_width(any));
        bits.PutFitted(widest, 4);
        // Equal values cost only the 4-bit zero width.
        if (!widest) continue;
        for (uint32_t i = g; i < end; ++i) {
            const int d = int16_t(values[i] - values[i - 1]);
            // Differences 3, -5, 0 give width 3: 3 takes 4 bits, -5 is 5 | 1 << 3 = 13 in 4 bits,
            // and 0 takes 3 bits with no sign.
            bits.PutFitted(uint32_t(std::abs(d)) | uint32_t(d < 0) << widest, widest + (d != 0));
        }
    }
    return true;
}

bool WriteRunLengthBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                         const uint8_t *values, uint32_t n, bool fill, TreeStats *stats) {
    if (!CountFits(n, countWidth)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (values[i] > 15 || (fill && values[i] != values[0])) return false;
    BitWriter::Cursor bits(out);
    bits.Put(n, countWidth);
    bits.PutBit(fill);
    if (fill) {
        // The raw value, not a tree code; the range check above makes it fit.
        bits.Put(values[0], 4);
        return true;
    }
    for (uint32_t i = 0; i < n; ++i) {
        WriteTreeValue(bits, tree, values[i]);
        Count(stats, values[i]);
    }
    return true;
}

} // namespace velk::bitstream
