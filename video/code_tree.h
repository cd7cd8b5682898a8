/* CodeTree: one of the sixteen code shapes plus the map from code index to
 * the value (0-15) it stands for, as described at the start of a plane. */
#ifndef VELK_VIDEO_CODE_TREE_H
#define VELK_VIDEO_CODE_TREE_H

#include <cstdint>

#include "video/bitreader.h"

namespace velk {

struct CodeTree {
    uint32_t Shape = 0;
    uint8_t SymbolMap[16] = {};
    // The shape's lookup with SymbolMap folded in: length * 16 + value,
    // indexed by the next Longest bits; filled by ReadCodeTree.
    uint32_t Mask = 15;
    uint8_t Lookup[128] = {};
};

/* Builds Lookup and Mask from Shape and SymbolMap. */
void PrepareCodeTree(CodeTree &tree);

/* Reads a tree description: shape 0, an explicit list or a shuffle. An
 * explicit list that names a value twice fills only the 16 map entries. */
void ReadCodeTree(BitReader &bits, CodeTree &tree);

inline uint32_t DecodeValue(BitReader &bits, const CodeTree &tree) {
    bits.Refill();
    const uint32_t e = tree.Lookup[bits.Cache & tree.Mask];
    const uint32_t len = e >> 4;
    bits.Cache >>= len;
    bits.Count -= len;
    return e & 15;
}

} // namespace velk

#endif
