// Every kernel level gives the references' results: random and extreme
// bytes, every run length up to 80, odd pitches and offsets.
#include "base/cpu.h"
#include "encoder/video/motion_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

// Each kernel set the probed CPU supports, from level 1 up, works on the same bytes, pitches and
// offsets as the set for mask 0, and the results must agree. The fixed cases at the end pin
// absolute values, which agreement between two sets cannot show.
TEST(MotionKernelsTest, EveryLevelMatchesTheReference) {
    const velk::MotionKernels &reference = velk::MotionKernelsFor(0);
    std::mt19937 rng(3);
    std::vector<uint8_t> a(4096), b(4096);
    for (uint32_t level = 1; level <= velk::CpuLevel(velk::CpuProbedFeatures()); ++level) {
        const velk::MotionKernels &k = velk::MotionKernelsFor(velk::CpuMaskOfLevel(level));
        for (int round = 0; round < 200; ++round) {
            const bool extreme = round % 4 == 0; // all 0 against all 255, and mixed
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = extreme ? uint8_t(rng() & 1 ? 255 : 0) : uint8_t(rng());
                b[i] = extreme ? uint8_t(255 - a[i]) : uint8_t(rng());
            }
            // The farthest byte a block reads is 15 + 7 * 47 + 7 = 351, well inside the 4096-byte
            // buffers.
            const size_t pa = 8 + rng() % 40, pb = 8 + rng() % 40, oa = rng() % 16, ob = rng() % 16;
            ASSERT_EQ(k.Block8x8(&a[oa], pa, &b[ob], pb),
                      reference.Block8x8(&a[oa], pa, &b[ob], pb))
                << "level " << level << " round " << round;
            // 200 rounds take each length from 0 to 80 at least twice, the empty run included.
            const size_t n = size_t(round % 81);
            ASSERT_EQ(k.Run(&a[oa], &b[ob], n), reference.Run(&a[oa], &b[ob], n))
                << "level " << level << " length " << n;
            uint8_t halved[2][48];
            const size_t w = size_t(round % 41);
            // Index 0 receives the tested kernel's row and index 1 the reference's.
            for (int v = 0; v < 2; ++v) (v ? reference : k).HalveRow(&a[oa], &b[ob], w, halved[v]);
            ASSERT_TRUE(std::equal(halved[0], halved[0] + w, halved[1]))
                << "level " << level << " width " << w;
        }
    }
    EXPECT_EQ(reference.Block8x8(a.data(), 8, a.data(), 8), 0u);
    std::vector<uint8_t> zero(64, 0), full(64, 255);
    EXPECT_EQ(velk::CurrentMotionKernels().Block8x8(zero.data(), 8, full.data(), 8), 64u * 255u);
    uint8_t half;
    const uint8_t top[2] = {255, 254}, bottom[2] = {255, 255};
    velk::CurrentMotionKernels().HalveRow(top, bottom, 1, &half);
    // Truncating without the added 2 would give 1019 / 4 = 254.
    EXPECT_EQ(half, 255); // (1019 + 2) / 4
}
