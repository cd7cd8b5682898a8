// Bit reader, code shapes and tree descriptions.
#include <gtest/gtest.h>

#include <algorithm>

#include "bits.h"
#include "video/code_tree.h"

namespace velk {
namespace {

using test::Bits;
using test::ReaderOver;

// Writes short bit strings with Bits, decodes them through a BitReader over the padded words, and
// compares the decoded values with literal expectations. Raw reads come first, then single shape
// codes, then tree descriptions. Many tests also compare the number of bits consumed, because a
// decoder that takes one bit too many still returns a plausible value but shifts what follows in
// the stream.
TEST(BitReader, LeastSignificantBitFirstAcrossWords) {
    const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xFF, 0x01, 0x78, 0x56, 0x34, 0x12};
    BitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.Read(1), 1u);
    EXPECT_EQ(r.Read(3), 2u);      // bits 1-3 of 0xA5
    EXPECT_EQ(r.Read(12), 0x3CAu); // 0xA5 >> 4, then 0x3C
    EXPECT_EQ(r.Read(15), 0x1FFu);
    EXPECT_EQ(r.Read(5), 0x10u); // last bit of word 0, then word 1
    EXPECT_EQ(r.Read(4), 0x7u);
    EXPECT_EQ(r.Read(24), 0x123456u);
}

// A started word counts in full. From byte 3, no bits leave the end at 3, bits 1 to 32 give 3 + 4
// = 7, and bit 33 opens a second word, giving 11.
TEST(BitReader, EndPositionCountsWholeWordsFromThePlaneStart) {
    std::vector<uint8_t> bytes(20, 0);
    BitReader r;
    r.Init(bytes.data(), bytes.size(), 3); // planes need no alignment
    EXPECT_EQ(r.EndPosition(), 3u);
    r.Read(1);
    EXPECT_EQ(r.EndPosition(), 7u);
    r.Read(31);
    EXPECT_EQ(r.EndPosition(), 7u);
    r.Read(1);
    EXPECT_EQ(r.EndPosition(), 11u);
}

TEST(BitReader, BitsPastThePacketReadAsZero) {
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF};
    BitReader r = ReaderOver(bytes);
    EXPECT_EQ(r.Read(24), 0xFFFFFFu);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(r.Read(15), 0u);
    BitReader far;
    // This start lies far past the three bytes. Cut to 32 bits it would become 0, and the read
    // would return 0x7FFF instead of zero.
    far.Init(bytes.data(), bytes.size(), size_t(1) << 33);
    EXPECT_EQ(far.Read(15), 0u);
}

TEST(CodeShapes, EveryCodeDecodesToItsIndexAndLength) {
    for (uint32_t shape = 0; shape < 16; ++shape)
        for (uint32_t i = 0; i < 16; ++i) {
            Bits b;
            b.ShapeCode(shape, i).Put(0x5A5, 11); // something after the code
            // The reader works on a bare pointer and ReaderOver is deleted for temporaries, so the
            // padded words need a name that lives as long as r.
            const std::vector<uint8_t> bytes_ = b.Words();
            BitReader r = ReaderOver(bytes_);
            EXPECT_EQ(r.ReadCode(shape), i) << "shape " << shape;
            EXPECT_EQ(r.BitsConsumed(), ShapeCodes[shape][i].Length) << "shape " << shape;
            EXPECT_EQ(r.Read(11), 0x5A5u) << "shape " << shape << " index " << i;
        }
}

// The round trip above takes its codes from ShapeCodes, so it cannot notice a wrong table that the
// decoder agrees with. These literal strings can.
TEST(CodeShapes, TableStringsMatch) {
    // A few codes as printed, first bit first.
    const struct {
        uint32_t shape, index;
        const char *code;
    } cases[] = {{0, 1, "1000"},     {1, 2, "11000"},  {7, 6, "110110"},  {8, 1, "10"},
                 {13, 8, "1111000"}, {14, 4, "11100"}, {15, 9, "111100"}, {12, 2, "10"}};
    for (const auto &c : cases) {
        Bits b;
        b.Code(c.code);
        const std::vector<uint8_t> bytes_ = b.Words();
        BitReader r = ReaderOver(bytes_);
        EXPECT_EQ(r.ReadCode(c.shape), c.index) << c.code;
        EXPECT_EQ(r.BitsConsumed(), std::string(c.code).size()) << c.code;
    }
}

TEST(CodeShapes, ScansArePermutations) {
    auto isPermutation = [](const uint8_t *v) {
        bool seen[64] = {};
        for (int i = 0; i < 64; ++i) {
            // The range check must come first, as it keeps the lookup inside seen. With 64 values
            // below 64 and no repeat, each occurs exactly once.
            if (v[i] >= 64 || seen[v[i]]) return false;
            seen[v[i]] = true;
        }
        return true;
    };
    for (int k = 0; k < 16; ++k) EXPECT_TRUE(isPermutation(RunScans[k])) << k;
    EXPECT_TRUE(isPermutation(CoefficientScan));
    for (int s = 0; s < 64; s += 2) EXPECT_EQ(CoefficientScan[s] + 1, CoefficientScan[s + 1]);
}

std::vector<uint8_t> Map(const CodeTree &t) {
    // Two pointers cannot become bytes, so the braces pick the vector's range constructor, which
    // copies the 16 entries.
    return {t.SymbolMap, t.SymbolMap + 16};
}

TEST(CodeTree, ShapeZeroIsAPlainField) {
    Bits b;
    b.Put(0, 4).Put(0xB, 4);
    const std::vector<uint8_t> bytes_ = b.Words();
    BitReader r = ReaderOver(bytes_);
    CodeTree t;
    ReadCodeTree(r, t);
    EXPECT_EQ(r.BitsConsumed(), 4u);
    EXPECT_EQ(DecodeValue(r, t), 0xBu);
}

TEST(CodeTree, ExplicitListThenUnnamedInIncreasingOrder) {
    Bits b;
    // Shape 5, then 1 for an explicit list, then the number of names less one: 7 announces eight
    // names of 4 bits.
    b.Put(5, 4).Bit(1).Put(7, 3);
    const uint8_t named[8] = {15, 3, 9, 0, 4, 12, 1, 7};
    for (uint8_t v : named) b.Put(v, 4);
    const std::vector<uint8_t> bytes_ = b.Words();
    BitReader r = ReaderOver(bytes_);
    CodeTree t;
    ReadCodeTree(r, t);
    EXPECT_EQ(r.BitsConsumed(), 4u + 1 + 3 + 32);
    EXPECT_EQ(t.Shape, 5u);
    EXPECT_EQ(Map(t), (std::vector<uint8_t>{15, 3, 9, 0, 4, 12, 1, 7, 2, 5, 6, 8, 10, 11, 13, 14}));
}

TEST(CodeTree, ExplicitListNamingAValueTwiceStaysInsideTheMap) {
    Bits b;
    b.Put(2, 4).Bit(1).Put(2, 3).Put(6, 4).Put(6, 4).Put(1, 4);
    const std::vector<uint8_t> bytes_ = b.Words();
    BitReader r = ReaderOver(bytes_);
    CodeTree t;
    // Naming 6 twice leaves 14 unnamed values for 13 free slots, so 15 is dropped. The 99 shows
    // that the last slot is really overwritten, here with 14.
    t.SymbolMap[15] = 99;
    ReadCodeTree(r, t);
    EXPECT_EQ(Map(t), (std::vector<uint8_t>{6, 6, 1, 0, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(CodeTree, ShuffleMerges) {
    { // d = 0: one bit per pair; 1 takes the second entry first.
        Bits b;
        // The eight bits belong to pairs (0,1), (2,3) and so on. Bits 0 and 2 are set, so 0,1 and
        // 4,5 swap.
        b.Put(3, 4).Bit(0).Put(0, 2).Code("10100000");
        const std::vector<uint8_t> bytes_ = b.Words();
        BitReader r = ReaderOver(bytes_);
        CodeTree t;
        ReadCodeTree(r, t);
        EXPECT_EQ(r.BitsConsumed(), 4u + 1 + 2 + 8);
        EXPECT_EQ(Map(t),
                  (std::vector<uint8_t>{1, 0, 2, 3, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    }
    { // d = 3 with all zero bits: every merge keeps its order, 8 bits per level.
        Bits b;
        // The ten ones lie behind the description and must stay unread; a reader that took a fifth
        // level would run into them.
        b.Put(9, 4).Bit(0).Put(3, 2).Put(0, 32).Put(0x3FF, 10);
        const std::vector<uint8_t> bytes_ = b.Words();
        BitReader r = ReaderOver(bytes_);
        CodeTree t;
        ReadCodeTree(r, t);
        EXPECT_EQ(r.BitsConsumed(), 4u + 1 + 2 + 32);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(t.SymbolMap[i], i);
    }
    { // d = 1, alternating choices: the longest merge reads 2s - 1 bits.
        // Level 0 (pairs, bits 0): unchanged. Level 1, group [0 1 | 2 3],
        // bits 1 0 1: 2 0 3, then 1 appended.
        Bits b;
        b.Put(4, 4).Bit(0).Put(1, 2).Put(0, 8);
        // Each group needs just three bits: once both entries of the second half are taken, the
        // rest follows unasked. Group 4..7 becomes 6 4 7 5.
        for (int g = 0; g < 4; ++g) b.Code("101");
        const std::vector<uint8_t> bytes_ = b.Words();
        BitReader r = ReaderOver(bytes_);
        CodeTree t;
        ReadCodeTree(r, t);
        EXPECT_EQ(r.BitsConsumed(), 4u + 1 + 2 + 8 + 12);
        EXPECT_EQ(Map(t),
                  (std::vector<uint8_t>{2, 0, 3, 1, 6, 4, 7, 5, 10, 8, 11, 9, 14, 12, 15, 13}));
    }
}

} // namespace
} // namespace velk
