/* Routine choice per copy, and the row-doubling strategies with their
 * time-stamp measurement. */
#include <cstring>

#include "base/cpu.h"
#include "convert/colour_tables.h"
#include "convert/conversion.h"
#include "convert/timestamp.h"
#include "velk/movie.h"

namespace velk {

// State of the copy in progress: PrepareConversion fills it and RunMain reads it for each run, so
// one copy has to finish before the next is prepared.
Conversion Current;

// Both chroma planes follow the luma, each with half its pitch and rows; the flag decides which is
// a. With pitch 320 and 240 rows they start at 76800 and 96000.
void ChromaPlanes(const FrameSource &f, uint32_t lumaPitch, uint32_t lumaRows, uint32_t flags,
                  const uint8_t *&a, const uint8_t *&b) {
    const uint8_t *first = f.Planes + size_t(lumaPitch) * lumaRows;
    const uint8_t *second = first + size_t(lumaPitch / 2) * (lumaRows / 2);
    if (flags & RevisionPreH) {
        a = first, b = second;
    } else {
        a = second, b = first;
    }
}

const MainEntry *PackedRoutinesFor(const ConverterTable *table, uint32_t cpuMask) {
    /* What the processor lacks stays unused whatever the caller asks. */
    const uint32_t mask = cpuMask & CpuProbedFeatures();
    // Null means the scalar routines. SSE2 is required even for AVX2, so masking it out disables
    // both.
    if (!(mask & CpuSse2) || !table->Packed[PackedSse2]) return nullptr;
    if ((mask & CpuAvx2) && table->Packed[PackedAvx2]) return table->Packed[PackedAvx2];
    return table->Packed[PackedSse2];
}

void PrepareConversion(ConverterTable *table, uint32_t flags, uint32_t cpuMask, ptrdiff_t &pitch,
                       uint32_t width, uint32_t rows, ptrdiff_t &rowSkip) {
    Conversion &cv = Current;
    // Keeps the single-row pitch, taken before doubling changes the caller's value; the doubling
    // routines use it to reach the row below.
    Cursor.Pitch = pitch;
    cv.MeasuringDoubling = false;
    SetChromaOrder((flags & RevisionPreH) != 0);

    const uint32_t mode = ScaleModeOf(flags);
    const bool grey = (flags & Grayscale) != 0;
    const MainEntry *packedRow = flags & NoMmx ? nullptr : PackedRoutinesFor(table, cpuMask);
    const bool packed = packedRow != nullptr;
    const bool wide = mode == 3 || mode == 4 || mode == 5;
    const MainEntry *m = packed ? packedRow : table->Scalar;
    const uint32_t bpp = table->BytesPerPixel;
    cv.Table = table;
    cv.Mode = mode;
    cv.BytesPerPixel = bpp;

    const MainEntry &even = m[grey ? (wide ? KindWidePairRunGrey : KindPairRunGrey)
                                   : (wide ? KindWidePairRun : KindPairRun)];
    const MainEntry &odd = m[grey ? (wide ? KindWidePairRunGrey : KindPairRunGrey)
                                  : (wide ? KindWidePairRunOdd : KindPairRunOdd)];
    cv.Even = even.Routine;
    cv.Odd = odd.Routine;
    cv.EvenBlock = even.Block;
    cv.OddBlock = odd.Block;
    // The larger granularity, so that runs suit both the even and the odd routine.
    cv.Granularity =
        even.RunGranularity > odd.RunGranularity ? even.RunGranularity : odd.RunGranularity;

    uint32_t edge;
    // Mode 4 is also wide, so it has to be tested before the general wide case.
    if (mode == 1)
        edge = grey ? EdgeMode1Grey : EdgeMode1Colour;
    else if (mode == 4)
        edge = grey ? EdgeMode4Grey : EdgeMode4Colour;
    else if (wide)
        edge = grey ? EdgeWideGrey : EdgeWideColour;
    else
        edge = grey ? EdgeGrey : EdgeColour;
    cv.Edge = table->Edge[edge];

    const uint32_t variant = (packed ? 1 : 0) + (grey ? 2 : 0);
    cv.LeadState = &table->LeadChoice[variant + (wide ? 4 : 0)];

    const ptrdiff_t rowBytes = ptrdiff_t(bpp) * width * (wide ? 2 : 1);
    cv.Doubling = mode == 1 || mode == 4;
    if (cv.Doubling) {
        // Uses the pitch before it doubles: with pitch 1000 and 640-byte rows the skip is 1360 and
        // the pitch becomes 2000.
        rowSkip = 2 * pitch - rowBytes;
        pitch *= 2;
        cv.DoublingState = &table->DoublingChoice[variant + (mode == 4 ? 4 : 0)];
        cv.Scratch0 = ScratchLines(uint32_t(rowBytes), &cv.Scratch1);
        uint32_t &state = *cv.DoublingState;
        if (!cv.Scratch0) {
            /* Without scratch lines only converting twice is possible. */
            cv.Duplicate = false;
        } else if (!TimestampAvailable()) {
            cv.Duplicate = true;
        } else if ((state & 1) && state <= 0x2000) {
            // A settled choice ages by 4 * rows per copy, leaving its two low bits intact. Past
            // 0x2000 it is measured again: with 240 rows, after nine copies.
            state += 4 * rows;
            cv.Duplicate = (state & 2) != 0;
        } else {
            // Starts with the counter at its midpoint 32 and bit 1 set, so converting twice is
            // timed first. A measurement left undecided by the previous copy also restarts here.
            state = 0x82;
            cv.MeasuringDoubling = true;
        }
    } else {
        rowSkip = pitch - rowBytes;
    }
}

namespace {

// The second pass rereads the same source one pitch lower. The cursor is then put back to where
// the first pass ended, so the next run continues on the right rows.
void ConvertTwice(MainRoutine routine, uint32_t groups) {
    ConvertCursor saved = Cursor;
    routine(Cursor, groups);
    uint8_t *end0 = Cursor.Dst0, *end1 = Cursor.Dst1;
    ConvertCursor second = saved;
    second.Dst0 = saved.Dst0 + saved.Pitch;
    second.Dst1 = saved.Dst1 + saved.Pitch;
    ConvertCursor after = Cursor;
    Cursor = second;
    routine(Cursor, groups);
    Cursor = after;
    Cursor.Dst0 = end0;
    Cursor.Dst1 = end1;
}

// Needs scratch lines. The length comes from how far the routine advanced Dst0 and serves both
// rows.
void ConvertAndDuplicate(MainRoutine routine, uint32_t groups) {
    Conversion &cv = Current;
    uint8_t *d0 = Cursor.Dst0, *d1 = Cursor.Dst1;
    Cursor.Dst0 = cv.Scratch0;
    Cursor.Dst1 = cv.Scratch1;
    routine(Cursor, groups);
    size_t length = size_t(Cursor.Dst0 - cv.Scratch0);
    const ptrdiff_t pitch = Cursor.Pitch;
    std::memcpy(d0, cv.Scratch0, length);
    std::memcpy(d0 + pitch, cv.Scratch0, length);
    std::memcpy(d1, cv.Scratch1, length);
    std::memcpy(d1 + pitch, cv.Scratch1, length);
    Cursor.Dst0 = d0 + length;
    Cursor.Dst1 = d1 + length;
}

} // namespace

void RunMain(MainRoutine routine, uint32_t groups) {
    Conversion &cv = Current;
    if (!cv.Doubling) {
        routine(Cursor, groups);
        return;
    }
    if (!cv.MeasuringDoubling) {
        if (cv.Duplicate)
            ConvertAndDuplicate(routine, groups);
        else
            ConvertTwice(routine, groups);
        return;
    }
    // Bit 0 marks a settled choice, bit 1 the method, bits 2-7 the counter and bits 8-31 the last
    // time of converting twice.
    uint32_t &state = *cv.DoublingState;
    uint32_t start = ReadTimestamp();
    if (state & 2) {
        ConvertTwice(routine, groups);
        uint32_t elapsed = ReadTimestamp() - start;
        // Capped to fit the 24 bits above the counter.
        if (elapsed > 0xFFFFFF) elapsed = 0xFFFFFF;
        state = (state & 0xFC) | (elapsed << 8); /* next: measure duplicating */
        return;
    }
    ConvertAndDuplicate(routine, groups);
    uint32_t elapsed = ReadTimestamp() - start;
    if (elapsed > 0xFFFFFF) elapsed = 0xFFFFFF;
    uint32_t counter = (state >> 2) & 63;
    // Each faster duplicate lowers the counter; a tie or slower one raises it. From 32, 33
    // straight wins settle on duplicating (3), 32 straight losses on converting twice (1).
    if (elapsed < (state >> 8)) {
        if (counter == 0)
            state = 3;
        else
            --counter;
    } else {
        if (counter == 63)
            state = 1;
        else
            ++counter;
    }
    // Once settled, the remaining runs of this copy use the choice untimed; otherwise the next run
    // times converting twice again.
    if (state & 1) {
        cv.MeasuringDoubling = false;
        cv.Duplicate = (state & 2) != 0;
    } else {
        state = (counter << 2) | 2;
    }
}

} // namespace velk
