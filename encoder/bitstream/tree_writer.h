/* Code trees on the writer side: a tree is one of the sixteen fixed code
 * shapes plus a SymbolMap (code index -> value). This unit writes a tree's
 * description in each of its three forms (plain 4-bit shape 0, explicit
 * list, shuffle merges), codes values with a tree, and picks a cheap tree
 * for a histogram of values. */
#ifndef VELK_ENCODER_BITSTREAM_TREE_WRITER_H
#define VELK_ENCODER_BITSTREAM_TREE_WRITER_H

#include "encoder/bitstream/bit_writer.h"
#include "video/tables.h"

#include <cstdint>

namespace velk::bitstream {

struct TreeCode {
    uint8_t Shape = 0;
    uint8_t SymbolMap[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    /* Inverse of SymbolMap: value -> code index. Change both through SetTree. */
    uint8_t IndexOf[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

/* Sets shape and map (map must be a permutation of 0..15); false if not. */
bool SetTree(TreeCode &tree, uint32_t shape, const uint8_t map[16]);

enum class TreeForm : uint8_t { Plain, Explicit, Shuffle };

/* Description choices: for Explicit, ListCount is n + 1 (1 to 8 values
 * named); for Shuffle, Levels is d (0 to 3). */
struct TreeDescription {
    TreeForm Form = TreeForm::Plain;
    uint8_t ListCount = 1;
    uint8_t Levels = 3;
};

/* Whether the description form reproduces tree's map (Plain needs shape 0;
 * shape 0 is always written Plain, its map must be the identity). */
bool CanDescribe(const TreeCode &tree, const TreeDescription &how);

/* Cheapest description that reproduces the map (always exists for a
 * non-zero shape: a three-level shuffle gives any permutation), and its
 * length in bits. Shape 0 with a non-identity map has none: returns false. */
bool BestDescription(const TreeCode &tree, TreeDescription &how, uint32_t *bits = nullptr);

/* Writes the description; false (nothing written) if it cannot reproduce
 * the map. */
bool WriteTreeDescription(BitWriter &out, const TreeCode &tree, const TreeDescription &how);
/* Writes the best description; false if there is none. */
bool WriteTreeDescription(BitWriter &out, const TreeCode &tree);

/* Codes one value (0 to 15); the same through a cursor, inline. */
void WriteTreeValue(BitWriter &out, const TreeCode &tree, uint32_t value);
inline void WriteTreeValue(BitWriter::Cursor &out, const TreeCode &tree, uint32_t value) {
    const ShapeCode &code = ShapeCodes[tree.Shape][tree.IndexOf[value & 15]];
    out.Put(code.Bits, code.Length);
}
/* Bits that value costs with tree. */
uint32_t TreeValueCost(const TreeCode &tree, uint32_t value);

/* The tree (shape, map, with its description) that minimises description +
 * coded bits for the given value counts. */
TreeCode ChooseTree(const uint32_t counts[16]);

} // namespace velk::bitstream

#endif
