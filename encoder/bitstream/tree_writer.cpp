#include "encoder/bitstream/tree_writer.h"

#include "video/tables.h"

#include <algorithm>

namespace velk::bitstream {

namespace {

bool IsIdentity(const uint8_t map[16]) {
    for (int i = 0; i < 16; ++i)
        if (map[i] != i) return false;
    return true;
}

/* Replays the reader's merge levels 0..levels, choosing each bit so that the
 * entry that comes earlier in the wanted map goes first. The result equals
 * the map exactly when the map is reachable with that many levels. The bits
 * do not depend on how many levels follow, so with firstLevel the replay
 * stops at the first level that reaches the map (-1: none), its bits
 * counted up to there. */
bool SimulateShuffle(const uint8_t map[16], uint32_t levels, uint8_t *bits, uint32_t *bitCount,
                     int *firstLevel = nullptr) {
    uint8_t rank[16];
    for (int i = 0; i < 16; ++i) rank[map[i]] = uint8_t(i);
    uint8_t list[16], next[16];
    for (int i = 0; i < 16; ++i) list[i] = uint8_t(i);
    uint32_t count = 0;
    if (firstLevel) *firstLevel = -1;
    for (uint32_t k = 0; k <= levels; ++k) {
        uint32_t half = 1u << k;
        uint32_t out = 0;
        for (uint32_t g = 0; g < 16; g += 2 * half) {
            uint32_t a = g, aEnd = g + half, b = g + half, bEnd = g + 2 * half;
            while (a < aEnd && b < bEnd) {
                uint32_t takeB = rank[list[b]] < rank[list[a]];
                if (bits) bits[count] = uint8_t(takeB);
                ++count;
                next[out++] = takeB ? list[b++] : list[a++];
            }
            while (a < aEnd) next[out++] = list[a++];
            while (b < bEnd) next[out++] = list[b++];
        }
        std::copy(next, next + 16, list);
        if (firstLevel && std::equal(list, list + 16, map)) {
            *firstLevel = int(k);
            break;
        }
    }
    if (bitCount) *bitCount = count;
    return std::equal(list, list + 16, map);
}

/* Whether map[count..15] are the values not in map[0..count-1], ascending. */
bool ExplicitFits(const uint8_t map[16], uint32_t count) {
    bool named[16] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (named[map[i]]) return false;
        named[map[i]] = true;
    }
    // The first count values are distinct, so 16 - count values remain and pos cannot pass the
    // end. With count 1, the map 3, 0, 1, 2, 4 to 15 fits.
    uint32_t pos = count;
    for (uint32_t v = 0; v < 16; ++v)
        if (!named[v] && map[pos++] != v) return false;
    return true;
}

// Has to mirror what WriteTreeDescription puts out. A list of one value takes 12 bits and one of
// eight 40; a shuffle at level 0 makes 8 merges and takes 15.
uint32_t DescriptionBits(const TreeCode &tree, const TreeDescription &how) {
    if (tree.Shape == 0) return 4;
    if (how.Form == TreeForm::Explicit) return 4 + 1 + 3 + 4u * how.ListCount;
    uint32_t merges = 0;
    SimulateShuffle(tree.SymbolMap, how.Levels, nullptr, &merges);
    return 4 + 1 + 2 + merges;
}

} // namespace

// The whole map is checked before the first assignment, so a refused map leaves the tree as it
// was.
bool SetTree(TreeCode &tree, uint32_t shape, const uint8_t map[16]) {
    if (shape > 15) return false;
    bool seen[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (map[i] > 15 || seen[map[i]]) return false;
        seen[map[i]] = true;
    }
    tree.Shape = uint8_t(shape);
    for (int i = 0; i < 16; ++i) {
        tree.SymbolMap[i] = map[i];
        tree.IndexOf[map[i]] = uint8_t(i);
    }
    return true;
}

bool CanDescribe(const TreeCode &tree, const TreeDescription &how) {
    if (tree.Shape == 0) return how.Form == TreeForm::Plain && IsIdentity(tree.SymbolMap);
    switch (how.Form) {
    case TreeForm::Plain:
        return false;
    case TreeForm::Explicit:
        return how.ListCount >= 1 && how.ListCount <= 8 &&
               ExplicitFits(tree.SymbolMap, how.ListCount);
    case TreeForm::Shuffle:
        return how.Levels <= 3 && SimulateShuffle(tree.SymbolMap, how.Levels, nullptr, nullptr);
    }
    return false;
}

bool BestDescription(const TreeCode &tree, TreeDescription &how, uint32_t *bits) {
    if (tree.Shape == 0) {
        how = TreeDescription{};
        if (bits) *bits = 4;
        return IsIdentity(tree.SymbolMap);
    }
    bool found = false;
    uint32_t best = 0;
    for (uint8_t c = 1; c <= 8; ++c) {
        TreeDescription t{TreeForm::Explicit, c, 0};
        if (!CanDescribe(tree, t)) continue;
        how = t;
        best = DescriptionBits(tree, t);
        found = true;
        break; /* shorter lists are always cheaper */
    }
    /* merges only grow with the levels: the fewest that reach the map */
    uint32_t merges = 0;
    int levels;
    SimulateShuffle(tree.SymbolMap, 3, nullptr, &merges, &levels);
    if (levels >= 0 && (!found || 4 + 1 + 2 + merges < best)) {
        how = TreeDescription{TreeForm::Shuffle, 1, uint8_t(levels)};
        best = 4 + 1 + 2 + merges;
        found = true;
    }
    if (bits) *bits = best;
    return found;
}

bool WriteTreeDescription(BitWriter &out, const TreeCode &tree, const TreeDescription &how) {
    if (!CanDescribe(tree, how)) return false;
    out.Put(tree.Shape, 4);
    if (tree.Shape == 0) return true;
    if (how.Form == TreeForm::Explicit) {
        out.PutBit(1);
        out.Put(how.ListCount - 1u, 3);
        for (uint32_t i = 0; i < how.ListCount; ++i) out.Put(tree.SymbolMap[i], 4);
        return true;
    }
    out.PutBit(0);
    out.Put(how.Levels, 2);
    // Levels 0 to 3 take at most 8 + 12 + 14 + 15 = 49 bits, so 64 entries are enough.
    uint8_t bits[64];
    uint32_t count = 0;
    SimulateShuffle(tree.SymbolMap, how.Levels, bits, &count);
    for (uint32_t i = 0; i < count; ++i) out.PutBit(bits[i]);
    return true;
}

bool WriteTreeDescription(BitWriter &out, const TreeCode &tree) {
    TreeDescription how;
    if (!BestDescription(tree, how)) return false;
    return WriteTreeDescription(out, tree, how);
}

void WriteTreeValue(BitWriter &out, const TreeCode &tree, uint32_t value) {
    const ShapeCode &code = ShapeCodes[tree.Shape][tree.IndexOf[value & 15]];
    out.Put(code.Bits, code.Length);
}

uint32_t TreeValueCost(const TreeCode &tree, uint32_t value) {
    return ShapeCodes[tree.Shape][tree.IndexOf[value & 15]].Length;
}

TreeCode ChooseTree(const uint32_t counts[16]) {
    uint64_t total = 0;
    for (int v = 0; v < 16; ++v) total += counts[v];
    TreeCode best; /* shape 0, identity */
    uint64_t bestCost = 4 + 4 * total;
    if (total == 0) return best;

    /* Most frequent values on the shortest codes; within one code length the
     * values go in ascending order, which keeps explicit lists short. */
    uint8_t byCount[16];
    for (int i = 0; i < 16; ++i) byCount[i] = uint8_t(i);
    for (int a = 1; a < 16; ++a) /* stable, and without stable_sort's buffer */
        for (int b = a; b > 0 && counts[byCount[b - 1]] < counts[byCount[b]]; --b)
            std::swap(byCount[b - 1], byCount[b]);
    for (uint32_t shape = 1; shape < 16; ++shape) {
        uint8_t map[16];
        std::copy(byCount, byCount + 16, map);
        for (int i = 0; i < 16;) {
            int j = i;
            while (j < 16 && ShapeCodes[shape][j].Length == ShapeCodes[shape][i].Length) ++j;
            for (int a = i + 1; a < j; ++a) /* insertion sort of one length class */
                for (int b = a; b > i && map[b - 1] > map[b]; --b) std::swap(map[b - 1], map[b]);
            i = j;
        }
        uint64_t cost = 0;
        for (int i = 0; i < 16; ++i) cost += uint64_t(counts[map[i]]) * ShapeCodes[shape][i].Length;
        /* Its description takes at least 12 bits (a list of one) */
        if (cost + 12 >= bestCost) continue;
        TreeCode tree;
        SetTree(tree, shape, map);
        uint32_t described = 0;
        TreeDescription how;
        BestDescription(tree, how, &described);
        cost += described;
        if (cost < bestCost) {
            bestCost = cost;
            best = tree;
        }
    }
    return best;
}

} // namespace velk::bitstream
