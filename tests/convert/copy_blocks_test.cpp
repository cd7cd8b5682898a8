/* Changed-blocks copies: equal to the whole-rectangle copy on changed blocks
 * and on the partial right and bottom strips, untouched elsewhere. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/cpu.h"
#include "convert/conversion.h"
#include "convert/timestamp.h"
#include "tests/convert/reference.h"

namespace {

using ref::Destination;
using ref::Frame;

class ChangedBlocksTest : public ::testing::Test {
  protected:
    void SetUp() override { velk::OverrideTimestampAvailable(1); }
    void TearDown() override { velk::OverrideTimestampAvailable(0); }
};

/* Is source pixel (sx, sy) covered by a changed-blocks copy of the whole
 * frame: in a changed block (mode 6: either map row of the band), or in the
 * columns and rows that do not fill whole blocks. */
bool Covered(const Frame &f, uint32_t mode, uint32_t sx, uint32_t sy) {
    const uint32_t w = f.fileWidth, h = f.fileHeight, cols = f.lumaPitch / 16;
    if (sx >= (w & ~15u)) return true;
    if (mode == 6) {
        const uint32_t k = sy / 2, bands = (h / 2) / 16;
        if (k >= 16 * bands) return true;
        const uint32_t b = k / 16;
        return f.blockMap[2 * b * cols + sx / 16] || f.blockMap[(2 * b + 1) * cols + sx / 16];
    }
    if (sy >= (h & ~15u)) return true;
    return f.blockMap[(sy / 16) * cols + sx / 16] != 0;
}

std::string CompareBlocksWithWhole(Frame &f, uint32_t type, uint32_t mode, uint32_t extra,
                                   uint32_t cpuMask = velk::CpuMask()) {
    f.SetMode(mode);
    Movie *m = f.movie.get();
    const bool wide = mode == 3 || mode == 4 || mode == 5;
    const uint32_t colFactor = wide ? 2 : 1, bpp = uint32_t(ref::BytesPerPixel(int(type)));
    const int32_t pitch = int32_t(m->Width * bpp + 12);
    const uint32_t rows = m->Height + 2;
    Destination whole = ref::MakeDestination(pitch, rows, 0), blocks = whole;
    const Destination pattern = whole;
    velk::CopyFrame(m, whole.Base(), pitch, rows, 0, 0, 0, 0, m->Width, m->Height,
                    type | extra | CopyAll, cpuMask);
    velk::CopyFrame(m, blocks.Base(), pitch, rows, 0, 0, 0, 0, m->Width, m->Height, type | extra,
                    cpuMask);
    Destination want = pattern;
    for (uint32_t sy = 0; sy < f.fileHeight; ++sy) {
        if (mode == 6 && (sy & 1)) continue;
        std::vector<uint32_t> destRows;
        if (mode == 1 || mode == 4)
            destRows = {2 * sy, 2 * sy + 1};
        else if (mode == 2 || mode == 5)
            destRows = {2 * sy};
        else
            destRows = {sy};
        for (uint32_t sx = 0; sx < f.fileWidth; ++sx) {
            if (!Covered(f, mode, sx, sy)) continue;
            for (uint32_t dr : destRows) {
                size_t at = size_t(dr) * pitch + size_t(sx) * colFactor * bpp;
                std::memcpy(want.Base() + at, whole.Base() + at, colFactor * bpp);
            }
        }
    }
    if (blocks.bytes == want.bytes) return "";
    for (size_t i = 0; i < want.bytes.size(); ++i)
        if (blocks.bytes[i] != want.bytes[i]) {
            long rel = long(i) - long(want.offset);
            return "row " + std::to_string(rel / pitch) + " byte " + std::to_string(rel % pitch) +
                   (want.bytes[i] == pattern.bytes[i] ? " written but should be untouched"
                                                      : " wrong value");
        }
    return "";
}

TEST_F(ChangedBlocksTest, MatchesWholeCopyOnChangedBlocksAndStrips) {
    Frame f(75, 53, true, 11); /* 4 whole block columns + 11, 3 bands + 5 rows */
    const uint8_t map[] = {1,       0, 1, 1, 0, /* */ 0, 1, 0, 0, 1,
                           /* */ 1, 1, 0, 1, 0, /* */ 0, 0, 1, 0, 1};
    std::copy(std::begin(map), std::end(map), f.blockMap.begin());
    int failures = 0;
    for (uint32_t type = 1; type <= 14; ++type)
        for (uint32_t mode = 0; mode <= 6; ++mode)
            for (uint32_t grey = 0; grey < 2; ++grey) {
                std::string diff = CompareBlocksWithWhole(
                    f, type, mode, uint32_t(NoMmx) | (grey ? uint32_t(Grayscale) : 0u));
                if (!diff.empty() && ++failures <= 10)
                    ADD_FAILURE() << "type " << type << " mode " << mode << " grey " << grey << ": "
                                  << diff;
            }
    /* Packed colour agrees with the whole copy where both arithmetics agree. */
    for (auto &b : f.planes) b = std::min<uint8_t>(b, 235);
    ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (uint32_t type = 1; type <= 14; ++type)
            for (uint32_t mode = 0; mode <= 6; ++mode) {
                std::string diff = CompareBlocksWithWhole(f, type, mode, 0, cpuMask);
                if (!diff.empty() && ++failures <= 10)
                    ADD_FAILURE() << level << " packed type " << type << " mode " << mode << ": "
                                  << diff;
            }
    });
    EXPECT_EQ(failures, 0);
}

/* A map with no 0 byte before BlockCount takes the whole-rectangle path; one
 * 0 byte switches to blocks (seen through the packed grey edge pixels, which
 * the whole path converts with the table arithmetic). */
TEST_F(ChangedBlocksTest, FullMapTakesWholeRectanglePath) {
    Frame f(64, 32, false, 12);
    Movie *m = f.movie.get();
    std::fill(f.blockMap.begin(), f.blockMap.begin() + m->BlockCount, 1);
    const uint32_t flags = uint32_t(SurfaceBgrx32) | uint32_t(Grayscale);
    Destination whole = ref::MakeDestination(300, 32, 0), mapped = whole, blocks = whole;
    CopyToBuffer(m, whole.Base(), 300, 32, 1, 0, 0, 0, 64, 32, flags | CopyAll);
    CopyToBuffer(m, mapped.Base(), 300, 32, 1, 0, 0, 0, 64, 32, flags);
    EXPECT_EQ(whole.bytes, mapped.bytes);
    f.blockMap[m->BlockCount - 1] = 0;
    CopyToBuffer(m, blocks.Base(), 300, 32, 1, 0, 0, 0, 64, 32, flags);
    EXPECT_NE(whole.bytes, blocks.bytes);
}

} // namespace

namespace {

/* Blocks starting on an odd source column share the chroma sample to their
 * left, like the whole copy's odd runs (16- and 32-pixel runs alike). */
TEST_F(ChangedBlocksTest, OddOriginBlocksMatchWholeCopy) {
    Frame f(80, 48, true, 13);
    for (auto &b : f.planes) b = std::min<uint8_t>(b, 235);
    Movie *m = f.movie.get();
    std::fill(f.blockMap.begin(), f.blockMap.begin() + m->BlockCount, 1);
    f.blockMap[1] = 0; /* one lone block next to the first, the rest in pairs */
    f.blockMap[m->BlockCount - 1] = 0;
    int failures = 0;
    ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (uint32_t type : {1u, 3u, 5u, 8u, 10u})
            for (uint32_t scalar = 0; scalar < 2; ++scalar) {
                const uint32_t flags = type | (scalar ? uint32_t(NoMmx) : 0u);
                Destination whole = ref::MakeDestination(400, 48, 0), blocks = whole;
                velk::CopyFrame(m, whole.Base(), 400, 48, 0, 0, 1, 0, 64, 32, flags | CopyAll,
                                cpuMask);
                velk::CopyFrame(m, blocks.Base(), 400, 48, 0, 0, 1, 0, 64, 32, flags, cpuMask);
                /* Only the lone unchanged block (columns 17-32 of the first band) may differ. */
                const uint32_t bpp = uint32_t(ref::BytesPerPixel(int(type)));
                for (uint32_t r = 0; r < 32; ++r)
                    for (uint32_t q = 0; q < 64; ++q) {
                        if (r < 16 && q >= 16 && q < 32) continue;
                        if (std::memcmp(whole.Base() + r * 400 + q * bpp,
                                        blocks.Base() + r * 400 + q * bpp, bpp) &&
                            ++failures <= 5)
                            ADD_FAILURE() << level << " type " << type << " scalar " << scalar
                                          << " at " << q << "," << r;
                    }
            }
    });
    EXPECT_EQ(failures, 0);
}

} // namespace

namespace {

/* The packed block kernels of the 32-bit layouts against the per-pixel model
 * of the packed arithmetic over full-range planes (luma above 235, chroma at
 * the ends), in both chroma orders, from even and odd source columns: lone
 * blocks (16-pixel runs) and pairs (32-pixel runs), nothing else written. */
TEST_F(ChangedBlocksTest, PackedBlockKernelsMatchPerPixelModel) {
    Frame f(96, 40, true, 21);
    Movie *m = f.movie.get();
    const uint32_t cols = f.lumaPitch / 16;
    for (uint32_t k : {0u, 2u, 3u, 5u}) f.blockMap[k] = 1;
    for (uint32_t k : {1u, 4u}) f.blockMap[cols + k] = 1;
    const uint32_t cp = f.lumaPitch / 2;
    const uint8_t *first = f.planes.data() + size_t(f.lumaPitch) * f.lumaRows,
                  *second = first + size_t(cp) * (f.lumaRows / 2);
    int failures = 0;
    ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (uint32_t type = 3; type <= 6; ++type)
            for (uint32_t preH = 0; preH < 2; ++preH)
                for (uint32_t x = 0; x < 2; ++x) {
                    const int32_t pitch = 80 * 4 + 8;
                    Destination got = ref::MakeDestination(pitch, 32, 0);
                    const Destination pattern = got;
                    velk::CopyFrame(m, got.Base(), pitch, 32, 0, 0, x, 0, 80, 32,
                                    type | (preH ? uint32_t(RevisionPreH) : 0u), cpuMask);
                    /* Normal plane roles; RevisionPreH shows as red and blue exchanged. */
                    for (uint32_t r = 0; r < 32; ++r)
                        for (uint32_t i = 0; i < 80; ++i) {
                            const uint32_t sx = x + i, at = r * uint32_t(pitch) + i * 4;
                            const bool changed = f.blockMap[(r / 16) * cols + i / 16] != 0;
                            std::vector<uint8_t> want(pattern.bytes.begin() + pattern.offset + at,
                                                      pattern.bytes.begin() + pattern.offset + at +
                                                          4);
                            if (changed) {
                                const size_t c = size_t(r / 2) * cp + sx / 2;
                                want = ref::RgbPixel(
                                    int(type), true,
                                    {f.Luma(sx, r), second[c], first[c], f.Alpha(sx, r)}, false,
                                    true, preH != 0);
                            }
                            if (std::memcmp(got.Base() + at, want.data(), 4) != 0 &&
                                ++failures <= 5)
                                ADD_FAILURE() << level << " type " << type << " preH " << preH
                                              << " x " << x << " at " << i << "," << r
                                              << (changed ? " wrong value" : " written");
                        }
                }
    });
    EXPECT_EQ(failures, 0);
}

} // namespace
