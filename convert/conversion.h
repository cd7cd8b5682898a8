/* The conversion in progress: routines chosen by PrepareConversion for the
 * layout, mode, grey option and processor, the adaptive lead and row-doubling
 * choices, and the drivers that walk a rectangle (whole or changed blocks). */
#ifndef VELK_CONVERT_CONVERSION_H
#define VELK_CONVERT_CONVERSION_H

#include <cstddef>
#include <cstdint>

#include "convert/converter_table.h"
#include "velk/movie.h"

namespace velk {

struct Conversion {
    ConverterTable *Table;
    MainRoutine Even, Odd; /* the 1:1 or wide main routines (Even == Odd for grey) */
    BlockRoutine EvenBlock, OddBlock;
    EdgePair Edge;
    uint32_t Granularity;
    uint32_t Mode;
    uint32_t BytesPerPixel;
    uint32_t *LeadState;
    /* Row doubling (modes 1 and 4). */
    bool Doubling;
    bool Duplicate;
    bool MeasuringDoubling;
    uint32_t *DoublingState;
    uint8_t *Scratch0, *Scratch1;
};

extern Conversion Current;

/* The source planes of one copy. */
struct FrameSource {
    const uint8_t *Planes;
    const uint8_t *Alpha; /* null: none */
    uint32_t LumaPitch, LumaRows;
};

/* The packed main routines a copy with this processor mask runs: the row
 * of the widest level the mask and the processor have; null when the mask
 * lacks the vector baseline (CpuSse2), and the copy then uses the scalar
 * ones. */
const MainEntry *PackedRoutinesFor(const ConverterTable *table, uint32_t cpuMask);

/* Chooses routines for a run of width source pixels over rows rows (the
 * packed ones of PackedRoutinesFor unless flags ask for NoMmx); pitch in:
 * the driver's destination pitch, out: the pitch between the two rows of a
 * pair; rowSkip: from the end of a converted row to the next row of the same
 * parity. */
void PrepareConversion(ConverterTable *table, uint32_t flags, uint32_t cpuMask, ptrdiff_t &pitch,
                       uint32_t width, uint32_t rows, ptrdiff_t &rowSkip);

/* Runs a main routine, through the row-doubling strategy in modes 1 and 4. */
void RunMain(MainRoutine routine, uint32_t groups);

/* Chroma plane A (read for U) and B (read for V) of a frame. */
void ChromaPlanes(const FrameSource &f, uint32_t lumaPitch, uint32_t lumaRows, uint32_t flags,
                  const uint8_t *&a, const uint8_t *&b);

void CopyRect(const FrameSource &f, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
              uint8_t *destination, ptrdiff_t pitch, uint32_t destinationX, uint32_t destinationY,
              uint32_t flags, uint32_t cpuMask, ConverterTable *table);

void CopyChangedBlocks(const FrameSource &f, const uint8_t *blockMap, uint32_t blockColumns,
                       uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t *destination,
                       ptrdiff_t pitch, uint32_t destinationX, uint32_t destinationY,
                       uint32_t flags, uint32_t cpuMask, ConverterTable *table);

void CopyPlanar(const FrameSource &f, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                uint8_t *destination, ptrdiff_t pitch, uint32_t destinationHeight,
                uint32_t destinationX, uint32_t destinationY, uint32_t flags);

/* Two scratch lines of at least lineBytes each; null when they cannot be had. */
uint8_t *ScratchLines(uint32_t lineBytes, uint8_t **second);
void ReleaseScratchLines();

/* CopyToBuffer with the processor features the copy may use given
 * explicitly; CopyToBuffer itself passes CpuMaskFor(flags). */
uint32_t CopyFrame(Movie *movie, uint8_t *destination, int32_t pitch, uint32_t destinationHeight,
                   uint32_t destinationX, uint32_t destinationY, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint32_t flags, uint32_t cpuMask);

inline uint32_t ScaleModeOf(uint32_t flags) {
    return (flags >> 28) & 7;
}

} // namespace velk

#endif
