/* Test reference for frame conversion: per-pixel formulas of the colour
 * conversion (table and packed arithmetic), a hand-built Movie around random
 * planes, and a straightforward per-pixel model of a whole-rectangle copy. */
#ifndef VELK_TESTS_CONVERT_REFERENCE_H
#define VELK_TESTS_CONVERT_REFERENCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/convert.h"

namespace ref {

/* 1.16437 luma expansion and the four chroma contributions, from their
 * definitions (divisions truncate toward zero). */
int LumaExpanded(int y);
int PackedLuma(int y);
int BlueOfU(int u);
int GreenOfU(int u);
int GreenOfV(int v);
int RedOfV(int v);
int GreyValue(int y);
int Clamp255(int v);

struct Field {
    int width, pos;
};
struct Layout16 {
    Field blue, green, red;
    int greyScale, greyMax, greyMultiplier;
};
Layout16 LayoutOf(int type); /* types 7-12 */
uint32_t Pack16(int type, int r, int g, int b);

struct Sample {
    int y, planeA, planeB, alpha; /* planeA: the plane read for U */
};

/* Bytes of one converted pixel of an RGB-like layout (types 1-12). */
std::vector<uint8_t> RgbPixel(int type, bool hasAlpha, const Sample &s, bool grey, bool packed,
                              bool swapRedBlue);

int BytesPerPixel(int type);

/* A decoded frame held by a hand-built Movie. */
struct Frame {
    uint32_t fileWidth, fileHeight, lumaPitch, lumaRows;
    std::vector<uint8_t> planes, alpha, blockMap;
    std::unique_ptr<Movie> movie;

    Frame(uint32_t width, uint32_t height, bool withAlpha, uint32_t seed);
    /* Movie size and Flags for a mode (0-6) and extra movie flags. */
    void SetMode(uint32_t mode, uint32_t extraFlags = 0);
    uint8_t &Luma(uint32_t x, uint32_t y) { return planes[y * lumaPitch + x]; }
    uint8_t &First(uint32_t cx, uint32_t cy) {
        return planes[lumaPitch * lumaRows + cy * (lumaPitch / 2) + cx];
    }
    uint8_t &Second(uint32_t cx, uint32_t cy) {
        return planes[lumaPitch * lumaRows * 5 / 4 + cy * (lumaPitch / 2) + cx];
    }
    uint8_t &Alpha(uint32_t x, uint32_t y) { return alpha[y * lumaPitch + x]; }
};

struct Destination {
    std::vector<uint8_t> bytes;
    uint32_t offset; /* first byte of the buffer inside bytes (address mod 4 = offset mod 4) */
    int32_t pitch;
    uint32_t rows;
    uint8_t *Base() { return bytes.data() + offset; }
};

/* A buffer of rows x |pitch| bytes, 4-aligned + offset, filled with a pattern. */
Destination MakeDestination(int32_t pitch, uint32_t rows, uint32_t offset);

struct CopyRequest {
    uint32_t type, flags; /* flags: copy flags besides the type */
    uint32_t destinationX, destinationY;
    uint32_t x, y, w, h; /* movie coordinates */
};

/* Writes the expected result of a whole-rectangle copy (top-down buffer,
 * time-stamp choices off) into d. */
void ModelCopyRect(Frame &f, const CopyRequest &r, Destination &d);

/* Runs body once per packed kernel level the processor has (AVX2, SSE2)
 * with the processor mask that selects it. Returns the names. */
std::string
ForEachPackedLevel(const std::function<void(const char *level, uint32_t cpuMask)> &body);

} // namespace ref

#endif
