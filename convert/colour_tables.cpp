/* Colour conversion tables and the 16-bit packing tables. */
#include "convert/colour_tables.h"

#include <cstring>

#include "convert/timestamp.h"

namespace velk {

// Colour conversion is reduced to lookups in global tables: one group that does not depend on the
// surface, and field tables for one 16-bit layout at a time. BuildColourTables fills the first
// group once and the second when the layout type changes. SetChromaOrder rearranges the working
// chroma tables from saved copies, so it has to come after the first build, which sets the order
// to normal. A new layout or a switched order raises ColourTablesGeneration.
ColourTables Colour;
Layout16 CurrentLayout16;
ChromaCoefficients CurrentCoefficients{CoefCbBlue, CoefCbGreen, CoefCrGreen, CoefCrRed};
uint32_t ColourTablesGeneration = 1;

namespace {

bool BuiltOnce = false;
// -1 stands for no layout built yet, the same value callers pass to ask for none.
int32_t LayoutType = -1;
bool ReversedOrder = false;

struct FieldLayout {
    uint32_t blueWidth, bluePos, greenWidth, greenPos, redWidth, redPos;
    uint32_t greyScale, greyMax, greyMultiplier;
};

FieldLayout FieldLayoutFor(int32_t type) {
    switch (type) {
    case 7:
        // The multiplier copies a grey level into all three fields at once: 0x0111 has bits at 0,
        // 4 and 8. A field wider than the level gets it in its top bits, as with 0x0841, where
        // six-bit green at position 5 is fed from bit 6.
        return {4, 0, 4, 4, 4, 8, 4769, 15, 0x0111};
    case 8:
    case 9:
        return {5, 0, 5, 5, 5, 10, 9538, 31, 0x0421};
    case 10:
        return {5, 0, 6, 5, 5, 11, 9538, 31, 0x0841};
    case 11:
        return {6, 0, 5, 6, 5, 11, 9538, 31, 0x0842};
    case 12:
        return {6, 0, 6, 6, 4, 12, 4769, 15, 0x1104};
    // Zero widths make FieldValue return 0 for every input, so an unlisted type clears the field
    // tables and the 16-bit grey tables.
    default: {
        const Layout16 &l = CurrentLayout16; /* grey constants stay as they were */
        return {0, 0, 0, 0, 0, 0, l.GreyScale, l.GreyMax, l.GreyMultiplier};
    }
    }
}

uint32_t FieldValue(int32_t v, uint32_t width, uint32_t pos) {
    if (v < 0) return 0;
    if (v > 255) return ((1u << width) - 1) << pos;
    // Low bits are dropped, not rounded: 200 in a 5-bit field at position 10 is 25 << 10.
    return (uint32_t(v) >> (8 - width)) << pos;
}

void BuildField(uint32_t *plain, uint32_t *high, uint32_t *doubled, uint32_t width, uint32_t pos) {
    for (int32_t k = 0; k < ClampEntries; ++k) {
        uint32_t value = FieldValue(k - ClampOrigin, width, pos);
        plain[k] = value;
        high[k] = value << 16;
        // Both halves of the word hold the value: 0x7C00 becomes 0x7C007C00.
        doubled[k] = value * 0x10001u;
    }
}

uint32_t GreyValue(uint32_t i) {
    if (i <= 16) return 0;
    if (i >= 235) return 255;
    return ((i - 16) * 255) / 219;
}

void BuildOnce() {
    ColourTables &t = Colour;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t l = i - 16;
        l = l < 0 ? 0 : (l > 219 ? 219 : l);
        // The factor is just under 255 / 219 and the shift rounds down, so luma 235 gives 254
        // where GreyValue gives 255.
        t.Luma[i] = (l * 38154) >> 15;
        int32_t d = i - 128;
        // Division truncates towards zero where a shift would round down: d = -1 gives -2 here,
        // not -3.
        t.CbBlue[i] = (CoefCbBlue * d) / 32768;
        t.CrGreen[i] = (CoefCrGreen * d) / 32768;
        t.CbGreen[i] = (CoefCbGreen * d) / 32768;
        t.CrRed[i] = (CoefCrRed * d) / 32768;
        // The mask drops the sign extension, so that -2 becomes 0xFFFE in each half without
        // spilling into the other.
        t.CbBluePacked[i] = (uint32_t(t.CbBlue[i]) & 0xffff) * 0x10001u;
        t.CrGreenPacked[i] = (uint32_t(t.CrGreen[i]) & 0xffff) * 0x10001u;
        t.CbGreenPacked[i] = (uint32_t(t.CbGreen[i]) & 0xffff) * 0x10001u;
        t.CrRedPacked[i] = (uint32_t(t.CrRed[i]) & 0xffff) * 0x10001u;
        uint32_t g = GreyValue(uint32_t(i));
        t.Grey32[i] = g * 0x010101u;
        t.AlphaNibble[i] = uint32_t(i & 0xf0) << 8;
    }
    for (int32_t k = 0; k < ClampEntries; ++k) {
        int32_t v = k - ClampOrigin;
        t.ClampStore[k] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
    // These copies stay in normal order, so SetChromaOrder can switch back and forth without loss.
    std::memcpy(t.Saved[0], t.CbBlue, sizeof t.CbBlue);
    std::memcpy(t.Saved[1], t.CrGreen, sizeof t.CrGreen);
    std::memcpy(t.Saved[2], t.CbGreen, sizeof t.CbGreen);
    std::memcpy(t.Saved[3], t.CrRed, sizeof t.CrRed);
    std::memcpy(t.SavedPacked[0], t.CbBluePacked, sizeof t.CbBluePacked);
    std::memcpy(t.SavedPacked[1], t.CrGreenPacked, sizeof t.CrGreenPacked);
    std::memcpy(t.SavedPacked[2], t.CbGreenPacked, sizeof t.CbGreenPacked);
    std::memcpy(t.SavedPacked[3], t.CrRedPacked, sizeof t.CrRedPacked);
    ReversedOrder = false;
    CurrentCoefficients = {CoefCbBlue, CoefCbGreen, CoefCrGreen, CoefCrRed};
}

void Build16(int32_t type) {
    ColourTables &t = Colour;
    // Fetched before CurrentLayout16 is overwritten, because an unlisted type carries the old grey
    // constants over.
    FieldLayout f = FieldLayoutFor(type);
    BuildField(t.BlueFieldStore, t.BlueFieldHighStore, t.BlueFieldDoubledStore, f.blueWidth,
               f.bluePos);
    BuildField(t.GreenFieldStore, t.GreenFieldHighStore, t.GreenFieldDoubledStore, f.greenWidth,
               f.greenPos);
    BuildField(t.RedFieldStore, t.RedFieldHighStore, t.RedFieldDoubledStore, f.redWidth, f.redPos);
    for (uint32_t i = 0; i < 256; ++i) {
        int32_t g = int32_t(GreyValue(i));
        uint32_t pixel = FieldValue(g, f.blueWidth, f.bluePos) |
                         FieldValue(g, f.greenWidth, f.greenPos) |
                         FieldValue(g, f.redWidth, f.redPos);
        t.Grey16[i] = pixel;
        t.Grey16Doubled[i] = pixel * 0x10001u;
    }
    CurrentLayout16 = {f.blueWidth, f.bluePos,   f.greenWidth, f.greenPos,      f.redWidth,
                       f.redPos,    f.greyScale, f.greyMax,    f.greyMultiplier};
}

} // namespace

void BuildColourTables(int32_t surfaceType) {
    if (!BuiltOnce) {
        ProbeTimestampCounter();
        BuildOnce();
        BuiltOnce = true;
    }
    // Type numbers are compared, not layouts, so going from 8 to 9 rebuilds and raises the
    // generation although both have the same fields.
    if (surfaceType != -1 && surfaceType != LayoutType) {
        Build16(surfaceType);
        LayoutType = surfaceType;
        ++ColourTablesGeneration;
    }
}

int32_t Current16BitLayoutType() {
    return LayoutType;
}

void SetChromaOrder(bool reversed) {
    // Returning early leaves the generation alone, so constants cached from it stay valid.
    if (reversed == ReversedOrder) return;
    ColourTables &t = Colour;
    /* Reversed: the CbBlue slot takes CrRed, CrGreen takes CbGreen, and so on. */
    int s0 = reversed ? 3 : 0, s1 = reversed ? 2 : 1, s2 = reversed ? 1 : 2, s3 = reversed ? 0 : 3;
    std::memcpy(t.CbBlue, t.Saved[s0], sizeof t.CbBlue);
    std::memcpy(t.CrGreen, t.Saved[s1], sizeof t.CrGreen);
    std::memcpy(t.CbGreen, t.Saved[s2], sizeof t.CbGreen);
    std::memcpy(t.CrRed, t.Saved[s3], sizeof t.CrRed);
    std::memcpy(t.CbBluePacked, t.SavedPacked[s0], sizeof t.CbBluePacked);
    std::memcpy(t.CrGreenPacked, t.SavedPacked[s1], sizeof t.CrGreenPacked);
    std::memcpy(t.CbGreenPacked, t.SavedPacked[s2], sizeof t.CbGreenPacked);
    std::memcpy(t.CrRedPacked, t.SavedPacked[s3], sizeof t.CrRedPacked);
    // Must agree with the tables just loaded: when reversed, BlueFromA is CoefCrRed, as the CbBlue
    // table then holds the CrRed values.
    CurrentCoefficients = reversed
                              ? ChromaCoefficients{CoefCrRed, CoefCrGreen, CoefCbGreen, CoefCbBlue}
                              : ChromaCoefficients{CoefCbBlue, CoefCbGreen, CoefCrGreen, CoefCrRed};
    ReversedOrder = reversed;
    ++ColourTablesGeneration;
}

} // namespace velk
