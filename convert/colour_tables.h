/* Colour conversion tables: BT.601 studio-swing luma/chroma to full-range RGB
 * by lookups and additions, the packing of components into the current 16-bit
 * layout, grey and alpha encodings, and the constants of the packed 16-bit
 * lane arithmetic. Process-wide; rebuilt only by BuildColourTables. */
#ifndef VELK_CONVERT_COLOUR_TABLES_H
#define VELK_CONVERT_COLOUR_TABLES_H

#include <cstdint>

namespace velk {

/* Component sums reach -258 (luma 16, U 0), below the nominal -256 start of
 * the clamp and field tables; the tables carry a wider margin on both sides so
 * every reachable index stays inside them. */
inline constexpr int ClampOrigin = 512;
inline constexpr int ClampEntries = 1280; /* index -512 .. 767 */

struct ColourTables {
    int32_t Luma[256];
    /* Working chroma tables, in the current coefficient order. */
    int32_t CbBlue[256], CrGreen[256], CbGreen[256], CrRed[256];
    uint32_t CbBluePacked[256], CrGreenPacked[256], CbGreenPacked[256], CrRedPacked[256];
    /* As first built, in the order above: CbBlue, CrGreen, CbGreen, CrRed. */
    int32_t Saved[4][256];
    uint32_t SavedPacked[4][256];
    int32_t ClampStore[ClampEntries];
    uint32_t BlueFieldStore[ClampEntries], GreenFieldStore[ClampEntries],
        RedFieldStore[ClampEntries];
    uint32_t BlueFieldHighStore[ClampEntries], GreenFieldHighStore[ClampEntries],
        RedFieldHighStore[ClampEntries];
    uint32_t BlueFieldDoubledStore[ClampEntries], GreenFieldDoubledStore[ClampEntries],
        RedFieldDoubledStore[ClampEntries];
    uint32_t Grey16[256], Grey16Doubled[256];
    uint32_t Grey32[256];
    uint32_t AlphaNibble[256];

    /* Indexed by a component sum (-512 .. 767). */
    const int32_t *Clamp() const { return ClampStore + ClampOrigin; }
    const uint32_t *BlueField() const { return BlueFieldStore + ClampOrigin; }
    const uint32_t *GreenField() const { return GreenFieldStore + ClampOrigin; }
    const uint32_t *RedField() const { return RedFieldStore + ClampOrigin; }
    const uint32_t *BlueFieldDoubled() const { return BlueFieldDoubledStore + ClampOrigin; }
    const uint32_t *GreenFieldDoubled() const { return GreenFieldDoubledStore + ClampOrigin; }
    const uint32_t *RedFieldDoubled() const { return RedFieldDoubledStore + ClampOrigin; }
};

/* The current 16-bit layout: field widths and positions, and the packed grey
 * constants (scale K, maximum, multiplier M). */
struct Layout16 {
    uint32_t BlueWidth, BluePos, GreenWidth, GreenPos, RedWidth, RedPos;
    uint32_t GreyScale, GreyMax, GreyMultiplier;
};

/* Coefficients of the four chroma contributions, trunc(c * (i - 128) / 32768),
 * as the working tables hold them in the current order: blue and green from
 * plane A's byte, green and red from plane B's byte. */
struct ChromaCoefficients {
    int32_t BlueFromA, GreenFromA, GreenFromB, RedFromB;
};

extern ColourTables Colour;
extern Layout16 CurrentLayout16;
extern ChromaCoefficients CurrentCoefficients;
/* Changes whenever the 16-bit layout or the coefficient order changes, so
 * vector constants derived from them can be cached. */
extern uint32_t ColourTablesGeneration;

inline constexpr int32_t CoefCbBlue = 66101;
inline constexpr int32_t CoefCrGreen = -26639;
inline constexpr int32_t CoefCbGreen = -12837;
inline constexpr int32_t CoefCrRed = 52299;

/* Builds the layout-independent tables once (probing the time-stamp counter
 * on the first call) and the 16-bit tables when surfaceType differs from the
 * layout last built; -1 leaves the 16-bit tables alone. */
void BuildColourTables(int32_t surfaceType);
/* Loads the working chroma tables in normal or reversed (RevisionPreH) order. */
void SetChromaOrder(bool reversed);
int32_t Current16BitLayoutType();

/* Packed 16-bit lane arithmetic, one lane at a time (for the ends of packed
 * runs that do not fill a vector). */
inline int32_t PackedLuma(uint32_t y) {
    int32_t v = y > 16 ? int32_t(y - 16) : 0;
    return (v * 4 * 19077) >> 16;
}
inline int32_t PackedClamp(int32_t v) {
    int16_t s = int16_t(v); /* 16-bit wrap-around of the lane */
    return s < 0 ? 0 : (s > 255 ? 255 : s);
}
inline uint32_t PackedGrey16(uint32_t y) {
    const Layout16 &l = CurrentLayout16;
    uint32_t v = ((y > 16 ? y - 16 : 0) * l.GreyScale) >> 16;
    if (v > l.GreyMax) v = l.GreyMax;
    return (v * l.GreyMultiplier) & 0xffff;
}

} // namespace velk

#endif
