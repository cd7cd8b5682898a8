/* Kernels of the block codings' pricing: a two-colour split of an 8x8
 * block (the pattern coding's two-means steps), the equal neighbours of a
 * block (a bound on what runs can save), the squared error of a run of
 * bytes, the spread of a 16x16 area's 2x2 squares (a bound on what a
 * scaled coding errs) and the balance of a reconstruction's wrapped pixels. Each has a scalar
 * reference and an SSE2 version, chosen once from the processor mask (base/cpu; VELK_CPU_MASK=none
 * keeps the references); all give the same results. Pure functions; any thread. */
#ifndef VELK_ENCODER_VIDEO_BLOCK_KERNELS_H
#define VELK_ENCODER_VIDEO_BLOCK_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace velk {

// The pixels of a block above a split value.
struct SplitSums {
    uint64_t Mask = 0;    // bit i: pixel i is above
    uint32_t Count = 0;   // how many are
    uint32_t Sum = 0;     // their sum
    uint32_t Squares = 0; // their sum of squares
};

struct BlockKernels {
    // split: 0 to 255.
    SplitSums (*Split)(const uint8_t block[64], int split);
    // Pairs of equal pixels that touch by a side or a corner (of 210).
    uint32_t (*EqualNeighbours)(const uint8_t block[64]);
    uint32_t (*Sse)(const uint8_t *a, const uint8_t *b, size_t n);
    // Of the 64 2x2 squares of a 16x16 area (rows pitch apart), the sum of
    // 4 * (their squares) - (their sum)^2: four times their squared error
    // about their means.
    uint32_t (*SquareSpread)(const uint8_t *area, size_t pitch);
    // Of n bytes (a multiple of 8), those that wrapped past 255 (+1 each:
    // recon more than 128 below target) or below 0 (-1: more than 128 above).
    int (*WrapBalance)(const uint8_t *recon, const uint8_t *target, size_t n);
};

// The kernels for a processor mask (BlockKernelsFor(0): the references).
const BlockKernels &BlockKernelsFor(uint32_t cpuMask);
// The kernels for this process's mask.
const BlockKernels &CurrentBlockKernels();

} // namespace velk

#endif
