/*
 * Turns the raw header bytes into fields and derives from them, and from the frame index, the
 * sizes and limits that an open needs before it allocates. The opener parses the header first,
 * then maps the magic to revision flags and computes the plane geometry and history length.
 * CheckFrameIndex must accept the index before ComputePeakRate runs, because the peak scan
 * subtracts offsets unsigned and relies on them never decreasing.
 */
#include "engine/movie_header.h"

#include "video/bundle.h"

#include <cstring>

namespace velk {
namespace {
inline uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// An index entry holds a packet offset with the key frame flag in KeyFrameBit, so the flag is
// masked off before offsets are compared or subtracted.
inline uint32_t Offset(uint32_t entry) {
    return entry & ~KeyFrameBit;
}
} // namespace

void ParseMovieHeader(const uint8_t bytes[MovieHeaderSize], MovieHeader *h) {
    std::memcpy(h->Magic, bytes, 4);
    // The order of this list is the order of the words in the stream, from byte 4 to byte 43.
    uint32_t *fields[] = {
        &h->DataSize,    &h->FrameCount,     &h->LargestFrameSize,   &h->IndexEntryCount,
        &h->Width,       &h->Height,         &h->FrameRateNumerator, &h->FrameRateDenominator,
        &h->HeaderFlags, &h->AudioTrackCount};
    for (uint32_t i = 0; i < 10; i++) *fields[i] = Le32(bytes + 4 + 4 * i);
}

// On false, *flags is left unwritten.
bool RevisionFlags(const MovieHeader &h, uint32_t *flags) {
    if (h.Magic[0] != 'V' || h.Magic[1] != 'L' || h.Magic[2] != 'K') return false;
    switch (h.Magic[3]) {
    case 'f':
    case 'g':
        *flags = RevisionPreI | RevisionPreH;
        return true;
    case 'h':
        *flags = RevisionPreI;
        return true;
    case 'i':
        *flags = 0;
        return true;
    default:
        return false;
    }
}

bool ComputeGeometry(uint32_t width, uint32_t height, FrameGeometry *g) {
    // Half the width rounded up, then up to a multiple of 8: width 100 gives 50, then 56, and a
    // luma pitch of 112. Luma sizes are thus multiples of 16 and the block divisions below are
    // exact. Widening first keeps width + 1 from wrapping.
    const uint64_t cw = ((uint64_t(width) + 1) / 2 + 7) & ~uint64_t{7};
    const uint64_t ch = ((uint64_t(height) + 1) / 2 + 7) & ~uint64_t{7};
    const uint64_t plane = 4 * cw * ch;
    const uint64_t frame = plane + 2 * cw * ch;
    if (2 * cw > 0xFFFFFFFFu || 2 * ch > 0xFFFFFFFFu || frame > 0xFFFFFFFFu) return false;
    g->ChromaWidth = uint32_t(cw);
    g->ChromaHeight = uint32_t(ch);
    g->LumaPitch = uint32_t(2 * cw);
    g->LumaRows = uint32_t(2 * ch);
    g->BlockColumns = g->LumaPitch / 16;
    g->BlockCount = g->BlockColumns * (g->LumaRows / 16);
    g->PlaneBytes = plane;
    g->FrameBytes = frame;
    return true;
}

uint32_t HistoryLengthFor(uint32_t numerator, uint32_t denominator) {
    if (!denominator) return 1;
    // Rounds to the nearest whole rate: 30000/1001 gives 30. A rate that rounds to 0 becomes 1,
    // since the opener computes 4 * length - 4 from it.
    const uint64_t n = (uint64_t(numerator) + denominator / 2) / denominator;
    return n ? uint32_t(n) : 1;
}

uint64_t FirstPacketOffset(uint32_t trackCount, uint32_t indexEntryCount) {
    // Three 4-byte tables per track, then the index with its closing entry: 1 track and 100
    // entries give 44 + 12 + 404 = 460.
    return MovieHeaderSize + 12ull * trackCount + 4ull * (uint64_t(indexEntryCount) + 1);
}

bool CheckFrameIndex(const uint32_t *index, uint64_t entryCount, uint32_t frameCount,
                     uint64_t streamEnd, uint64_t heldEnd, uint32_t *largestPacket) {
    if (entryCount < uint64_t(frameCount) + 1) return false;
    uint32_t largest = 0;
    uint32_t previous = Offset(index[0]);
    for (uint32_t i = 1; i <= frameCount; i++) {
        const uint32_t next = Offset(index[i]);
        if (next < previous) return false;
        if (next - previous > largest) largest = next - previous;
        previous = next;
    }
    // Entries past the last frame must keep the order too, but do not count towards the largest
    // packet.
    for (uint64_t i = uint64_t(frameCount) + 1; i < entryCount; i++) {
        const uint32_t next = Offset(index[i]);
        if (next < previous) return false;
        previous = next;
    }
    // The order is proven by now, so testing the last offset bounds them all.
    if (previous > streamEnd) return false;
    /* A stream cut short: only the part of each frame before the cut. */
    if (Offset(index[frameCount]) > heldEnd) {
        // With heldEnd 1000, a frame from 900 to 1200 counts as 100 bytes and one starting at 1200
        // as 0.
        largest = 0;
        for (uint32_t i = 0; i < frameCount; i++) {
            const uint64_t start = Offset(index[i]), end = Offset(index[i + 1]);
            const uint64_t part =
                (end < heldEnd ? end : heldEnd) - (start < heldEnd ? start : heldEnd);
            if (part > largest) largest = uint32_t(part);
        }
    }
    *largestPacket = largest;
    return true;
}

PeakRate ComputePeakRate(const uint32_t *index, uint32_t frameCount, uint32_t historyLength) {
    PeakRate peak{0, 0, true};
    for (uint32_t i = 0; i < frameCount; i++)
        if (!(index[i] & KeyFrameBit)) {
            peak.KeyFramesOnly = false;
            break;
        }
    if (frameCount > historyLength) {
        // Slides a window of historyLength frames: 5 frames with a length of 3 give starts 0 and
        // 1. On a tie the earliest start stays.
        for (uint32_t start = 0; start + historyLength + 1 <= frameCount; start++) {
            const uint32_t bytes = Offset(index[start + historyLength]) - Offset(index[start]);
            if (bytes > peak.Rate) {
                peak.Rate = bytes;
                peak.Frame = start;
            }
        }
    }
    // With no window, or only empty ones, the average is scaled instead: 50000 bytes in 10 frames
    // at length 30 give 150000. The division needs a nonzero frameCount.
    if (!peak.Rate) {
        const uint64_t span = Offset(index[frameCount]) - Offset(index[0]);
        const uint64_t rate = span * historyLength / frameCount;
        peak.Rate = rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rate);
        peak.Frame = 0;
    }
    return peak;
}

uint32_t BundleBufferSize(uint32_t index, uint32_t lumaPitch) {
    // The decoder derives each buffer's capacity from the same sizes.
    return index < BundleKindCount ? BundleBufferBytes(BundleKind(index), lumaPitch) : 0;
}

void ScaledSize(uint32_t mode, uint32_t fw, uint32_t fh, uint32_t *width, uint32_t *height) {
    // Mode 3 doubles only the width, 1 and 2 only the height, 4 and 5 both; other modes keep the
    // size.
    const bool doubleWidth = mode == 3 || mode == 4 || mode == 5;
    const bool doubleHeight = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    *width = doubleWidth ? fw * 2 : fw;
    *height = doubleHeight ? fh * 2 : fh;
}

} // namespace velk
