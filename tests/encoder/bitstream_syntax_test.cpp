// Writer-side syntax against the decoder's readers: bit fields, tree
// descriptions and codes, every bundle batch form, coefficients, residues.
#include "base/cpu.h"
#include "encoder/bitstream/bit_writer.h"
#include "encoder/bitstream/bundle_writer.h"
#include "encoder/bitstream/coefficient_writer.h"
#include "encoder/bitstream/tree_writer.h"
#include "video/bitreader.h"
#include "video/bundle.h"
#include "video/code_tree.h"
#include "video/coefficients.h"
#include "video/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace bs = velk::bitstream;

namespace {

// Finishes a copy of the writer, taken by value, so a test can still ask its own writer for
// BitCount() or go on adding to it. Bytes is declared before Reader because members are
// initialised in that order and Reader is set up on the buffer that Bytes holds.
struct Stream {
    std::vector<uint8_t> Bytes;
    velk::BitReader Reader;
    explicit Stream(bs::BitWriter w) : Bytes(w.Finish()) {
        Reader.Init(Bytes.data(), Bytes.size(), 0);
    }
};

// The reader's tree for t, built by the reader itself from t's description.
velk::CodeTree ToReaderTree(const bs::TreeCode &t) {
    // EXPECT rather than ASSERT, since a fatal gtest assertion can only stand in a function that
    // returns void.
    bs::BitWriter w;
    EXPECT_TRUE(bs::WriteTreeDescription(w, t));
    Stream s(w);
    velk::CodeTree r;
    velk::ReadCodeTree(s.Reader, r);
    return r;
}

// Shuffling 0..15 gives a permutation, so SetTree finds no duplicate to refuse. The shape is drawn
// from 1..15: shape 0 is left out because its description has no room for a map, and ToReaderTree
// could not write such a tree.
bs::TreeCode RandomTree(std::mt19937 &rng) {
    uint8_t map[16];
    std::iota(map, map + 16, 0);
    std::shuffle(map, map + 16, rng);
    bs::TreeCode t;
    uint32_t shape = 1 + rng() % 15;
    EXPECT_TRUE(bs::SetTree(t, shape, map));
    return t;
}

} // namespace

// Writes fields of 1 to 32 bits and reads them back in order. A round may draw no fields at all,
// which must give an empty stream.
TEST(BitWriterTest, RandomFieldsReadBackAndPadToWords) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        bs::BitWriter w;
        std::vector<std::pair<uint32_t, uint32_t>> fields;
        uint64_t total = 0;
        for (int i = 0, n = int(rng() % 300); i < n; ++i) {
            // A width of 32 is handled apart in the two lines that follow, because shifting a
            // 32-bit value by 32 is undefined in C++.
            uint32_t bits = 1 + rng() % 32;
            uint32_t value = uint32_t(rng()) & (bits == 32 ? ~0u : (1u << bits) - 1);
            fields.push_back({value, bits});
            // For a 5-bit field this sets bits 5..31 to one, so a writer that failed to mask its
            // input would spoil the neighbouring fields.
            w.Put(value | (bits < 32 ? ~0u << bits : 0u), bits); // high garbage is ignored
            total += bits;
        }
        ASSERT_EQ(w.BitCount(), total);
        Stream s(w);
        // The stream is rounded up to whole 32-bit words: 33 bits give (33 + 31) / 32 * 4 = 8
        // bytes, and 0 bits give none.
        ASSERT_EQ(s.Bytes.size(), (total + 31) / 32 * 4);
        for (auto [value, bits] : fields) ASSERT_EQ(s.Reader.Read(bits), value);
        // The reader's end position must take in the padding too, even when the last field stops
        // inside a word.
        EXPECT_EQ(s.Reader.EndPosition(), s.Bytes.size());
    }
}

TEST(BitWriterTest, AppendKeepsBitOrderAcrossUnalignedJoins) {
    std::mt19937 rng(3);
    bs::BitWriter a, b, direct;
    // The first 40 values put 200 bits in a, which ends 8 bits into a word, so the 185 bits of b
    // have to be shifted as they are joined on.
    for (int i = 0; i < 77; ++i) {
        uint32_t v = rng() & 0x1F;
        (i < 40 ? a : b).Put(v, 5);
        direct.Put(v, 5);
    }
    a.Append(b);
    EXPECT_EQ(a.BitCount(), direct.BitCount());
    EXPECT_EQ(a.Finish(), direct.Finish());
}

TEST(TreeWriterTest, ShuffleDescriptionsMatchTheReaderBitForBit) {
    // A merge outcome determines its bits, so describing the map the reader
    // built from random bits must give back exactly those bits.
    std::mt19937 rng(11);
    for (uint32_t levels = 0; levels <= 3; ++levels) {
        for (int round = 0; round < 50; ++round) {
            bs::BitWriter raw;
            // The header is assembled by hand: 4 bits of shape, a 0 bit that selects the shuffle
            // form, and 2 bits of level, 7 bits in all. Shape 0 is avoided because its description
            // ends after the shape.
            raw.Put(1 + rng() % 15, 4);
            raw.PutBit(0);
            raw.Put(levels, 2);
            // 64 random bits are more than the longest merge can use, which is 49, so the reader
            // never runs into the padding.
            for (int i = 0; i < 64; ++i) raw.PutBit(rng() & 1);
            Stream in(raw);
            velk::CodeTree read;
            velk::ReadCodeTree(in.Reader, read);
            const uint64_t used = in.Reader.BitsConsumed();
            // Level 0 merges eight pairs of single symbols, and each pair takes one bit to say
            // which comes first.
            if (levels == 0) {
                EXPECT_EQ(used, 7u + 8u);
            }
            // Merging two runs of k symbols takes k to 2k - 1 bits, as nothing is sent once one
            // run is empty. The four rounds therefore take 8, 8..12, 8..14 and 8..15 bits, which
            // add up to 32..49.
            if (levels == 3) {
                EXPECT_GE(used, 7u + 32u);
                EXPECT_LE(used, 7u + 49u);
            }
            bs::TreeCode tree;
            ASSERT_TRUE(bs::SetTree(tree, read.Shape, read.SymbolMap));
            bs::BitWriter w;
            ASSERT_TRUE(
                bs::WriteTreeDescription(w, tree, {bs::TreeForm::Shuffle, 1, uint8_t(levels)}));
            ASSERT_EQ(w.BitCount(), used);
            // Only the first `used` bits are compared, since raw carries unused random bits after
            // them.
            Stream back(w), again(raw);
            for (uint64_t i = 0; i < used; ++i)
                ASSERT_EQ(back.Reader.ReadBit(), again.Reader.ReadBit());
        }
    }
}

// Each round writes a description and then 40 coded values behind it, so a description that is one
// bit too long or too short also shows up as wrong values.
TEST(TreeWriterTest, EveryFormAndValueRoundTrips) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        bs::TreeCode tree;
        bs::TreeDescription how;
        const int form = round % 3;
        // The plain form leaves the tree as constructed: shape 0 with the identity map, which is
        // all that form can express.
        if (form == 0) {
            how = {bs::TreeForm::Plain, 1, 0};
        } else if (form == 1) { // explicit: a random head, the rest ascending
            // The explicit form names 1 to 8 leading symbols and leaves the rest in ascending
            // order. Sorting the tail makes the random map one that such a list can describe.
            uint8_t count = uint8_t(1 + rng() % 8), map[16];
            std::iota(map, map + 16, 0);
            std::shuffle(map, map + 16, rng);
            std::sort(map + count, map + 16);
            ASSERT_TRUE(bs::SetTree(tree, 1 + rng() % 15, map));
            how = {bs::TreeForm::Explicit, count, 0};
        } else {
            tree = RandomTree(rng);
            // Level 3 runs all four merge rounds and so can reach any permutation, which a fully
            // random map needs.
            how = {bs::TreeForm::Shuffle, 1, 3};
        }
        bs::BitWriter w;
        ASSERT_TRUE(bs::WriteTreeDescription(w, tree, how));
        uint32_t values[40];
        uint64_t expectedBits = w.BitCount();
        for (uint32_t &v : values) {
            v = rng() % 16;
            bs::WriteTreeValue(w, tree, v);
            expectedBits += bs::TreeValueCost(tree, v);
        }
        ASSERT_EQ(w.BitCount(), expectedBits);
        Stream s(w);
        velk::CodeTree read;
        velk::ReadCodeTree(s.Reader, read);
        ASSERT_EQ(read.Shape, tree.Shape);
        ASSERT_TRUE(std::equal(read.SymbolMap, read.SymbolMap + 16, tree.SymbolMap));
        for (uint32_t v : values) ASSERT_EQ(velk::DecodeValue(s.Reader, read), v);
        // The reader must use exactly the description's bits plus the sum of TreeValueCost, which
        // ties the cost function to the real code lengths.
        ASSERT_EQ(s.Reader.BitsConsumed(), expectedBits);
    }
}

TEST(TreeWriterTest, DescriptionChoicesAndRefusals) {
    bs::TreeCode identity;
    uint32_t bits = 0;
    bs::TreeDescription how;
    EXPECT_TRUE(bs::BestDescription(identity, how, &bits));
    EXPECT_EQ(bits, 4u); // shape 0: the 4-bit shape alone

    uint8_t swapped[16];
    std::iota(swapped, swapped + 16, 0);
    std::swap(swapped[0], swapped[1]);
    bs::TreeCode zero;
    // SetTree itself accepts shape 0 with a changed map. The refusal comes later, when a
    // description is asked for.
    ASSERT_TRUE(bs::SetTree(zero, 0, swapped));
    EXPECT_FALSE(bs::BestDescription(zero, how)); // shape 0 cannot carry a map
    bs::BitWriter w;
    EXPECT_FALSE(bs::WriteTreeDescription(w, zero));
    // A refused description must leave the writer untouched, not half written.
    EXPECT_EQ(w.BitCount(), 0u);

    bs::TreeCode one;
    ASSERT_TRUE(bs::SetTree(one, 4, swapped)); // 1 0 2 3 ...: a one-entry list
    EXPECT_TRUE(bs::BestDescription(one, how, &bits));
    EXPECT_EQ(how.Form, bs::TreeForm::Explicit);
    EXPECT_EQ(how.ListCount, 1);
    // Shape, form bit, 3-bit count and one 4-bit symbol make 12 bits. The cheapest shuffle would
    // take 4 + 1 + 2 + 8 = 15, so the list wins.
    EXPECT_EQ(bits, 4u + 1 + 3 + 4);

    uint8_t pairs[16];
    std::iota(pairs, pairs + 16, 0);
    std::swap(pairs[2], pairs[3]);
    std::swap(pairs[14], pairs[15]); // no list of 8 reaches this; one merge level does
    ASSERT_TRUE(bs::SetTree(one, 4, pairs));
    EXPECT_TRUE(bs::BestDescription(one, how, &bits));
    EXPECT_EQ(how.Form, bs::TreeForm::Shuffle);
    // The level field counts from zero: 0 stands for one round of merging.
    EXPECT_EQ(how.Levels, 0);
    EXPECT_EQ(bits, 4u + 1 + 2 + 8);
    for (uint8_t c = 1; c <= 8; ++c)
        EXPECT_FALSE(bs::CanDescribe(one, {bs::TreeForm::Explicit, c, 0}));

    uint8_t dup[16];
    std::iota(dup, dup + 16, 0);
    // Symbol 2 now appears twice and 3 not at all, so the map is no permutation and value 3 would
    // have no code.
    dup[3] = 2;
    EXPECT_FALSE(bs::SetTree(one, 4, dup));
}

TEST(TreeWriterTest, ChosenTreesAreDescribableAndFavourFrequentValues) {
    std::mt19937 rng(9);
    for (int round = 0; round < 100; ++round) {
        // The histogram folds a normal distribution to its absolute value and clamps it at 15, so
        // small values dominate. With n = 0 the counts stay zero, and a describable tree must
        // still come back.
        uint32_t counts[16] = {};
        for (int i = 0, n = int(rng() % 500); i < n; ++i)
            ++counts[std::min<uint32_t>(
                15, uint32_t(std::abs(int(std::normal_distribution<>(0, 1 + round % 5)(rng)))))];
        bs::TreeCode tree = bs::ChooseTree(counts);
        bs::TreeDescription how;
        uint32_t described = 0;
        ASSERT_TRUE(bs::BestDescription(tree, how, &described));
        // The yardstick is shape 0, with 4 bits to describe it and 4 bits for each value. The
        // chosen tree's cost includes its own description, so a better code that does not pay for
        // its map would fail here.
        uint64_t cost = described, plain = 4;
        for (uint32_t v = 0; v < 16; ++v) {
            cost += uint64_t(counts[v]) * bs::TreeValueCost(tree, v);
            plain += 4ull * counts[v];
        }
        EXPECT_LE(cost, plain);
    }
    uint32_t skewed[16] = {};
    // With 1000 of 1010 values equal to 9, that value must get the one-bit code, although neither
    // shape nor map is prescribed.
    skewed[9] = 1000;
    skewed[3] = 10;
    bs::TreeCode tree = bs::ChooseTree(skewed);
    EXPECT_EQ(bs::TreeValueCost(tree, 9), 1u);
}

namespace {

// A reader-side bundle on a buffer of the decoder's size for a 320-pixel luma.
struct ReaderBundle {
    static constexpr uint32_t Pitch = 320;
    std::vector<uint8_t> Buffer;
    velk::Bundle Bundle;
    velk::ColourState Colours;
    // Sets up a bundle without a plane header: the trees are handed over through ToReaderTree
    // instead of being read from the stream. planeWidth must fit the count width the writer was
    // given, or the reader takes a count of another length. Pass coder only for colours, which
    // need the 16 high-nibble trees beside the low one.
    ReaderBundle(velk::BundleKind kind, uint32_t planeWidth, const bs::TreeCode &tree,
                 const bs::ColourCoder *coder = nullptr, bool preI = false) {
        Buffer.resize(velk::BundleBufferBytes(kind, Pitch));
        velk::InitBundle(Bundle, kind, Buffer.data(), Pitch, planeWidth);
        Bundle.Tree = ToReaderTree(tree);
        Colours.RevisionPreI = preI;
        if (coder)
            for (int h = 0; h < 16; ++h) Colours.HighTrees[h] = ToReaderTree(coder->High[h]);
    }
    bool Refill(velk::BundleKind kind, velk::BitReader &r) {
        return velk::RefillBundle(kind, Bundle, r, Colours);
    }
    // Copies what has been loaded but not yet taken. An empty result means that the bundle has no
    // values waiting.
    std::vector<uint8_t> Bytes() const { return {Bundle.ReadPosition, Bundle.EndPosition}; }
};

} // namespace

// The width is the bit length of the largest count. An 8-pixel plane gives 8/16 + 511 = 511 for
// sub-types, so 9 bits, but 8/8 + 511 = 512 for block DCs, so 10. Colours at 320 pixels give 40 *
// 64 + 511 = 3071, so 12.
TEST(BundleWriterTest, CountWidthsFollowThePlaneWidth) {
    struct Case {
        velk::BundleKind Kind;
        uint32_t Width, Bits;
    } cases[] = {{velk::BundleBlockTypes, 320, 10},  {velk::BundleSubBlockTypes, 320, 10},
                 {velk::BundleColours, 320, 12},     {velk::BundlePatterns, 320, 10},
                 {velk::BundleRunLengths, 320, 12},  {velk::BundleColours, 4096, 15},
                 {velk::BundleInterBlockDCs, 8, 10}, {velk::BundleSubBlockTypes, 8, 9}};
    for (const Case &c : cases)
        EXPECT_EQ(bs::BundleCountWidth(c.Kind, c.Width), c.Bits) << c.Kind << " " << c.Width;
}

TEST(BundleWriterTest, TypeBatchesFillRepeatAndCodedFormsRoundTrip) {
    std::mt19937 rng(21);
    const std::vector<std::vector<uint8_t>> cases = {
        {7},                                  // fill form, one value
        std::vector<uint8_t>(40, 3),          // fill form
        {0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 2}, // leading repeat of the initial last value 0
        [] {
            std::vector<uint8_t> v(37, 9);
            v.push_back(1);
            return v;
        }(), // 32 + 4 + 1 repeats
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11},
    };
    for (int round = 0; round < 30 + int(cases.size()); ++round) {
        std::vector<uint8_t> values;
        // The first rounds take the fixed cases. Later ones draw 1 to 40 values and copy the
        // previous value about one time in three, or 0 at the start, so that repeats turn up
        // between literal values.
        if (round < int(cases.size()))
            values = cases[round];
        else
            for (int i = 0, n = 1 + int(rng() % 40); i < n; ++i)
                values.push_back(
                    uint8_t(rng() % 3 == 0 ? (values.empty() ? 0 : values.back()) : rng() % 10));
        bs::TreeCode tree = RandomTree(rng);
        const uint32_t width = bs::BundleCountWidth(velk::BundleBlockTypes, 320);
        bs::BitWriter w;
        bs::TreeStats stats;
        ASSERT_TRUE(
            bs::WriteTypeBatch(w, tree, width, values.data(), uint32_t(values.size()), &stats));
        Stream s(w);
        ReaderBundle rb(velk::BundleBlockTypes, 320, tree);
        ASSERT_TRUE(rb.Refill(velk::BundleBlockTypes, s.Reader));
        EXPECT_EQ(rb.Bytes(), values);
        // Equal bit counts show that the batch was read to its end, which matching values alone
        // would not.
        EXPECT_EQ(s.Reader.BitsConsumed(), w.BitCount());
    }
    bs::BitWriter w;
    const uint8_t mixed[] = {1, 12};
    EXPECT_FALSE(bs::WriteTypeBatch(w, bs::TreeCode{}, 10, mixed, 2)); // 12 is a repeat code
    const uint8_t twelve[] = {12, 12};
    EXPECT_TRUE(bs::WriteTypeBatch(w, bs::TreeCode{}, 10, twelve, 2)); // but fine as a fill
}

TEST(BundleWriterTest, ColourBatchesCarryTheHighNibbleStateAcrossBatches) {
    std::mt19937 rng(4);
    for (bool preI : {false, true}) {
        bs::ColourCoder coder;
        for (auto &t : coder.High) t = RandomTree(rng);
        coder.Low = RandomTree(rng);
        // One reader bundle serves all twelve batches, because the high nibble of the last colour
        // picks the tree for the next one and must live on from batch to batch, as coder.LastHigh
        // does on the writer's side.
        ReaderBundle rb(velk::BundleColours, 320, coder.Low, &coder, preI);
        bs::BitWriter w;
        std::vector<std::vector<uint8_t>> batches;
        for (int b = 0; b < 12; ++b) {
            // Batches 0, 3, 6 and 9 are fills. Batch 1 is not, so it can take the edge values on
            // both sides of 128, where the older colour coding changes sign.
            const bool fill = b % 3 == 0;
            std::vector<uint8_t> pixels(1 + rng() % 70);
            for (auto &p : pixels) p = uint8_t(rng());
            if (fill) std::fill(pixels.begin(), pixels.end(), pixels[0]);
            if (b == 1) pixels = {0, 1, 127, 128, 129, 255};
            std::vector<uint8_t> coded;
            // The batch writer takes colours in coded form. Before revision 'i' that is sign and
            // magnitude around 128, so 0x20 goes out as 0xE0.
            for (uint8_t p : pixels) coded.push_back(bs::CodedColour(p, preI));
            ASSERT_TRUE(
                bs::WriteColourBatch(w, coder, 12, coded.data(), uint32_t(coded.size()), fill));
            if (fill) {
                EXPECT_EQ(coder.LastHigh, uint32_t(coded[0] >> 4u));
            }
            // The expectation is what the decoder stores, not the pixel that went in, as a 0 does
            // not survive the older coding.
            for (auto &p : pixels) p = bs::StoredColour(bs::CodedColour(p, preI), preI);
            batches.push_back(pixels);
        }
        Stream s(w);
        for (const auto &expected : batches) {
            ASSERT_TRUE(rb.Refill(velk::BundleColours, s.Reader));
            EXPECT_EQ(rb.Bytes(), expected);
            // Without this the bundle would still count as loaded, and the next Refill would leave
            // the following batch in the stream.
            rb.Bundle.ReadPosition = rb.Bundle.EndPosition; // all taken
        }
        EXPECT_EQ(rb.Colours.LastHighNibble, coder.LastHigh);
    }
    // Only the value 0 is lost before revision 'i'; it becomes 1.
    for (int p = 0; p < 256; ++p)
        EXPECT_EQ(bs::StoredColour(bs::CodedColour(uint8_t(p), true), true), p ? p : 1);
}

TEST(BundleWriterTest, PatternOffsetAndRunLengthBatchesRoundTrip) {
    std::mt19937 rng(8);
    for (int round = 0; round < 40; ++round) {
        const uint32_t n = 1 + rng() % 60;
        const bool fill = round % 4 == 0;
        bs::TreeCode tree = RandomTree(rng);
        std::vector<uint8_t> patterns(n), runs(n);
        std::vector<int8_t> offsets(n);
        for (uint32_t i = 0; i < n; ++i) {
            patterns[i] = uint8_t(rng());
            runs[i] = uint8_t(fill ? 6 : rng() % 16);
            // Fill rounds alternate between 0 and -15, so the fill form is tried both without and
            // with a sign. Other rounds cover -15..15.
            offsets[i] = int8_t(fill ? (round % 8 ? -15 : 0) : int(rng() % 31) - 15);
        }
        bs::BitWriter w;
        ASSERT_TRUE(bs::WritePatternBatch(w, tree, 10, patterns.data(), n));
        ASSERT_TRUE(bs::WriteOffsetBatch(w, tree, 10, offsets.data(), n, fill));
        ASSERT_TRUE(bs::WriteRunLengthBatch(w, tree, 12, runs.data(), n, fill));
        // The three batches share one stream with nothing to mark where each begins, so the
        // refills below have to follow the order of the writes.
        Stream s(w);
        ReaderBundle pat(velk::BundlePatterns, 320, tree), off(velk::BundleXOffsets, 8, tree),
            run(velk::BundleRunLengths, 320, tree);
        ASSERT_TRUE(pat.Refill(velk::BundlePatterns, s.Reader));
        ASSERT_TRUE(off.Refill(velk::BundleXOffsets, s.Reader));
        ASSERT_TRUE(run.Refill(velk::BundleRunLengths, s.Reader));
        EXPECT_EQ(pat.Bytes(), patterns);
        EXPECT_EQ(run.Bytes(), runs);
        // The bundle holds offsets as raw bytes, so -15 is expected as 241.
        std::vector<uint8_t> offsetBytes(offsets.begin(), offsets.end());
        EXPECT_EQ(off.Bytes(), offsetBytes);
        EXPECT_EQ(s.Reader.BitsConsumed(), w.BitCount());
    }
    bs::BitWriter w;
    // A magnitude is coded as one tree value, which ends at 15, so 16 cannot be written.
    const int8_t wide[] = {16};
    EXPECT_FALSE(bs::WriteOffsetBatch(w, bs::TreeCode{}, 9, wide, 1, false));
    // A fill carries a single value, so asking for one over differing offsets must be refused.
    const int8_t uneven[] = {1, 2};
    EXPECT_FALSE(bs::WriteOffsetBatch(w, bs::TreeCode{}, 9, uneven, 2, true));
    EXPECT_EQ(w.BitCount(), 0u);
}

TEST(BundleWriterTest, DcBatchesUseDeltaGroupsWithWrapAround) {
    struct Case {
        bool Intra;
        std::vector<int16_t> Values;
        // A 10-bit count comes first. An intra batch then has an 11-bit first value, an inter
        // batch 10 bits of magnitude plus a sign if it is not zero. Up to eight deltas follow per
        // group behind a 4-bit length L. Nine equal values thus cost 10 + 11 + 4, since L = 0
        // sends no deltas.
        uint64_t Bits; // 0: not checked
    } cases[] = {
        {true, {2047}, 10 + 11},
        {true, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}, 10 + 11 + 4}, // L = 0 group
        {true, {0, -1, 32766, -32767, 5, 5, 5, 5, 5, 6}, 0}, // the third delta wraps: +3
        {false, {-1023, 1023, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {false, {0}, 10 + 10}, // a zero has no sign bit
    };
    for (const Case &c : cases) {
        bs::BitWriter w;
        const uint32_t n = uint32_t(c.Values.size());
        ASSERT_TRUE(bs::WriteDcBatch(w, c.Intra, 10, c.Values.data(), n));
        if (c.Bits) {
            EXPECT_EQ(w.BitCount(), c.Bits);
        }
        Stream s(w);
        const velk::BundleKind kind =
            c.Intra ? velk::BundleIntraBlockDCs : velk::BundleInterBlockDCs;
        ReaderBundle rb(kind, 8, bs::TreeCode{});
        ASSERT_TRUE(rb.Refill(kind, s.Reader));
        // Deltas are added modulo 2^16: from 32766 to -32767 is -65533, which is the same as +3.
        for (int16_t v : c.Values) EXPECT_EQ(rb.Bundle.TakeDC(), v);
        EXPECT_EQ(s.Reader.BitsConsumed(), w.BitCount());
    }
    bs::BitWriter w;
    // An intra batch starts with an unsigned value, so -1 fails there, though later values may be
    // negative. 1024 does not fit the 10-bit inter magnitude. From 0 to -32768 the delta has
    // magnitude 32768, which needs 16 bits, while a 4-bit group length ends at 15.
    const int16_t negativeIntra[] = {-1}, wideInter[] = {1024}, halfTurn[] = {0, -32768};
    EXPECT_FALSE(bs::WriteDcBatch(w, true, 9, negativeIntra, 1));
    EXPECT_FALSE(bs::WriteDcBatch(w, false, 9, wideInter, 1));
    EXPECT_FALSE(bs::WriteDcBatch(w, true, 9, halfTurn, 2));
    EXPECT_EQ(w.BitCount(), 0u);
}

TEST(BundleWriterTest, ZeroCountFinishesTheBundle) {
    bs::BitWriter w;
    bs::WriteFinishedCount(w, 10);
    const uint8_t v[] = {3};
    // This batch is there to be ignored: once the zero count has been read, a further Refill must
    // take no bits, so only the first 10 are consumed.
    ASSERT_TRUE(bs::WriteTypeBatch(w, bs::TreeCode{}, 10, v, 1));
    Stream s(w);
    ReaderBundle rb(velk::BundleBlockTypes, 320, bs::TreeCode{});
    ASSERT_TRUE(rb.Refill(velk::BundleBlockTypes, s.Reader));
    EXPECT_TRUE(rb.Bundle.Finished);
    ASSERT_TRUE(rb.Refill(velk::BundleBlockTypes, s.Reader));
    EXPECT_FALSE(rb.Bundle.Loaded());
    EXPECT_EQ(s.Reader.BitsConsumed(), 10u);
}

namespace {

// Styles give sparse values in -3..3, dense ones in -200..200, mostly -1..1 with rare ±32767, and
// the range -32767..32767. -32768 is never drawn, because the writer refuses it in an AC position.
int16_t RandomCoefficient(std::mt19937 &rng, int style) {
    switch (style) {
    case 0:
        return int16_t(rng() % 5 == 0 ? int(rng() % 7) - 3 : 0); // sparse, small
    case 1:
        return int16_t(int(rng() % 401) - 200);
    case 2:
        return int16_t(rng() % 16 == 0 ? (rng() & 1 ? 32767 : -32767) : int(rng() % 3) - 1);
    default:
        return int16_t(int(rng() % 65535) - 32767);
    }
}

} // namespace

TEST(CoefficientWriterTest, RandomBlocksRoundTripThroughTheReader) {
    std::mt19937 rng(13);
    for (int round = 0; round < 400; ++round) {
        int16_t block[64] = {};
        if (round % 50) // every 50th block has no AC coefficient at all
            for (int i = 1; i < 64; ++i) block[i] = RandomCoefficient(rng, round % 4);
        // The DC value is random because the coefficient writer must pass over it: DCs travel in
        // bundles of their own.
        block[0] = int16_t(rng());
        bs::BitWriter w;
        ASSERT_TRUE(bs::WriteCoefficients(w, block));
        // CoefficientBits counts without writing, so it is held against the length of the real
        // output.
        ASSERT_EQ(bs::CoefficientBits(block), w.BitCount());
        w.Put(0xA, 4); // the quantiser level that follows
        Stream s(w);
        int16_t read[64];
        // Garbage in the target shows that the reader itself clears the positions that carry no
        // coefficient. Only the DC is put in beforehand, as the reader has to leave it alone.
        std::fill(read, read + 64, int16_t(0x5555));
        read[0] = block[0];
        velk::ReadCoefficients(s.Reader, read);
        ASSERT_TRUE(std::equal(block, block + 64, read)) << "round " << round;
        ASSERT_EQ(s.Reader.Read(4), 0xAu);
        ASSERT_EQ(s.Reader.BitsConsumed(), w.BitCount());
    }
    // Lone and paired coefficients reach every branch of the counted form:
    // each group and subtree empty, alone, or below a wider neighbour.
    for (int s = 1; s < 64; ++s)
        for (int m : {1, 6, 300}) {
            int16_t block[64] = {};
            block[velk::CoefficientScan[s]] = int16_t(m);
            // (s * 7) % 63 + 1 stays in 1..63 and never equals s, so the second coefficient hits
            // neither the DC nor the first one. For s = 1 it falls on position 8.
            block[velk::CoefficientScan[(s * 7) % 63 + 1]] = int16_t(-(m % 5 + 1));
            bs::BitWriter w;
            ASSERT_TRUE(bs::WriteCoefficients(w, block));
            ASSERT_EQ(bs::CoefficientBits(block), w.BitCount()) << "position " << s << " " << m;
        }
    int16_t dcOnly[64] = {900};
    bs::BitWriter w;
    ASSERT_TRUE(bs::WriteCoefficients(w, dcOnly));
    EXPECT_EQ(w.BitCount(), 4u); // P = 0 alone
    int16_t tooBig[64] = {};
    // Magnitude 32768 needs 16 bit-planes, but the 4-bit plane count ends at 15. The writer
    // refuses without output, and the counter answers UINT32_MAX.
    tooBig[63] = -32768;
    bs::BitWriter refused;
    EXPECT_FALSE(bs::WriteCoefficients(refused, tooBig));
    EXPECT_EQ(refused.BitCount(), 0u);
    EXPECT_EQ(bs::CoefficientBits(tooBig), UINT32_MAX);
}

TEST(CoefficientWriterTest, CountedBitsAtEveryLevelMatchTheReference) {
    // The function chosen for an empty feature mask is the reference. The loop stops at the level
    // probed on the running machine, so no variant is called that its processor cannot execute.
    const bs::CoefficientBitsFn reference = bs::CoefficientBitsFor(0);
    std::mt19937 rng(29);
    for (uint32_t level = 1; level <= velk::CpuLevel(velk::CpuProbedFeatures()); ++level) {
        const bs::CoefficientBitsFn bits = bs::CoefficientBitsFor(velk::CpuMaskOfLevel(level));
        for (int round = 0; round < 2000; ++round) {
            int16_t block[64] = {};
            // Kinds 0 to 3 fill 1, 3, 5 or 7 of 8 positions on average, and kind 4 draws a value
            // for all 63.
            const int kind = round % 5;
            // Sparse blocks leave groups and subtrees empty in every mix.
            for (int i = 1; i < 64; ++i)
                if (kind < 4 ? rng() % 8 < uint32_t(2 * kind + 1) : true)
                    block[i] = RandomCoefficient(rng, round % 4);
            block[0] = int16_t(rng());
            // Now and then an AC coefficient is made unwritable, so the variants must also agree
            // on the refusal value.
            if (round % 97 == 0) block[1 + rng() % 63] = -32768;
            ASSERT_EQ(bits(block), reference(block)) << "level " << level << " round " << round;
        }
        // -32768 is no reason to refuse in the DC position, which is not counted: only the 4-bit
        // plane count remains.
        int16_t dcOnly[64] = {-32768};
        EXPECT_EQ(bits(dcOnly), 4u);
    }
}

TEST(CoefficientWriterTest, ResiduesRoundTripAndStopAtTheirLastChange) {
    std::mt19937 rng(17);
    for (int round = 0; round < 1000; ++round) {
        int8_t corrections[64] = {};
        const int style = round % 5;
        for (int i = 0; i < 64; ++i) {
            if ((style == 0 && rng() % 6) || (style == 4 && rng() % 12)) continue;
            // style 4: a few larger steps, as the fast preset tries, whose
            // least count rules most limits out before the walk
            const int step = int(rng() % 8) << (rng() % 4);
            // Style 3 spans -128..127, style 4 reaches ±56 (7 << 3), and the others stay within
            // -4..4.
            corrections[i] = int8_t(style == 3   ? int(rng() % 256) - 128
                                    : style == 4 ? (rng() & 1 ? step : -step)
                                                 : int(rng() % 9) - 4);
        }
        while (bs::ResidueChangeCount(corrections) > 128) corrections[rng() % 64] = 0;
        // Two rounds are pinned: a residue without any change, and one with -128, whose magnitude
        // has no positive int8_t counterpart.
        if (round == 1) std::fill(corrections, corrections + 64, int8_t(0));
        if (round == 2) corrections[5] = -128;
        bs::BitWriter w;
        ASSERT_TRUE(bs::WriteResidue(w, corrections));
        const uint64_t bits = w.BitCount();
        ASSERT_EQ(bs::ResidueBits(corrections), bits);
        // Under a limit the count is exact up to it, and above it past it.
        for (uint32_t limit : {0u, uint32_t(bits) / 2, uint32_t(bits) - 1, uint32_t(bits)}) {
            const uint32_t limited = bs::ResidueBits(corrections, limit);
            if (bits <= limit)
                ASSERT_EQ(limited, bits);
            else
                ASSERT_GT(limited, limit) << "round " << round << " limit " << limit;
        }
        w.Put(0x3C, 8); // whatever follows must be left unread
        Stream s(w);
        // The 7-bit budget belongs to the residue's bits but is read by the caller. It holds the
        // number of changes less one, so at most 128 changes can be coded.
        const uint32_t budget = s.Reader.Read(7);
        uint8_t read[64];
        velk::ReadResidue(s.Reader, budget, read);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(read[i], uint8_t(corrections[i])) << "round " << round;
        ASSERT_EQ(s.Reader.BitsConsumed(), bits);
        // The reader has to stop by counting changes alone. One bit too many or too few would
        // shift this marker.
        ASSERT_EQ(s.Reader.Read(8), 0x3Cu);
    }
    int8_t many[64];
    // A correction costs one change per set bit of its magnitude: 3 has two, so 64 * 2 = 128.
    // Turning one of them into 7 adds a third bit and passes the limit.
    std::fill(many, many + 64, int8_t(3)); // 128 changes: the most a budget allows
    bs::BitWriter w;
    EXPECT_TRUE(bs::WriteResidue(w, many));
    many[0] = 7; // 129
    bs::BitWriter refused;
    EXPECT_FALSE(bs::WriteResidue(refused, many));
    EXPECT_EQ(refused.BitCount(), 0u);
    EXPECT_EQ(bs::ResidueBits(many), UINT32_MAX);
}
