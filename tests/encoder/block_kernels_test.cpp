// Every kernel level gives the references' results: random, two-valued and
// extreme blocks at every split, and every run length up to 300; and the
// neighbour count, square spread and wrap balance of known blocks.
#include "base/cpu.h"
#include "encoder/video/block_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(BlockKernelsTest, EveryLevelMatchesTheReference) {
    const velk::BlockKernels &reference = velk::BlockKernelsFor(0);
    std::mt19937 rng(5);
    std::vector<uint8_t> a(320), b(320);
    for (uint32_t level = 1; level <= velk::CpuLevel(velk::CpuProbedFeatures()); ++level) {
        const velk::BlockKernels &k = velk::BlockKernelsFor(velk::CpuMaskOfLevel(level));
        for (int round = 0; round < 300; ++round) {
            const int kind = round % 3; // random, two values, 0 against 255
            const uint8_t lo = uint8_t(rng()), hi = uint8_t(rng());
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = kind == 0   ? uint8_t(rng())
                       : rng() & 1 ? (kind == 1 ? hi : 255)
                                   : (kind == 1 ? lo : 0);
                b[i] = kind == 2 ? uint8_t(255 - a[i]) : uint8_t(rng());
            }
            for (int split : {0, 127, 128, 254, 255, int(rng() % 256), int(lo), int(hi)}) {
                const velk::SplitSums x = k.Split(a.data(), split),
                                      y = reference.Split(a.data(), split);
                ASSERT_EQ(x.Mask, y.Mask) << "level " << level << " split " << split;
                ASSERT_EQ(x.Count, y.Count);
                ASSERT_EQ(x.Sum, y.Sum);
                ASSERT_EQ(x.Squares, y.Squares);
            }
            ASSERT_EQ(k.EqualNeighbours(a.data()), reference.EqualNeighbours(a.data()))
                << "level " << level << " round " << round;
            const size_t n = size_t(round) + 20 <= a.size() ? size_t(round) + 20 : a.size();
            ASSERT_EQ(k.Sse(a.data(), b.data(), n), reference.Sse(a.data(), b.data(), n))
                << "level " << level << " length " << n;
            const size_t wrapped = size_t(round % 33) * 8;
            ASSERT_EQ(k.WrapBalance(a.data(), b.data(), wrapped),
                      reference.WrapBalance(a.data(), b.data(), wrapped))
                << "level " << level << " round " << round;
            const size_t pitch = 16 + size_t(round % 4); // areas inside a wider picture
            ASSERT_EQ(k.SquareSpread(a.data(), pitch), reference.SquareSpread(a.data(), pitch))
                << "level " << level << " round " << round;
        }
    }
    std::vector<uint8_t> full(256, 255), zero(256, 0);
    const velk::SplitSums s = velk::CurrentBlockKernels().Split(full.data(), 254);
    EXPECT_EQ(s.Mask, ~uint64_t(0));
    EXPECT_EQ(s.Count, 64u);
    EXPECT_EQ(s.Squares, 64u * 255u * 255u);
    EXPECT_EQ(velk::CurrentBlockKernels().Split(full.data(), 255).Count, 0u);
    EXPECT_EQ(velk::CurrentBlockKernels().EqualNeighbours(full.data()), 210u);
    // Columns alternating between two values: only the vertical pairs match.
    uint8_t stripes[64];
    for (int i = 0; i < 64; ++i) stripes[i] = uint8_t(i % 2 ? 9 : 200);
    EXPECT_EQ(velk::CurrentBlockKernels().EqualNeighbours(stripes), 56u);
    EXPECT_EQ(velk::CurrentBlockKernels().Sse(full.data(), zero.data(), 256), 256u * 255u * 255u);
    // Three wrapped past 255 (recon far below target), two below 0; 128
    // apart is not wrapped.
    const uint8_t recon[8] = {200, 200, 40, 40, 40, 168, 0, 128},
                  target[8] = {40, 71, 200, 169, 170, 40, 128, 0};
    EXPECT_EQ(velk::CurrentBlockKernels().WrapBalance(recon, target, 8), 3 - 2);
    EXPECT_EQ(velk::BlockKernelsFor(0).WrapBalance(recon, target, 8), 3 - 2);
    // Flat squares do not spread; a 0/255 checkerboard spreads the most.
    EXPECT_EQ(velk::CurrentBlockKernels().SquareSpread(full.data(), 16), 0u);
    std::vector<uint8_t> checker(256);
    for (int i = 0; i < 256; ++i) checker[i] = uint8_t(((i / 16 + i) % 2) * 255);
    EXPECT_EQ(velk::CurrentBlockKernels().SquareSpread(checker.data(), 16),
              64u * (4 * 2 * 255 * 255 - 510 * 510));
}
