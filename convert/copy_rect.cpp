/* Whole-rectangle driver: an odd first row alone, then row pairs split into
 * a lead, a main run on the routine's granularity and a tail, then an odd
 * last row alone. The lead either aligns the destination to 4 pixels (A) or
 * the source to an even column (B), chosen by measurement. */
#include "convert/conversion.h"
#include "convert/timestamp.h"
#include "velk/movie.h"

namespace velk {

namespace {

// Converts a rectangle by row pairs, with the shared cursor carrying the positions from one step
// to the next. The lead choice lives in a state word of the converter table and so persists
// between copies: bit 0 means settled, bit 1 selects lead B, bits 3 to 7 hold a counter, and the
// bits from 8 up hold the time of lead A while B is awaited. StartLeadChoice updates the word once
// per copy, and FinishLeadMeasurement after each timed pair. PrepareConversion must come before
// any use of Current or of the returned pitch.
void StartLeadChoice(uint32_t &state, uint32_t h) {
    if (state & 1) {
        if (state > 0x2000)
            state = 0x80;
        else
            state += 4 * h;
    } else if (state == 0) {
        state = 0x80;
    }
}

void FinishLeadMeasurement(uint32_t &state, uint32_t elapsed) {
    // The time is stored above bit 8, so it must fit in 24 bits.
    if (elapsed > 0xFFFFFF) elapsed = 0xFFFFFF;
    uint32_t counter = (state >> 3) & 31;
    if (!(state & 2)) {
        state = (counter << 3) | 2 | (elapsed << 8); /* lead A measured; B next */
        return;
    }
    // A faster B lowers the counter and anything else, ties included, raises it. From 16, 17
    // straight wins settle on B (state 3) and 16 on A (state 1).
    if (elapsed < (state >> 8)) {
        state = counter == 0 ? 3 : (counter - 1) << 3;
    } else {
        state = counter == 31 ? 1 : (counter + 1) << 3;
    }
}

} // namespace

void CopyRect(const FrameSource &f, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
              uint8_t *destination, ptrdiff_t pitch, uint32_t destinationX, uint32_t destinationY,
              uint32_t flags, uint32_t cpuMask, ConverterTable *table) {
    const uint32_t mode = ScaleModeOf(flags);
    ptrdiff_t lumaPitch = f.LumaPitch;
    uint32_t chromaRows = f.LumaRows;
    const ptrdiff_t callerPitch = pitch;
    if (mode == 6) {
        y /= 2, h /= 2;
        lumaPitch *= 2;
        pitch *= 2;
        chromaRows /= 2;
    }
    if (w == 0 || h == 0) return;

    const uint32_t bpp = table->BytesPerPixel;
    /* Destination address aligned down to 4 bytes, the column moved to match. */
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(destination) & 3;
    if (bpp == 2 && misalign == 2) {
        destinationX += 1;
        destination -= 2;
    } else if (bpp == 3 && misalign) {
        // The base moves back by as many pixels as the column moves forward, so the addressed
        // pixel is unchanged. A base ending in 1 moves back 9 bytes to a multiple of 4, and
        // destinationX gains 3. The lead can then be worked out from destinationX alone.
        destinationX += uint32_t(4 - misalign);
        destination -= 3 * (4 - misalign);
    }
    uint8_t *row0 =
        destination + ptrdiff_t(destinationY) * callerPitch + ptrdiff_t(destinationX) * bpp;
    if (mode == 2 || mode == 5) pitch *= 2;

    ptrdiff_t rowSkip;
    PrepareConversion(table, flags, cpuMask, pitch, w, h, rowSkip);
    Conversion &cv = Current;
    ConvertCursor &c = Cursor;
    c.Dst0 = row0;
    c.Dst1 = row0 + pitch;

    const uint8_t *alphaBase = f.Alpha ? f.Alpha : f.Planes;
    c.Luma0 = f.Planes + ptrdiff_t(y) * lumaPitch + x;
    c.Luma1 = c.Luma0 + lumaPitch;
    c.Alpha0 = alphaBase + ptrdiff_t(y) * lumaPitch + x;
    c.Alpha1 = c.Alpha0 + lumaPitch;
    const ptrdiff_t lumaSkip = lumaPitch - w;
    const ptrdiff_t chromaPitch = lumaPitch / 2;
    // An odd width starting at an odd column touches one more chroma sample: x = 3, w = 5 runs
    // from chroma 1 up to 4, three steps, while x = 2 takes two.
    const ptrdiff_t chromaSkip = chromaPitch - w / 2 - ((w & 1) && (x & 1) ? 1 : 0);
    const uint8_t *planeA, *planeB;
    ChromaPlanes(f, uint32_t(lumaPitch), chromaRows, flags, planeA, planeB);
    c.ChromaA = planeA + ptrdiff_t(y / 2) * chromaPitch + x / 2;
    c.ChromaB = planeB + ptrdiff_t(y / 2) * chromaPitch + x / 2;

    auto nextPair = [&](const uint8_t *luma1End, const uint8_t *alpha1End, uint8_t *dst1End) {
        c.Luma0 = luma1End + lumaSkip;
        c.Luma1 = c.Luma0 + lumaPitch;
        c.Alpha0 = alpha1End + lumaSkip;
        c.Alpha1 = c.Alpha0 + lumaPitch;
        c.ChromaA += chromaSkip;
        c.ChromaB += chromaSkip;
        c.Dst0 = dst1End + rowSkip;
        c.Dst1 = c.Dst0 + pitch;
    };

    uint32_t rows = h;
    // An odd row shares its chroma row with the one above it, so it is converted alone and the
    // pairs then start on even rows.
    if (y & 1) {
        cv.Edge.SingleRow(c, x, w);
        nextPair(c.Luma0, c.Alpha0, c.Dst0); /* row 0 has moved to its end */
        --rows;
    }

    // For destinationX = 5, lead A is 3, which brings the column to 8.
    uint32_t leadA = (0u - destinationX) & 3, leadB = x & 1;
    if (leadA > w) leadA = w;
    if (leadB > w) leadB = w;
    uint32_t &leadState = *cv.LeadState;
    StartLeadChoice(leadState, h);
    const bool timestamps = TimestampAvailable();
    // Granularity 3 forces an even group count; 2 allows any. With w = 50 and a lead of 3, 11
    // groups become 10, leaving a tail of 7 pixels.
    const uint32_t groupMask = ~((1u << (cv.Granularity - 2)) - 1);

    for (uint32_t pair = 0; pair < rows / 2; ++pair) {
        uint32_t lead = leadA;
        if (timestamps && (leadState & 2)) lead = leadB;
        bool measuring = false;
        uint32_t start = 0;
        // Timing is pointless when both leads are equal, and is left out while row doubling is
        // being measured so that the two trials do not mix.
        if (leadA != leadB && !cv.MeasuringDoubling && timestamps && !(leadState & 1)) {
            leadState |= 4;
            measuring = true;
            start = ReadTimestamp();
        }
        uint32_t column = x;
        if (lead) column = cv.Edge.ShortRun(c, lead, column);
        uint32_t groups = ((w - lead) / 4) & groupMask;
        if (groups) {
            // The parity is that of the column after the lead, not of x.
            RunMain((column & 1) ? cv.Odd : cv.Even, groups);
            column += 4 * groups;
        }
        uint32_t tail = x + w - column;
        if (tail) cv.Edge.ShortRun(c, tail, column);
        if (measuring) FinishLeadMeasurement(leadState, ReadTimestamp() - start);
        nextPair(c.Luma1, c.Alpha1, c.Dst1);
    }
    if (rows & 1) cv.Edge.SingleRow(c, x, w);
}

} // namespace velk
