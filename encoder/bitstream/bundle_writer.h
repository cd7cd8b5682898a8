/* Bundle batch writers: the count field and the values of one batch of each
 * of the nine bundle kinds, in the forms the reader knows (fill, repeat
 * codes, tree-coded values, DC delta groups). Each writer can also add the
 * tree symbols it codes to a TreeStats, so a plane can be written once to
 * gather statistics and again with the trees chosen from them. */
#ifndef VELK_ENCODER_BITSTREAM_BUNDLE_WRITER_H
#define VELK_ENCODER_BITSTREAM_BUNDLE_WRITER_H

#include "encoder/bitstream/bit_writer.h"
#include "encoder/bitstream/tree_writer.h"
#include "video/bundle.h"

#include <cstdint>

namespace velk::bitstream {

/* The writers use the decoder's bundle kinds and count widths. */
using enum velk::BundleKind;
using velk::BundleCountWidth;
using velk::BundleKind;

/* Largest batch the decoder's buffers take for a movie of this luma pitch:
 * one block row's values; the buffers' 512-byte slack stays unused. */
uint32_t BundleBatchCapacity(BundleKind kind, uint32_t lumaPitch);

struct TreeStats {
    uint32_t Counts[16] = {};
};

/* The Colours bundle's coding state: sixteen high-nibble trees chosen by the
 * previous high nibble, one low-nibble tree, and LastHighNibble. */
struct ColourCoder {
    TreeCode High[16];
    TreeCode Low;
    uint32_t LastHigh = 0;
    TreeStats *HighStats = nullptr; /* 16 entries when set */
    TreeStats *LowStats = nullptr;
};

/* Colour byte as coded in the stream for a wanted pixel value, and back.
 * Before revision 'i' colours are sign-and-magnitude around 128, which
 * cannot express 0: a wanted 0 is coded as the nearest value, 1. */
uint8_t CodedColour(uint8_t pixel, bool revisionPreI);
uint8_t StoredColour(uint8_t coded, bool revisionPreI);

/* A zero count: the bundle is finished for the rest of the plane. */
void WriteFinishedCount(BitWriter &out, uint32_t countWidth);

/* Each batch writer writes the count n (1 to 2^countWidth - 1) and the
 * values. They return false, writing nothing, when the values cannot be
 * expressed in that form. */

/* BlockTypes / SubBlockTypes: the fill form when all values are equal,
 * otherwise tree codes with repeat codes 12-15 for runs of the last value
 * (values must then be below 12). */
bool WriteTypeBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                    const uint8_t *values, uint32_t n, TreeStats *stats = nullptr);

/* Colours: values are coded colours (see CodedColour). fill stores the
 * first value n times (all values must be equal). */
bool WriteColourBatch(BitWriter &out, ColourCoder &coder, uint32_t countWidth,
                      const uint8_t *values, uint32_t n, bool fill);

/* Patterns: each byte as its low then its high nibble. */
bool WritePatternBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                       const uint8_t *values, uint32_t n, TreeStats *stats = nullptr);

/* XOffsets / YOffsets: values -15 to 15; fill needs all equal. */
bool WriteOffsetBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                      const int8_t *values, uint32_t n, bool fill, TreeStats *stats = nullptr);

/* IntraBlockDCs / InterBlockDCs: the first value must be 0..2047 (intra) or
 * -1023..1023 (inter); later values follow as 16-bit wrapping deltas of at
 * most 32767 in magnitude. */
bool WriteDcBatch(BitWriter &out, bool intra, uint32_t countWidth, const int16_t *values,
                  uint32_t n);

/* RunLengths: values 0 to 15; fill needs all equal. */
bool WriteRunLengthBatch(BitWriter &out, const TreeCode &tree, uint32_t countWidth,
                         const uint8_t *values, uint32_t n, bool fill, TreeStats *stats = nullptr);

} // namespace velk::bitstream

#endif
