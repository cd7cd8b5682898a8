/* Colour tables against their definitions and the documented values. */
#include <gtest/gtest.h>

#include "convert/colour_tables.h"
#include "tests/convert/reference.h"

namespace {

using velk::Colour;

TEST(ColourTables, MatchDefinitionsAndDocumentedValues) {
    // The tables are shared by the whole process, so the layout and the chroma order are both set
    // here and not taken over from another test.
    velk::BuildColourTables(10);
    velk::SetChromaOrder(false);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(Colour.Luma[i], ref::LumaExpanded(i)) << i;
        ASSERT_EQ(Colour.CbBlue[i], ref::BlueOfU(i)) << i;
        ASSERT_EQ(Colour.CbGreen[i], ref::GreenOfU(i)) << i;
        ASSERT_EQ(Colour.CrGreen[i], ref::GreenOfV(i)) << i;
        ASSERT_EQ(Colour.CrRed[i], ref::RedOfV(i)) << i;
        // The low 16 bits appear in both halves of the word, negative values in two's complement:
        // -258 is 0xfefe, which packs to 0xfefefefe.
        ASSERT_EQ(Colour.CbBluePacked[i], (uint32_t(Colour.CbBlue[i]) & 0xffff) * 0x10001u);
        ASSERT_EQ(Colour.Grey32[i], uint32_t(ref::GreyValue(i)) * 0x010101u);
        ASSERT_EQ(Colour.AlphaNibble[i], uint32_t(i & 0xf0) << 8);
        // The two luma forms agree only up to 235. Above that the table stops at 254 while the
        // packed form goes on, reaching 278 for 255.
        if (i <= 235) {
            ASSERT_EQ(velk::PackedLuma(uint32_t(i)), Colour.Luma[i]) << i;
        }
    }
    EXPECT_EQ(Colour.Luma[16], 0);
    EXPECT_EQ(Colour.Luma[235], 254);
    EXPECT_EQ(velk::PackedLuma(255), 278);
    EXPECT_EQ(Colour.CbBlue[0], -258);
    EXPECT_EQ(Colour.CbBlue[255], 256);
    EXPECT_EQ(Colour.CrRed[0], -204);
    EXPECT_EQ(Colour.CbBlue[128], 0);
    /* Grey differs from the luma expansion. */
    EXPECT_EQ(Colour.Grey32[89] & 0xff, 85u);
    EXPECT_EQ(Colour.Luma[89], 84);
    EXPECT_EQ(Colour.Grey32[162] & 0xff, 170u);
    EXPECT_EQ(Colour.Grey32[235] & 0xff, 255u);
    /* Clamping reaches below the nominal table start: luma 16 with U 0. */
    EXPECT_EQ(Colour.Clamp()[Colour.Luma[16] + Colour.CbBlue[0]], 0);
    EXPECT_EQ(Colour.Clamp()[Colour.Luma[255] + Colour.CbBlue[0]], 0); /* 254 - 258 */
    // 510 is the luma maximum 254 plus the largest blue term 256, so the clamp table has to reach
    // at least this far.
    EXPECT_EQ(Colour.Clamp()[510], 255);
}

TEST(ColourTables, SixteenBitFieldsPerLayout) {
    for (int type = 7; type <= 12; ++type) {
        velk::BuildColourTables(type);
        ref::Layout16 l = ref::LayoutOf(type);
        // The field tables are indexed by sums that have not been clamped, hence the negative
        // start and the end above 255. An index of 300 counts as 255, and a 5-bit field keeps 255
        // >> 3 = 31 of it.
        for (int v = -300; v < 600; ++v) {
            int c = ref::Clamp255(v);
            ASSERT_EQ(Colour.BlueField()[v], uint32_t(c >> (8 - l.blue.width)) << l.blue.pos)
                << type << " " << v;
            ASSERT_EQ(Colour.RedField()[v], uint32_t(c >> (8 - l.red.width)) << l.red.pos)
                << type << " " << v;
            // The doubled table holds the same field in both 16-bit halves, enough for two pixels
            // at once.
            ASSERT_EQ(Colour.GreenFieldDoubled()[v],
                      (uint32_t(c >> (8 - l.green.width)) << l.green.pos) * 0x10001u);
        }
        for (int i = 0; i < 256; ++i) {
            int g = ref::GreyValue(i);
            ASSERT_EQ(Colour.Grey16[i], ref::Pack16(type, g, g, g)) << type << " " << i;
        }
    }
    velk::BuildColourTables(10);
    EXPECT_EQ(Colour.GreenField()[255], 63u << 5);
    velk::BuildColourTables(9);
    EXPECT_EQ(Colour.BlueField()[255], 31u); /* a 5-bit field of 255 */
    // 7 >> 3 is 0: low bits are cut off, not rounded.
    EXPECT_EQ(Colour.BlueField()[7], 0u);
    velk::BuildColourTables(-1); /* leaves the 16-bit tables alone */
    EXPECT_EQ(velk::Current16BitLayoutType(), 9);
    EXPECT_EQ(Colour.RedField()[255], 31u << 10);
}

TEST(ColourTables, ReversedOrderExchangesTables) {
    velk::BuildColourTables(-1);
    velk::SetChromaOrder(true);
    for (int i = 0; i < 256; ++i) {
        // Reversed order exchanges the contents of the tables, so a lookup by the same name yields
        // the other colour's term.
        ASSERT_EQ(Colour.CbBlue[i], ref::RedOfV(i));
        ASSERT_EQ(Colour.CrRed[i], ref::BlueOfU(i));
        ASSERT_EQ(Colour.CbGreen[i], ref::GreenOfV(i));
        ASSERT_EQ(Colour.CrGreen[i], ref::GreenOfU(i));
        ASSERT_EQ(Colour.CrRedPacked[i], (uint32_t(ref::BlueOfU(i)) & 0xffff) * 0x10001u);
    }
    // Puts the shared tables back for later tests and shows that the exchange can be undone.
    velk::SetChromaOrder(false);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Colour.CbBlue[i], ref::BlueOfU(i));
}

} // namespace
