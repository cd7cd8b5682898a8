// Writer primitives read back by the decoder: every tree description form
// for random trees, and every batch form of every bundle kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "encoder/bitstream/bundle_writer.h"
#include "encoder/bitstream/tree_writer.h"
#include "video/bundle.h"

namespace velk {
namespace {

namespace bs = velk::bitstream;

std::vector<uint8_t> Bytes(bs::BitWriter &w) {
    return w.Finish();
}

// Shape 0 keeps the identity map; any other shape gets a random permutation of the sixteen
// symbols. The result of std::shuffle may differ between standard libraries even with a fixed
// seed, so the trees are not the same everywhere.
bs::TreeCode RandomTree(std::mt19937 &rng, uint32_t shape) {
    uint8_t map[16];
    for (int i = 0; i < 16; ++i) map[i] = uint8_t(i);
    if (shape) std::shuffle(map, map + 16, rng);
    bs::TreeCode t;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(bs::SetTree(t, shape, map));
    return t;
}

TEST(WriterRoundTrip, EveryTreeDescriptionForm) {
    std::mt19937 rng(31);
    // Tallies of the forms really exercised, indexed by list count (1 to 8, slot 0 unused) and by
    // shuffle level (0 to 3).
    int explicitCounts[9] = {}, shuffleLevels[4] = {}, plain = 0;
    for (int n = 0; n < 400; ++n) {
        const uint32_t shape = n % 16;
        bs::TreeCode tree = RandomTree(rng, shape);
        // Explicit lists can only name a map whose tail is increasing.
        if (n % 3 == 1) {
            uint8_t map[16];
            std::copy(tree.SymbolMap, tree.SymbolMap + 16, map);
            // The sort starts at position 1 to 8, so between one and eight leading symbols stay
            // random and the rest increase. As 3 and 16 share no factor, each shape gets its turn
            // at this step.
            std::sort(map + 1 + rng() % 8, map + 16);
            ASSERT_TRUE(bs::SetTree(tree, shape, map));
        }
        // Thirteen candidates per tree: one plain, eight explicit list lengths and four shuffle
        // levels. CanDescribe drops those that cannot express this tree.
        std::vector<bs::TreeDescription> forms = {{bs::TreeForm::Plain, 1, 0}};
        for (uint8_t c = 1; c <= 8; ++c) forms.push_back({bs::TreeForm::Explicit, c, 0});
        for (uint8_t d = 0; d <= 3; ++d) forms.push_back({bs::TreeForm::Shuffle, 1, d});
        for (const bs::TreeDescription &how : forms) {
            if (!bs::CanDescribe(tree, how)) continue;
            if (how.Form == bs::TreeForm::Plain) ++plain;
            if (how.Form == bs::TreeForm::Explicit) ++explicitCounts[how.ListCount];
            if (how.Form == bs::TreeForm::Shuffle) ++shuffleLevels[how.Levels];
            bs::BitWriter w;
            ASSERT_TRUE(bs::WriteTreeDescription(w, tree, how));
            // Coded values follow the description directly, so they prove both that the tree
            // decodes and that its description ended at the right bit.
            std::vector<uint32_t> values(40);
            for (uint32_t &v : values) v = rng() % 16;
            for (uint32_t v : values) bs::WriteTreeValue(w, tree, v);
            // A marker after the values: a decoder that takes one bit too many or too few reads
            // something else here.
            w.Put(0x2B, 6);
            // Counted before Finish, so it covers just the bits put in by the calls above and can
            // be compared with what the reader consumed.
            const uint64_t bits = w.BitCount();
            const std::vector<uint8_t> bytes = Bytes(w);
            BitReader r;
            r.Init(bytes.data(), bytes.size(), 0);
            CodeTree got;
            ReadCodeTree(r, got);
            ASSERT_EQ(got.Shape, shape);
            ASSERT_TRUE(std::equal(got.SymbolMap, got.SymbolMap + 16, tree.SymbolMap))
                << "shape " << shape << " form " << int(how.Form);
            for (uint32_t v : values) ASSERT_EQ(DecodeValue(r, got), v);
            ASSERT_EQ(r.Read(6), 0x2Bu);
            ASSERT_EQ(r.BitsConsumed(), bits);
        }
    }
    // Without these checks the test could pass while CanDescribe refused a whole form. They rely
    // on 400 random trees being enough to reach each one.
    EXPECT_GT(plain, 0);
    for (int c = 1; c <= 8; ++c) EXPECT_GT(explicitCounts[c], 0) << "list of " << c;
    for (int d = 0; d <= 3; ++d) EXPECT_GT(shuffleLevels[d], 0) << "levels " << d;
}

// Decoder side for one batch of one bundle kind. It owns the written bytes and the bundle's
// buffer, so the memory handed to the bit reader and the bundle lives as long as they do. The two
// vectors are filled in the initialiser list, before the body passes their data pointers on.
struct Reader {
    std::vector<uint8_t> bytes, buffer;
    BitReader bits;
    Bundle bundle;
    ColourState colours;
    Reader(bs::BitWriter &w, BundleKind kind, uint32_t pitch, const CodeTree *tree,
           const CodeTree *high, bool preI)
        : bytes(w.Finish()), buffer(BundleBufferBytes(kind, pitch)) {
        bits.Init(bytes.data(), bytes.size(), 0);
        InitBundle(bundle, kind, buffer.data(), pitch, pitch);
        // Assigned after InitBundle, so the given tree replaces whatever that call left there.
        // Null means the batch is read without a tree from the caller, as for DCs.
        if (tree) bundle.Tree = *tree;
        if (high)
            for (int i = 0; i < 16; ++i) colours.HighTrees[i] = high[i];
        colours.RevisionPreI = preI;
    }
};

// Hands a writer's tree to the decoder without going through a written description.
// PrepareCodeTree comes last because it works on the shape and map filled in above.
CodeTree ToDecoder(const bs::TreeCode &t) {
    CodeTree c;
    c.Shape = t.Shape;
    std::copy(t.SymbolMap, t.SymbolMap + 16, c.SymbolMap);
    PrepareCodeTree(c);
    return c;
}

// Each round writes a batch per bundle kind with the same random tree on both sides, refills a
// bundle from the bits and takes the values back one by one. Even rounds use constant data, and
// ask for the fill form where the writer offers it; odd rounds use mixed data.
TEST(WriterRoundTrip, EveryBundleBatchForm) {
    std::mt19937 rng(12);
    const uint32_t pitch = 336;
    for (int n = 0; n < 300; ++n) {
        const bs::TreeCode tree = RandomTree(rng, rng() % 16);
        const CodeTree decoderTree = ToDecoder(tree);
        const uint32_t count = 1 + rng() % 40;
        const bool fill = n % 2 == 0;
        // Types: runs of the last value exercise the repeat codes.
        {
            std::vector<uint8_t> v(count);
            // In mixed rounds about two in three entries copy their predecessor. The first has
            // none, so i == 0 forces a fresh draw from 0 to 11.
            for (uint32_t i = 0; i < count; ++i)
                v[i] = fill ? 9 : (rng() % 3 && i ? v[i - 1] : uint8_t(rng() % 12));
            // Writer and decoder must agree on the width of the count field, so both derive it
            // from the same kind and pitch.
            const uint32_t width = BundleCountWidth(BundleBlockTypes, pitch);
            bs::BitWriter w;
            ASSERT_TRUE(bs::WriteTypeBatch(w, tree, width, v.data(), count));
            Reader r(w, BundleBlockTypes, pitch, &decoderTree, nullptr, false);
            ASSERT_TRUE(RefillBundle(BundleBlockTypes, r.bundle, r.bits, r.colours));
            for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(r.bundle.Take(), v[i]) << n << ":" << i;
            // Exactly count values were loaded: one more or one fewer would leave the bundle in
            // the wrong state here.
            ASSERT_FALSE(r.bundle.Loaded());
        }
        // Colours, both revisions' codings, with sixteen high trees.
        for (bool preI : {false, true}) {
            // A new coder for each revision, so its LastHigh starts afresh just as the new
            // Reader's colour state does.
            bs::ColourCoder coder;
            CodeTree high[16];
            for (int h = 0; h < 16; ++h) {
                coder.High[h] = RandomTree(rng, rng() % 16);
                high[h] = ToDecoder(coder.High[h]);
            }
            coder.Low = tree;
            std::vector<uint8_t> pixels(count), coded(count);
            for (uint32_t i = 0; i < count; ++i) {
                pixels[i] = fill && i ? pixels[0] : uint8_t(1 + rng() % 255);
                // The writer gets the coded form, but the comparison below is with the original
                // pixels, so the decoder has to undo the mapping for the matching revision.
                coded[i] = bs::CodedColour(pixels[i], preI);
            }
            bs::BitWriter w;
            ASSERT_TRUE(bs::WriteColourBatch(w, coder, BundleCountWidth(BundleColours, pitch),
                                             coded.data(), count, fill));
            Reader r(w, BundleColours, pitch, &decoderTree, high, preI);
            ASSERT_TRUE(RefillBundle(BundleColours, r.bundle, r.bits, r.colours));
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(r.bundle.Take(), pixels[i]) << n << ":" << i;
            // The last high nibble is carried state: if the two sides ended a batch with different
            // values, a following batch would be read with the wrong context.
            EXPECT_EQ(r.colours.LastHighNibble, coder.LastHigh);
        }
        // Offsets and run lengths, fill and coded forms; patterns.
        {
            std::vector<int8_t> offsets(count);
            // Offsets span -15 to 15; reading them back with TakeSigned checks that the sign
            // survives the byte storage.
            for (uint32_t i = 0; i < count; ++i)
                offsets[i] = fill && i ? offsets[0] : int8_t(int(rng() % 31) - 15);
            bs::BitWriter w;
            ASSERT_TRUE(bs::WriteOffsetBatch(w, tree, BundleCountWidth(BundleXOffsets, pitch),
                                             offsets.data(), count, fill));
            Reader r(w, BundleXOffsets, pitch, &decoderTree, nullptr, false);
            ASSERT_TRUE(RefillBundle(BundleXOffsets, r.bundle, r.bits, r.colours));
            for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(r.bundle.TakeSigned(), offsets[i]);
        }
        {
            std::vector<uint8_t> runs(count), patterns(count);
            for (uint32_t i = 0; i < count; ++i) {
                runs[i] = fill && i ? runs[0] : uint8_t(rng() % 16);
                patterns[i] = uint8_t(rng());
            }
            // Run lengths and patterns share one bit stream, so the refills below must run in the
            // order of the writes. An error in the length of the first batch would also spoil the
            // second. Reader holds a single bundle, hence the set-up by hand.
            bs::BitWriter w;
            ASSERT_TRUE(bs::WriteRunLengthBatch(w, tree, BundleCountWidth(BundleRunLengths, pitch),
                                                runs.data(), count, fill));
            ASSERT_TRUE(bs::WritePatternBatch(w, tree, BundleCountWidth(BundlePatterns, pitch),
                                              patterns.data(), count));
            const std::vector<uint8_t> bytes = w.Finish();
            BitReader bits;
            bits.Init(bytes.data(), bytes.size(), 0);
            std::vector<uint8_t> b1(BundleBufferBytes(BundleRunLengths, pitch)),
                b2(BundleBufferBytes(BundlePatterns, pitch));
            Bundle runBundle, patternBundle;
            InitBundle(runBundle, BundleRunLengths, b1.data(), pitch, pitch);
            InitBundle(patternBundle, BundlePatterns, b2.data(), pitch, pitch);
            runBundle.Tree = patternBundle.Tree = decoderTree;
            ColourState cs;
            ASSERT_TRUE(RefillBundle(BundleRunLengths, runBundle, bits, cs));
            ASSERT_TRUE(RefillBundle(BundlePatterns, patternBundle, bits, cs));
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(runBundle.Take(), runs[i]);
                ASSERT_EQ(patternBundle.Take(), patterns[i]);
            }
        }
        // DCs: deltas of every size, both kinds.
        for (bool intra : {true, false}) {
            std::vector<int16_t> dcs(count);
            // The first DC has its own range: 0 to 2047 for intra, -1023 to 1023 for inter.
            dcs[0] = intra ? int16_t(rng() % 2048) : int16_t(int(rng() % 2047) - 1023);
            for (uint32_t i = 1; i < count; ++i) {
                const int shift = int(rng() % 16);
                // Picking the shift first spreads the deltas over all magnitudes up to 32767
                // instead of favouring large ones. At least a quarter are zero.
                const int delta =
                    (rng() % 4 == 0) ? 0 : int(rng() % (1u << shift)) * (rng() % 2 ? 1 : -1);
                // The sum is taken in int and cut to 16 bits, so it may wrap: 30000 + 10000
                // becomes -25536, and the decoder has to wrap the same way.
                dcs[i] = int16_t(uint16_t(dcs[i - 1] + delta));
            }
            const BundleKind kind = intra ? BundleIntraBlockDCs : BundleInterBlockDCs;
            bs::BitWriter w;
            ASSERT_TRUE(
                bs::WriteDcBatch(w, intra, BundleCountWidth(kind, pitch), dcs.data(), count));
            Reader r(w, kind, pitch, nullptr, nullptr, false);
            ASSERT_TRUE(RefillBundle(kind, r.bundle, r.bits, r.colours));
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(r.bundle.TakeDC(), dcs[i]) << n << ":" << i;
        }
    }
}

} // namespace
} // namespace velk
