/* The numbered codes of the video bit stream: block types and bundle kinds.
 * The decoder reads them and the encoder's writers write them from this one
 * definition. */
#ifndef VELK_VIDEO_FORMAT_H
#define VELK_VIDEO_FORMAT_H

#include <cstdint>

namespace velk {

enum BlockType : uint32_t {
    BlockUnchanged = 0,
    BlockScaled = 1,
    BlockMotion = 2,
    BlockRun = 3,
    BlockResidue = 4,
    BlockIntra = 5,
    BlockFill = 6,
    BlockInter = 7,
    BlockPattern = 8,
    BlockRaw = 9,
};

/* Kinds, in refill order; also the index of the kind's bundle buffer. */
enum BundleKind : uint32_t {
    BundleBlockTypes = 0,
    BundleSubBlockTypes,
    BundleColours,
    BundlePatterns,
    BundleXOffsets,
    BundleYOffsets,
    BundleIntraBlockDCs,
    BundleInterBlockDCs,
    BundleRunLengths,
    BundleKindCount
};

} // namespace velk

#endif
