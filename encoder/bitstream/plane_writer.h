/* Plane writer: turns a per-block description of one plane (alpha, luma or
 * a chroma plane) into that plane's complete bit stream: tree descriptions,
 * per-row bundle batches and the block data read straight from the stream,
 * in exactly the order the decoder's plane walk takes them. Trees are chosen
 * from the plane's own statistics (the plane is coded twice). */
#ifndef VELK_ENCODER_BITSTREAM_PLANE_WRITER_H
#define VELK_ENCODER_BITSTREAM_PLANE_WRITER_H

#include "encoder/bitstream/bit_writer.h"
#include "video/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velk::bitstream {

/* Block types are the decoder's. */
using enum velk::BlockType;
using velk::BlockType;

/* Runs[i] of an explicit run list: RunSame set = one colour for the whole
 * run, clear = one colour per pixel; low 4 bits = run length - 1. */
constexpr uint8_t RunSame = 0x80;

/* One 8x8 block (or, for BlockScaled, the 16x16 area whose top-left 8x8
 * block this is; the other three positions' descriptions are ignored). Only
 * the fields of the block's type are used. Colours are wanted pixel values. */
struct BlockDesc {
    uint8_t Type = BlockUnchanged;
    uint8_t SubType = 0;              /* BlockScaled: 3, 5, 6, 8, 9 code a source block */
    int8_t Dx = 0, Dy = 0;            /* Motion, Residue, Inter: -15..15 */
    uint8_t Colour0 = 0, Colour1 = 0; /* Fill: Colour0; Pattern: the two colours */
    uint8_t Scan = 0;                 /* Run: RunScans number */
    uint8_t Quant = 0;                /* Intra, Inter: quantiser level */
    uint8_t Masks[8] = {};            /* Pattern: row masks, bit q = column q gets Colour1 */
    uint8_t RunCount = 0;             /* Run: 0 = runs planned from Pixels */
    uint8_t Runs[64] = {};            /* Run: explicit runs, see RunSame */
    uint8_t Pixels[64] = {};          /* Raw and Run: row-major pixel values */
    int16_t Coefficients[64] = {};    /* Intra, Inter: natural order, [0] = DC */
    int8_t Corrections[64] = {};      /* Residue: per pixel, natural order */
};

/* A plane's blocks, row-major, Width/8 by Height/8 (decode size). */
struct PlaneDesc {
    uint32_t Width = 0, Height = 0;
    std::vector<BlockDesc> Blocks;

    void Resize(uint32_t width, uint32_t height) {
        Width = width;
        Height = height;
        Blocks.assign(size_t(width / 8) * (height / 8), BlockDesc{});
    }
    uint32_t Columns() const { return Width / 8; }
    uint32_t Rows() const { return Height / 8; }
    BlockDesc &At(uint32_t column, uint32_t row) {
        return Blocks[size_t(row) * (Width / 8) + column];
    }
    const BlockDesc &At(uint32_t column, uint32_t row) const {
        return Blocks[size_t(row) * (Width / 8) + column];
    }
};

struct PlaneContext {
    bool RevisionPreI = false;
    uint32_t LumaPitch = 0;     /* sizes the decoder's bundle buffers */
    uint32_t Pitch = 0;         /* this plane's row stride */
    uint32_t AllocatedRows = 0; /* rows of this plane's buffer (motion bounds) */
};

/* Plans a Run block's runs over pixels taken in scan order: runs of equal
 * values share one colour; at most 16 pixels per run. Returns the run
 * count (0 to 63) written to runs; a count whose lengths sum to 63 leaves
 * the last pixel to the implicit final colour. */
uint32_t PlanRuns(const uint8_t pixels[64], uint32_t scan, uint8_t runs[64]);
/* The same for pixels already in scan order (scanned[i] = the i-th pixel
 * the scan visits). */
uint32_t PlanRunsInScanOrder(const uint8_t scanned[64], uint8_t runs[64]);

/* Writes the plane's bit stream to out (padded to a whole word). On a
 * description the syntax cannot express (scaled block that does not fit or
 * in an odd row alone, offsets out of range or reading outside the previous
 * plane, too many values for a bundle batch, DCs out of range, ...) returns
 * false, sets *error to a short reason and leaves out unspecified. */
bool WritePlane(const PlaneDesc &plane, const PlaneContext &context, BitWriter &out,
                const char **error = nullptr);

class PlaneBuilder;

/* WritePlane in steps, so that the rows' own data (block values, coefficient
 * bits) can be built and the rows coded on several threads while the plane
 * is still being decided: Start with the plane (kept by reference until
 * Finish); BuildRows once per row, over ranges that start at an even row
 * (any threads, ranges apart, each range's descriptions final); Plan on one
 * thread, which plans the batches; CountRows once per row (any threads);
 * ChooseTrees on one thread; WriteRows once per row (any threads); Finish
 * on one thread, which writes the trees and the rows in order. The stream
 * is WritePlane's. Start fails only on a plane size the buffers cannot
 * take; Plan and Finish on what the syntax cannot express (after a failed
 * Plan the writer is done). */
class PlaneWriter {
  public:
    PlaneWriter();
    ~PlaneWriter();
    bool Start(const PlaneDesc &plane, const PlaneContext &context, const char **error);
    void BuildRows(uint32_t begin, uint32_t end);
    bool Plan(const char **error);
    void CountRows(uint32_t begin, uint32_t end);
    void ChooseTrees();
    void WriteRows(uint32_t begin, uint32_t end);
    bool Finish(BitWriter &out, const char **error);

  private:
    std::unique_ptr<PlaneBuilder> builder_; // kept for the next plane
    bool started_ = false;
};

} // namespace velk::bitstream

#endif
