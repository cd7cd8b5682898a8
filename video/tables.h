/* The video bitstream's fixed tables, shared by the decoder and the writer:
 * the sixteen prefix-code shapes (codes and one-lookup decode tables), the
 * run-block pixel scans, the coefficient scan, the quantiser base matrices
 * and the dequantisation factor tables built from them. */
#ifndef VELK_VIDEO_TABLES_H
#define VELK_VIDEO_TABLES_H

#include <cstdint>

namespace velk {

constexpr int CodeShapeCount = 16;

/* One code of a shape: Bits holds the code with its first bit in bit 0, so
 * writing Bits as a Length-bit field (LSB first) emits it. */
struct ShapeCode {
    uint8_t Bits;
    uint8_t Length;
};

/* ShapeCodes[shape][index]; ShapeLongest[shape] is the longest code. */
extern const ShapeCode ShapeCodes[CodeShapeCount][16];
extern const uint8_t ShapeLongest[CodeShapeCount];

/* ShapeLookup[shape] has 2^ShapeLongest[shape] entries indexed by the next
 * bits of the stream (first bit in bit 0); each is length * 16 + index. */
extern const uint8_t *const ShapeLookup[CodeShapeCount];

/* RunScans[k][i]: pixel number (8 * row + column) visited i-th by scan k. */
extern const uint8_t RunScans[16][64];

/* CoefficientScan[s]: natural index of scan position s (coefficients and
 * residue corrections). */
extern const uint8_t CoefficientScan[64];

/* Base matrices of the quantiser families, natural order. */
extern const uint8_t IntraBase[64];
extern const uint8_t InterBase[64];

/* Dequantisation factors in units of 1/2048: [level][natural index]. */
struct QuantTables {
    uint32_t Intra[16][64];
    uint32_t Inter[16][64];
};
const QuantTables &GetQuantTables();

} // namespace velk

#endif
