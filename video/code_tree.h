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
};

/* Reads a tree description: shape 0, an explicit list or a shuffle. An
 * explicit list that names a value twice fills only the 16 map entries. */
void ReadCodeTree(BitReader &bits, CodeTree &tree);

inline uint32_t DecodeValue(BitReader &bits, const CodeTree &tree) {
    return tree.SymbolMap[bits.ReadCode(tree.Shape)];
}

} // namespace velk

#endif
