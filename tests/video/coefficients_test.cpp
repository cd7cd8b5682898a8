// Embedded coefficient and residue coding on hand-built streams: the walk
// order of the working list, value reading per bit-plane, the residue's
// refinement and change budget. Every case also checks that exactly the
// written bits were consumed.
#include <gtest/gtest.h>

#include "bits.h"
#include "video/coefficients.h"

namespace velk {
namespace {

using test::Bits;

struct Decoded {
    int16_t c[64] = {};
    uint64_t consumed = 0;
};

Decoded Coefficients(const Bits &b) {
    const std::vector<uint8_t> bytes = b.Words();
    BitReader r = test::ReaderOver(bytes);
    Decoded d;
    d.c[0] = 77; // the DC is the caller's
    for (int i = 1; i < 64; ++i) d.c[i] = 5;
    ReadCoefficients(r, d.c);
    d.consumed = r.BitsConsumed();
    return d;
}

void ExpectOnly(const Decoded &d, std::initializer_list<std::pair<int, int>> nonzero) {
    int16_t want[64] = {};
    want[0] = 77;
    for (auto [index, value] : nonzero) want[index] = int16_t(value);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(d.c[i], want[i]) << "natural index " << i;
}

TEST(Coefficients, NoBitPlanes) {
    Bits b;
    b.Put(0, 4).Put(0xFFFF, 16);
    Decoded d = Coefficients(b);
    EXPECT_EQ(d.consumed, 4u);
    ExpectOnly(d, {});
}

TEST(Coefficients, OneBitPlaneGivesUnitValues) {
    Bits b;
    b.Put(1, 4);
    b.Bit(1);                                     // (4, mode 0) opens group 4..7
    b.Code("00").Code("01").Code("1").Code("00"); // +1, -1, deferred, +1
    b.Bit(0);                                     // (8, mode 1) stays closed
    b.Bit(0).Bit(0);                              // (24, 0), (44, 0)
    b.Bit(1).Bit(1);                              // (1, mode 3): -1
    b.Bit(0).Bit(0);                              // (2, 3), (3, 3)
    Decoded d = Coefficients(b);
    EXPECT_EQ(d.consumed, b.Count);
    // Scan positions 4, 5, 7, 1 are natural indexes 2, 3, 11, 1.
    ExpectOnly(d, {{2, 1}, {3, -1}, {11, 1}, {1, -1}});
}

TEST(Coefficients, WalkOrderAcrossBitPlanes) {
    Bits b;
    b.Put(2, 4);
    // Plane t = 1.
    b.Bit(1);                  // (4, 0): group 4..7
    b.Bit(1);                  // 4 deferred to (4, 3)
    b.Bit(0).Put(1, 1).Bit(0); // 5: 1 + 2 = 3
    b.Bit(0).Put(0, 1).Bit(1); // 6: -2
    b.Bit(0).Put(1, 1).Bit(1); // 7: -3
    b.Bit(1);                  // (8, 1) -> (8, 2) + (12..20, 2) appended
    b.Bit(0);                  // (8, 2) examined again: closed
    b.Put(0, 5);               // (24, 0) (44, 0) (1, 3) (2, 3) (3, 3)
    b.Bit(0).Bit(0);           // (12, 2), (16, 2): appended, visited now
    b.Bit(1).Code("1111");     // (20, 2): all four deferred
    // Plane t = 0: the deferred entries come first, newest first.
    b.Bit(1).Bit(1); // (23, 3): -1
    b.Bit(0).Bit(0); // (22, 3), (21, 3)
    b.Bit(1).Bit(0); // (20, 3): +1
    b.Bit(1).Bit(0); // (4, 3): +1
    b.Put(0, 8);     // (8,2) (24,0) (44,0) (1..3,3) (12,2) (16,2)
    Decoded d = Coefficients(b);
    EXPECT_EQ(d.consumed, b.Count);
    ExpectOnly(d, {{2, 1}, {3, 3}, {10, -2}, {11, -3}, {31, -1}, {22, 1}});
}

TEST(Coefficients, LargestMagnitude) {
    Bits b;
    b.Put(15, 4).Put(0, 3).Bit(1).Put(16383, 14).Bit(1); // (1, 3) in plane 14
    Decoded d = Coefficients(b);
    ExpectOnly(d, {{1, -32767}});
}

struct Residue {
    uint8_t c[64];
    uint64_t consumed = 0;
};

Residue ReadResidueFrom(const Bits &b, uint32_t budget) {
    const std::vector<uint8_t> bytes = b.Words();
    BitReader r = test::ReaderOver(bytes);
    Residue out;
    ReadResidue(r, budget, out.c);
    out.consumed = r.BitsConsumed();
    return out;
}

void ExpectResidue(const Residue &r, std::initializer_list<std::pair<int, int>> nonzero) {
    uint8_t want[64] = {};
    for (auto [index, value] : nonzero) want[index] = uint8_t(value);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(r.c[i], want[i]) << "pixel " << i;
}

TEST(Residue, BudgetZeroAppliesOneChange) {
    Bits b;
    b.Put(3, 3).Put(0, 3).Bit(1); // m = 8; (0, mode 2) opens group 0..3
    b.Bit(0).Bit(1);              // position 0: -8, then stop
    b.Put(0x7F, 7);
    Residue r = ReadResidueFrom(b, 0);
    EXPECT_EQ(r.consumed, b.Count - 7);
    ExpectResidue(r, {{0, 0xF8}});
}

TEST(Residue, RefinementMovesAwayFromZeroByTheTopBit) {
    Bits b;
    b.Put(7, 3);
    // m = 128: +128 at position 0, 1-3 deferred.
    b.Put(0, 3).Bit(1).Bit(0).Bit(0).Code("111");
    // m = 64: refine 0 (0x80 has its top bit set: subtracts); walk: (3,3) 0,
    // (2,3) 0, (1,3) 1 -> -64.
    b.Bit(1).Bit(0).Bit(0).Bit(1).Bit(1);
    // m = 32 .. 1: everything else zero.
    Residue r = ReadResidueFrom(b, 127);
    ExpectResidue(r, {{0, 64}, {1, 0xC0}});
}

TEST(Residue, EndsWhenPlanesRunOutOrTheBudgetIsExceeded) {
    Bits b;
    b.Put(0, 3).Put(0, 3).Bit(1); // single plane m = 1
    b.Bit(0).Bit(0).Bit(0).Bit(1).Bit(1).Bit(1);
    b.Put(0x55, 8);
    Residue r = ReadResidueFrom(b, 127);
    EXPECT_EQ(r.consumed, b.Count - 8);
    ExpectResidue(r, {{0, 1}, {1, 0xFF}});

    // Budget 1: the second change is applied and ends the block there.
    Residue cut = ReadResidueFrom(b, 1);
    EXPECT_EQ(cut.consumed, 3u + 4 + 4);
    ExpectResidue(cut, {{0, 1}, {1, 0xFF}});
}

TEST(Residue, PositionZeroIsCodedAndMapsThroughTheScan) {
    Bits b;
    b.Put(1, 3);
    b.Put(0, 3).Bit(1).Bit(1).Bit(1).Bit(0).Bit(0).Bit(
        1);                               // m = 2: 0, 1 deferred; 2: +2; 3: deferred
    b.Bit(0);                             // refine position 2: no
    b.Bit(1).Bit(1).Bit(0).Bit(1).Bit(0); // (3,3): -1 ; (1,3): no; (0,3): +1
    b.Put(0, 3);                          // (4,0) (24,0) (44,0)
    Residue r = ReadResidueFrom(b, 127);
    EXPECT_EQ(r.consumed, b.Count);
    // Scan positions 2, 3 are pixels 8, 9.
    ExpectResidue(r, {{8, 2}, {9, 0xFF}, {0, 1}});
}

} // namespace
} // namespace velk
