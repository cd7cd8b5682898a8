#include "video/code_tree.h"

namespace velk {

namespace {

// One level of the shuffle: merge neighbouring runs of `half` entries, one
// bit per choice while both runs still have entries.
void MergeLevel(BitReader &bits, const uint8_t *in, uint8_t *out, uint32_t half) {
    for (uint32_t g = 0; g < 16; g += 2 * half) {
        const uint8_t *a = in + g, *aEnd = a + half;
        const uint8_t *b = aEnd, *bEnd = b + half;
        uint8_t *o = out + g;
        while (a < aEnd && b < bEnd) *o++ = bits.ReadBit() ? *b++ : *a++;
        while (a < aEnd) *o++ = *a++;
        while (b < bEnd) *o++ = *b++;
    }
}

} // namespace

void PrepareCodeTree(CodeTree &tree) {
    const uint32_t shape = tree.Shape & 15;
    const uint32_t entries = 1u << ShapeLongest[shape];
    tree.Mask = entries - 1;
    const uint8_t *lookup = ShapeLookup[shape];
    for (uint32_t e = 0; e < entries; ++e)
        tree.Lookup[e] = uint8_t((lookup[e] & 0xF0) | tree.SymbolMap[lookup[e] & 15]);
}

namespace {

void ReadDescription(BitReader &bits, CodeTree &tree) {
    tree.Shape = bits.Read(4);
    for (uint32_t i = 0; i < 16; ++i) tree.SymbolMap[i] = uint8_t(i);
    if (tree.Shape == 0) return;
    if (bits.ReadBit()) {
        const uint32_t n = bits.Read(3) + 1;
        uint32_t named = 0; // bit v set: value v is in the list
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t v = bits.Read(4);
            named |= 1u << v;
            tree.SymbolMap[i] = uint8_t(v);
        }
        // A list naming a value twice leaves more unnamed values than slots;
        // those that do not fit are dropped.
        uint32_t filled = n;
        for (uint32_t v = 0; v < 16 && filled < 16; ++v)
            if (!(named & (1u << v))) tree.SymbolMap[filled++] = uint8_t(v);
        return;
    }
    const uint32_t depth = bits.Read(2);
    uint8_t work[2][16];
    for (uint32_t i = 0; i < 16; ++i) work[0][i] = uint8_t(i);
    uint32_t cur = 0;
    for (uint32_t k = 0; k <= depth; ++k) {
        MergeLevel(bits, work[cur], work[cur ^ 1], 1u << k);
        cur ^= 1;
    }
    for (uint32_t i = 0; i < 16; ++i) tree.SymbolMap[i] = work[cur][i];
}

} // namespace

void ReadCodeTree(BitReader &bits, CodeTree &tree) {
    ReadDescription(bits, tree);
    PrepareCodeTree(tree);
}

} // namespace velk
