/* Changed-region rectangles: the bounding box of the changed blocks, split
 * greedily (up to eight parts) where a split leaves out the most unchanged
 * area, sorted top-down and scaled to the copy's doubling mode. */
#include <cstdint>

#include "velk/convert.h"

namespace velk {
namespace {

// Turns the map of changed blocks, one byte per 16x16 block, into rectangles stored in the movie.
// ComputeDirtyRects shrinks the whole frame to its marked area with BoundingRect, then keeps
// halving the part for which SplitGain reports the largest saving. The finished parts are ordered,
// scaled, clipped and counted. DirtyRectCount acts as the cache: -1 means not computed yet, and
// other values are returned without touching the map.
struct Rect {
    int32_t left, top, width, height;
};

// Works on pixel coordinates that are multiples of 16. When no block is marked it returns false
// and leaves out untouched, so a caller that needs an empty result must zero it first, as
// SplitGain does.
bool BoundingRect(const uint8_t *map, uint32_t stride, const Rect &in, Rect &out) {
    const int32_t columns = in.width / 16, rows = in.height / 16;
    const uint8_t *first = map + (in.top / 16) * int32_t(stride) + in.left / 16;
    auto marked = [&](int32_t r, int32_t c) { return first[r * int32_t(stride) + c] != 0; };
    auto rowMarked = [&](int32_t r) {
        for (int32_t c = 0; c < columns; ++c)
            if (marked(r, c)) return true;
        return false;
    };
    int32_t top = 0;
    while (top < rows && !rowMarked(top)) ++top;
    if (top == rows) return false;
    int32_t bottom = rows - 1; /* last row with a mark */
    Rect r{in.left, in.top + 16 * top, in.width, in.height - 16 * top};
    if (r.height >= 2) {
        while (bottom > top && !rowMarked(bottom)) {
            --bottom;
            r.height -= 16;
        }
    }
    auto columnMarked = [&](int32_t c) {
        // Rows outside top to bottom hold no marks, so the column scan can skip them.
        for (int32_t row = top; row <= bottom; ++row)
            if (marked(row, c)) return true;
        return false;
    };
    int32_t left = 0;
    while (left < columns && !columnMarked(left)) ++left;
    r.left = in.left + 16 * left;
    r.width = in.width - 16 * left;
    if (r.width >= 2) {
        int32_t right = columns - 1;
        while (right > left && !columnMarked(right)) --right;
        r.width = 16 * (right - left + 1);
    }
    out = r;
    return true;
}

int64_t Area(const Rect &r) {
    return int64_t(r.width) * r.height;
}

struct Split {
    int64_t gain;
    Rect first, second;
};

Split SplitGain(const Rect &r, const uint8_t *map, uint32_t stride) {
    Split vertical{0, {}, {}}, horizontal{0, {}, {}};
    if (r.width >= 32) {
        // Rounds the half up to whole blocks: a width of 48 gives 24 + 15 = 39, cut to 32, leaving
        // 16 for the second part.
        int32_t h = (r.width / 2 + 15) & ~15;
        BoundingRect(map, stride, {r.left, r.top, h, r.height}, vertical.first);
        BoundingRect(map, stride, {r.left + h, r.top, r.width - h, r.height}, vertical.second);
        // A 64x16 box with marks only in its end blocks yields two 16x16 parts: 1024 - 256 - 256 =
        // 512 pixels saved.
        vertical.gain = Area(r) - Area(vertical.first) - Area(vertical.second);
    }
    if (r.height >= 32) {
        int32_t v = (r.height / 2 + 15) & ~15;
        BoundingRect(map, stride, {r.left, r.top, r.width, v}, horizontal.first);
        BoundingRect(map, stride, {r.left, r.top + v, r.width, r.height - v}, horizontal.second);
        horizontal.gain = Area(r) - Area(horizontal.first) - Area(horizontal.second);
    }
    // Equal gains choose the vertical cut.
    return vertical.gain < horizontal.gain ? horizontal : vertical;
}

} // namespace
} // namespace velk

extern "C" uint32_t ComputeDirtyRects(uint32_t displayFlags, Movie *movie) {
    using namespace velk;
    if (!movie || (displayFlags & DisplayShownWithoutBlits)) return 0;
    if (!((displayFlags | movie->Flags) & NeverSkip) && movie->KeepBlockMap) return 0;
    if (movie->DirtyRectCount != -1) return uint32_t(movie->DirtyRectCount);
    if (!movie->BlockMap) return 0;

    const uint8_t *map = movie->BlockMap;
    const uint32_t stride = movie->BlockColumns;
    const Rect whole{0, 0, int32_t(movie->LumaPitch), int32_t(movie->LumaRows)};
    Rect work[MaxDirtyRects];
    Split splits[MaxDirtyRects];
    int32_t count = BoundingRect(map, stride, whole, work[0]) ? 1 : 0;
    if (count) {
        DirtyRect &d = movie->DirtyRects[0];
        d = {work[0].left, work[0].top, work[0].width, work[0].height};
    }
    // A stretched display gets the full frame as one rectangle; with no marks the count stays 0
    // and the loops below do nothing.
    if ((displayFlags & DisplayStretched) || count == 0) {
        work[0] = whole;
    } else {
        splits[0] = SplitGain(work[0], map, stride);
        while (count < int32_t(MaxDirtyRects)) {
            int32_t best = -1;
            for (int32_t i = 0; i < count; ++i)
                if (splits[i].gain > 0 && (best < 0 || splits[i].gain > splits[best].gain))
                    best = i;
            if (best < 0) break;
            // One part reuses the parent's slot and the other is appended, so just these two gains
            // need computing again.
            work[best] = splits[best].first;
            work[count] = splits[best].second;
            ++count;
            if (count == int32_t(MaxDirtyRects)) break;
            splits[best] = SplitGain(work[best], map, stride);
            splits[count - 1] = SplitGain(work[count - 1], map, stride);
        }
    }

    const uint32_t mode = (movie->LastCopyFlags >> 28) & 7;
    const uint32_t width = movie->Width, height = movie->Height;
    for (int32_t k = 0; k < count; ++k) {
        int32_t pick = -1;
        // Selection by top, then left: (left 0, top 16) has key 1048576 and follows (left 624, top
        // 0).
        uint32_t bestKey = 0x7fff0000u;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t key = uint32_t(work[i].top) * 65536u + uint32_t(work[i].left);
            if (key < bestKey) bestKey = key, pick = i;
        }
        if (pick < 0) break;
        Rect r = work[pick];
        if (mode == 3 || mode == 4 || mode == 5) r.left *= 2, r.width *= 2;
        if (mode == 1 || mode == 2 || mode == 4 || mode == 5) r.top *= 2, r.height *= 2;
        // The map covers the padded pitch, so the last block can overhang: left 624 and width 16
        // in a 630-pixel frame become width 6.
        if (uint32_t(r.left) + uint32_t(r.width) > width)
            r.width = int32_t(width - uint32_t(r.left));
        if (uint32_t(r.top) + uint32_t(r.height) > height)
            r.height = int32_t(height - uint32_t(r.top));
        movie->DirtyRects[k] = {r.left, r.top, r.width, r.height};
        // This top makes the key wrap to 0xffff0000, above the starting bestKey, so the slot is
        // not picked again.
        work[pick] = {0, 0x7fffffff, 0, 0};
    }
    movie->DirtyRectCount = count;
    return uint32_t(count);
}
