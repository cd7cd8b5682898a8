/* Bundles: the nine per-plane value lists that are refilled in batches at
 * the start of each block row and taken from in order by the block
 * routines, with their count widths and buffer sizes. */
#ifndef VELK_VIDEO_BUNDLE_H
#define VELK_VIDEO_BUNDLE_H

#include <cstdint>
#include <cstring>

#include "video/bitreader.h"
#include "video/code_tree.h"
#include "video/format.h"

namespace velk {

/* Bit length of x, at most 15. */
inline uint32_t CountWidthOf(uint32_t x) {
    const uint32_t w = x ? 32u - uint32_t(__builtin_clz(x)) : 0u;
    return w > 15 ? 15 : w;
}

/* Width of a batch's count field for a plane of the given decode width. */
uint32_t BundleCountWidth(BundleKind kind, uint32_t planeWidth);

/* Bytes of the kind's bundle buffer for a movie of this luma pitch. */
uint32_t BundleBufferBytes(BundleKind kind, uint32_t lumaPitch);

struct Bundle {
    uint8_t *Buffer = nullptr;
    uint32_t Capacity = 0; // elements the buffer holds
    uint32_t CountWidth = 0;
    uint32_t ElementSize = 1; // 2 for the DC kinds
    uint8_t *ReadPosition = nullptr;
    uint8_t *EndPosition = nullptr;
    bool Finished = false;
    /* Set when the stream broke a rule the encoder keeps: a value taken
     * from an empty bundle, or a repeat past its batch. Decoding goes on. */
    bool Damaged = false;
    CodeTree Tree;

    bool Loaded() const { return ReadPosition < EndPosition; }
    uint32_t Remaining() const { return uint32_t(EndPosition - ReadPosition) / ElementSize; }

    /* Taking from an empty bundle (a damaged stream) yields 0 and leaves
     * the bundle as it is: the block still decodes, from zeros. */
    uint8_t Take() {
        if (ReadPosition < EndPosition) [[likely]]
            return *ReadPosition++;
        Damaged = true;
        return 0;
    }
    int8_t TakeSigned() { return int8_t(Take()); }
    int16_t TakeDC() {
        if (ReadPosition >= EndPosition) [[unlikely]] {
            Damaged = true;
            return 0;
        }
        int16_t v;
        std::memcpy(&v, ReadPosition, 2);
        ReadPosition += 2;
        return v;
    }
};

/* Colour state shared by the Colours refills of one plane. */
struct ColourState {
    CodeTree HighTrees[16];
    uint32_t LastHighNibble = 0;
    bool RevisionPreI = false;
};

/* Prepares a bundle on its buffer, empty, for a plane of this width. */
void InitBundle(Bundle &bundle, BundleKind kind, uint8_t *buffer, uint32_t lumaPitch,
                uint32_t planeWidth);

/* Refills the bundle if it is empty and not finished. Returns false when
 * the batch count exceeds the buffer: the plane cannot go on. */
bool RefillBundle(BundleKind kind, Bundle &bundle, BitReader &bits, ColourState &colours);

} // namespace velk

#endif
