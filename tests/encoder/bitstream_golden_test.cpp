// Plane streams assembled by hand from the format's rules, field by field,
// so the writer is checked against the layout itself and not only against
// a reader written from the same reading of it.
#include "encoder/bitstream/bit_writer.h"
#include "encoder/bitstream/coefficient_writer.h"
#include "encoder/bitstream/plane_writer.h"

#include <gtest/gtest.h>

namespace bs = velk::bitstream;

namespace {

bs::PlaneContext Context(uint32_t width, bool preI) {
    bs::PlaneContext c;
    c.RevisionPreI = preI;
    c.LumaPitch = (width + 15) & ~15u;
    c.Pitch = c.LumaPitch;
    c.AllocatedRows = 16;
    return c;
}

} // namespace

TEST(BitstreamGoldenTest, OneFillBlockPlane) {
    bs::PlaneDesc plane;
    plane.Resize(8, 8);
    plane.At(0, 0).Type = bs::BlockFill;
    plane.At(0, 0).Colour0 = 0x5A;

    bs::BitWriter expected;
    // Nothing is tree-coded often enough to beat the plain 4-bit shape 0:
    // block types, sub-types, 16 colour-high trees, colours, patterns, x, y,
    // run lengths.
    for (int tree = 0; tree < 23; ++tree) expected.Put(0, 4);
    // Row 0 refills. B = 1: count widths are bit lengths of 512, 511 (sub-
    // types: 8/16 + 511), 575, 519, 512, 512, 512, 512 and 559.
    expected.Put(1, 10), expected.PutBit(1),
        expected.Put(6, 4);                          // block types: one, fill form, type 6
    expected.Put(0, 9);                              // sub-types: finished
    expected.Put(1, 10), expected.PutBit(1);         // colours: one, fill form
    expected.Put(5, 4), expected.Put(0xA, 4);        // high then low nibble, shape 0
    for (int k = 0; k < 6; ++k) expected.Put(0, 10); // patterns .. run lengths: finished
    std::vector<uint8_t> want = expected.Finish();
    ASSERT_EQ(want.size(), 28u); // 195 bits in 7 words

    bs::BitWriter got;
    ASSERT_TRUE(bs::WritePlane(plane, Context(8, false), got));
    EXPECT_EQ(got.Finish(), want);
}

TEST(BitstreamGoldenTest, ScaledRowsAndSignedColoursBeforeRevisionI) {
    // 16 x 16 plane: block row 0 holds a scaled fill (sub-type 6) over both
    // columns; row 1 repeats type 1 for it. Before revision 'i' the colour
    // 0x20 is coded as 256 - 0x20 = 0xE0 (sign-and-magnitude around 128).
    bs::PlaneDesc plane;
    plane.Resize(16, 16);
    plane.At(0, 0).Type = bs::BlockScaled;
    plane.At(0, 0).SubType = bs::BlockFill;
    plane.At(0, 0).Colour0 = 0x20;

    bs::BitWriter expected;
    for (int tree = 0; tree < 23; ++tree) expected.Put(0, 4);
    // Row 0. B = 2: widths of 513, 512, 639, 527, 513 x 4, 607 -> all 10.
    // Both rows' block types are 1, so one fill batch holds both.
    expected.Put(2, 10), expected.PutBit(1), expected.Put(1, 4); // types: scaled twice, fill
    expected.Put(1, 10), expected.PutBit(1), expected.Put(6, 4); // sub-types: one fill
    expected.Put(1, 10), expected.PutBit(1), expected.Put(0xE, 4), expected.Put(0x0, 4);
    for (int k = 0; k < 6; ++k) expected.Put(0, 10); // patterns .. run lengths: finished
    // Row 1: block types still loaded; sub-types and colours finished.
    expected.Put(0, 10), expected.Put(0, 10);
    std::vector<uint8_t> want = expected.Finish();

    bs::BitWriter got;
    ASSERT_TRUE(bs::WritePlane(plane, Context(16, true), got));
    EXPECT_EQ(got.Finish(), want);
}

TEST(BitstreamGoldenTest, CoefficientWalkBits) {
    // +1 at scan position 1 (natural index 1): one bit-plane; the list's
    // group entries (4, 24, 44) say no, the single at 1 says yes, sign +.
    int16_t one[64] = {};
    one[1] = 1;
    bs::BitWriter want1;
    want1.Put(1, 4);
    for (int bit : {0, 0, 0, 1, 0, 0, 0}) want1.PutBit(bit);
    bs::BitWriter got1;
    ASSERT_TRUE(bs::WriteCoefficients(got1, one));
    EXPECT_EQ(got1.BitCount(), want1.BitCount());
    EXPECT_EQ(got1.Finish(), want1.Finish());

    // -5 at scan position 6 (natural index 10): three planes. In plane 2 the
    // group entry at 4 opens (1), codes 4..7: 4 and 5 deferred (1, 1), 6
    // sent now (0, then 5 - 4 in 2 bits, sign 1), 7 deferred (1); the entry,
    // now (8, mode 1), and all others say no. Planes 1 and 0 visit the three
    // deferred singles first (7, 5, 4), then the six older entries: all no.
    int16_t five[64] = {};
    five[10] = -5;
    bs::BitWriter want5;
    want5.Put(3, 4);
    for (int bit : {1, 1, 1, 0}) want5.PutBit(bit);
    want5.Put(1, 2);
    for (int bit : {1, 1, 0, 0, 0, 0, 0, 0}) want5.PutBit(bit);
    want5.Put(0, 18);
    bs::BitWriter got5;
    ASSERT_TRUE(bs::WriteCoefficients(got5, five));
    EXPECT_EQ(got5.BitCount(), want5.BitCount());
    EXPECT_EQ(got5.Finish(), want5.Finish());
}

TEST(BitstreamGoldenTest, ResidueStopsAtItsLastChange) {
    // +3 at pixel 0: two changes, so budget 1; top plane b = 1. Plane 2: no
    // refinements yet; groups at 4, 24, 44 say no, the group at 0 opens:
    // pixel 0 sent now (0, sign +), 1..3 deferred (1, 1, 1). Plane 1: the
    // refinement of pixel 0 (1) is the second change, which exceeds the
    // budget: nothing more follows.
    int8_t corrections[64] = {};
    corrections[0] = 3;
    bs::BitWriter want;
    want.Put(1, 7);
    want.Put(1, 3);
    for (int bit : {0, 0, 0, 1, 0, 0, 1, 1, 1, 1}) want.PutBit(bit);
    bs::BitWriter got;
    ASSERT_TRUE(bs::WriteResidue(got, corrections));
    EXPECT_EQ(got.BitCount(), want.BitCount());
    EXPECT_EQ(got.Finish(), want.Finish());
}
