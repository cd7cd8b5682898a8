// Bundle batches: count widths, every kind's forms, the finished state and
// batches that do not fit their buffer.
#include <gtest/gtest.h>

#include "bits.h"
#include "video/bundle.h"

namespace velk {
namespace {

using test::Bits;

// Runs hand-written batches through RefillBundle and compares the values drained from the bundle
// with literal lists. Fixture owns the buffer, trees, stream and reader, and its constructor
// already decodes the first batch. Tests that need other colour settings therefore build it on an
// empty stream, change the state and call Reload. Comparing BitsConsumed with the writer's Count
// shows that a form reads exactly its own bits.
constexpr uint32_t Pitch = 320;

struct Fixture {
    std::vector<uint8_t> buffer;
    Bundle bundle;
    ColourState colours;
    std::vector<uint8_t> stream;
    BitReader reader;

    Fixture(BundleKind kind, const Bits &bits, uint32_t planeWidth = Pitch) {
        // The 0xCD filling marks bytes no batch has written, which later checks rely on.
        buffer.assign(BundleBufferBytes(kind, Pitch), 0xCD);
        InitBundle(bundle, kind, buffer.data(), Pitch, planeWidth);
        // With identity maps, a value written as a plain 4-bit field decodes to itself, so the
        // streams can hold the expected values directly.
        for (int i = 0; i < 16; ++i) bundle.Tree.SymbolMap[i] = uint8_t(i);
        PrepareCodeTree(bundle.Tree);
        for (CodeTree &t : colours.HighTrees) {
            for (int i = 0; i < 16; ++i) t.SymbolMap[i] = uint8_t(i);
            PrepareCodeTree(t);
        }
        // The reader points into stream, so the words are kept as a member and set before the
        // reader is made.
        stream = bits.Words();
        reader = test::ReaderOver(stream);
        ok = RefillBundle(kind, bundle, reader, colours);
    }
    bool ok;
    // Starts over on another stream, keeping the trees and colour state.
    bool Reload(BundleKind kind, const Bits &bits) {
        // The write position starts over, but the buffer is not filled with 0xCD again and
        // LastHighNibble carries over from the earlier batch.
        InitBundle(bundle, kind, buffer.data(), Pitch, Pitch);
        stream = bits.Words();
        reader = test::ReaderOver(stream);
        return RefillBundle(kind, bundle, reader, colours);
    }
    std::vector<int> Values() {
        std::vector<int> v;
        while (bundle.Loaded())
            v.push_back(bundle.ElementSize == 2 ? bundle.TakeDC() : bundle.Take());
        return v;
    }
};

TEST(Bundle, CountWidths) {
    // 320-pixel plane: 10, 10, 12, 10, 12 bits.
    EXPECT_EQ(BundleCountWidth(BundleBlockTypes, 320), 10u);
    EXPECT_EQ(BundleCountWidth(BundleSubBlockTypes, 320), 10u);
    EXPECT_EQ(BundleCountWidth(BundleColours, 320), 12u);
    EXPECT_EQ(BundleCountWidth(BundlePatterns, 320), 10u);
    EXPECT_EQ(BundleCountWidth(BundleRunLengths, 320), 12u);
    EXPECT_EQ(BundleCountWidth(BundleIntraBlockDCs, 320), 10u);
    // At 320 pixels the same sum is 64 * 40 + 511 = 3071, which fits 12 bits; here it is 16895 and
    // needs 15.
    EXPECT_EQ(BundleCountWidth(BundleColours, 2048), 15u); // 64 * 256 + 511 > 16384
    EXPECT_EQ(BundleCountWidth(BundleSubBlockTypes, 8), 9u);
    // Both sizes agree with a row's elements plus 512, rounded up to 4 bytes: 21 + 512 = 533 gives
    // 536, and (42 + 512) * 2 gives 1108.
    EXPECT_EQ(BundleBufferBytes(BundleSubBlockTypes, 336), 536u);
    EXPECT_EQ(BundleBufferBytes(BundleIntraBlockDCs, 336), 1108u);
}

TEST(Bundle, BlockTypeForms) {
    { // Starts with a repeat code: repeats the value 0.
        Bits b;
        // Code 12 repeats four times and 13 eight times, so 4 + 1 + 8 fills the count of 13.
        b.Put(13, 10).Bit(0).Put(12, 4).Put(5, 4).Put(13, 4);
        Fixture f(BundleBlockTypes, b);
        EXPECT_EQ(f.Values(), (std::vector<int>{0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
        EXPECT_EQ(f.reader.BitsConsumed(), b.Count);
    }
    { // Fill form.
        Bits b;
        b.Put(3, 10).Bit(1).Put(7, 4);
        Fixture f(BundleSubBlockTypes, b);
        EXPECT_EQ(f.Values(), (std::vector<int>{7, 7, 7}));
    }
    { // Repeats of 12 and 32 cut at the batch end; nothing beyond is written.
        Bits b;
        // The 2 takes one slot, and the repeat may fill only the five that remain.
        b.Put(6, 10).Bit(0).Put(2, 4).Put(15, 4);
        Fixture f(BundleBlockTypes, b);
        EXPECT_EQ(f.Values(), (std::vector<int>{2, 2, 2, 2, 2, 2}));
        EXPECT_EQ(f.buffer[6], 0xCD);
        EXPECT_EQ(f.reader.BitsConsumed(), b.Count);
    }
}

TEST(Bundle, ColourFillAndHighNibbleState) {
    Bits b;
    b.Put(5, 12).Bit(1).Put(0xA, 4).Put(3, 4);
    Fixture f(BundleColours, b);
    EXPECT_EQ(f.Values(), (std::vector<int>{0xA3, 0xA3, 0xA3, 0xA3, 0xA3}));
    EXPECT_EQ(f.colours.LastHighNibble, 0xAu);
    EXPECT_EQ(f.reader.BitsConsumed(), b.Count);
}

TEST(Bundle, ColoursBeforeRevisionIAreSignAndMagnitude) {
    // Per colour: high nibble with HighTrees[last high], low with the tree.
    Bits b;
    b.Put(5, 12).Bit(0);
    const int coded[] = {0xA3, 0x05, 0x80, 0xFF, 0x7F};
    for (int c : coded) b.Put(c >> 4, 4).Put(c & 15, 4);
    Fixture i(BundleColours, b);
    EXPECT_EQ(i.Values(), (std::vector<int>{0xA3, 0x05, 0x80, 0xFF, 0x7F}));

    Fixture preI(BundleColours, Bits{});
    // The flag must be set before the batch is decoded, since the conversion happens during the
    // refill. Magnitudes are taken around 128: 0xA3 is -35 and gives 93, 0x05 gives 133, and 0x80
    // is minus zero and stays 128.
    preI.colours.RevisionPreI = true;
    ASSERT_TRUE(preI.Reload(BundleColours, b));
    EXPECT_EQ(preI.Values(), (std::vector<int>{93, 133, 128, 1, 255}));
    // The state keeps the nibble as coded, 7 from 0x7F, not the 15 of the converted 255.
    EXPECT_EQ(preI.colours.LastHighNibble, 7u);
}

TEST(Bundle, HighTreeFollowsThePreviousHighNibble) {
    Bits b;
    b.Put(2, 12).Bit(0);
    b.Put(4, 4).Put(1, 4); // high 4 with tree 0
    b.Put(4, 4).Put(2, 4); // tree 4 maps 4 -> 9
    Fixture f(BundleColours, Bits{});
    f.colours.HighTrees[4].SymbolMap[4] = 9;
    f.colours.HighTrees[4].SymbolMap[9] = 4;
    // The tree is prepared again after its map changes. Swapping 4 and 9 keeps the map a
    // permutation, and choosing tree 0 for the second colour would give 0x42.
    PrepareCodeTree(f.colours.HighTrees[4]);
    ASSERT_TRUE(f.Reload(BundleColours, b));
    EXPECT_EQ(f.Values(), (std::vector<int>{0x41, 0x92}));
}

TEST(Bundle, PatternsOffsetsRunLengths) {
    {
        Bits b;
        // Patterns have no fill bit: nibbles follow the count at once, low one first, so 3 then
        // 0xC makes 0xC3.
        b.Put(2, 10).Put(3, 4).Put(0xC, 4).Put(0xF, 4).Put(0, 4);
        Fixture f(BundlePatterns, b);
        EXPECT_EQ(f.Values(), (std::vector<int>{0xC3, 0x0F}));
    }
    { // Fill with a negative value; zero has no sign bit.
        Bits b;
        b.Put(3, 10).Bit(1).Put(5, 4).Bit(1);
        Fixture f(BundleXOffsets, b);
        EXPECT_EQ(f.Values(), (std::vector<int>{251, 251, 251}));
        Bits z;
        z.Put(4, 10).Bit(0).Put(0, 4).Put(15, 4).Bit(0).Put(1, 4).Bit(1).Put(0, 4);
        Fixture g(BundleYOffsets, z);
        EXPECT_EQ(g.Values(), (std::vector<int>{0, 15, 255, 0}));
        EXPECT_EQ(g.reader.BitsConsumed(), z.Count);
    }
    {
        Bits b;
        // Here 15 is an ordinary length, not a repeat code as in the block types.
        b.Put(3, 12).Bit(0).Put(15, 4).Put(0, 4).Put(9, 4);
        Fixture f(BundleRunLengths, b);
        EXPECT_EQ(f.Values(), (std::vector<int>{15, 0, 9}));
        Bits fill;
        fill.Put(2, 12).Bit(1).Put(4, 4);
        Fixture g(BundleRunLengths, fill);
        EXPECT_EQ(g.Values(), (std::vector<int>{4, 4}));
    }
}

TEST(Bundle, DcGroups) {
    { // Group of 8 with L = 0 reads only its 4 bits; then one delta of -5.
        Bits b;
        // The first value is a plain 11-bit 1500. Eight zero deltas follow, and the last group
        // holds only the one value left of ten, with 3-bit magnitudes.
        b.Put(10, 10).Put(1500, 11).Put(0, 4).Put(3, 4).Put(5, 3).Bit(1);
        Fixture f(BundleIntraBlockDCs, b);
        std::vector<int> want(9, 1500);
        want.push_back(1495);
        EXPECT_EQ(f.Values(), want);
        EXPECT_EQ(f.reader.BitsConsumed(), b.Count);
    }
    { // Inter: 10-bit magnitude and sign; zero deltas have no sign bit;
        // deltas wrap at 16 bits.
        Bits b;
        b.Put(4, 10)
            .Put(7, 10)
            .Bit(1)
            .Put(15, 4)
            .Put(0, 15)
            .Put(32767, 15)
            .Bit(0)
            .Put(32767, 15)
            .Bit(0);
        Fixture f(BundleInterBlockDCs, b);
        // The second step gives 32760 + 32767 = 65527, which wraps to -9.
        EXPECT_EQ(f.Values(), (std::vector<int>{-7, -7, 32760, -9}));
        EXPECT_EQ(f.reader.BitsConsumed(), b.Count);
    }
}

TEST(Bundle, ZeroCountFinishesAndOversizedBatchFails) {
    Bits b;
    b.Put(0, 10).Put(5, 10).Bit(1).Put(1, 4);
    Fixture f(BundleBlockTypes, b);
    EXPECT_TRUE(f.ok);
    EXPECT_TRUE(f.bundle.Finished);
    EXPECT_EQ(f.reader.BitsConsumed(), 10u);
    // A finished bundle accepts further refills without reading, so the 5 written as a next count
    // stays in the stream.
    EXPECT_TRUE(RefillBundle(BundleBlockTypes, f.bundle, f.reader, f.colours));
    EXPECT_EQ(f.reader.BitsConsumed(), 10u);
    EXPECT_EQ(f.bundle.Take(), 0); // empty: zeros, no read past the batch

    Bits big;
    big.Put(1023, 10).Bit(1).Put(1, 4);
    Fixture g(BundleBlockTypes, big); // 1023 > 40 + 515 rounded
    EXPECT_FALSE(g.ok);
    // The count is rejected before the fill starts, so even the first byte is untouched.
    EXPECT_EQ(g.buffer[0], 0xCD);
}

} // namespace
} // namespace velk
