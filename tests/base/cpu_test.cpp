/*
 * Checks how a set of processor feature bits is cut down: to a ladder that ends at the first
 * missing step, by text that can narrow the probed set but not add to it, and by a flag that
 * empties it. The table tests pass literal masks, so their results do not depend on the machine,
 * while the others compare against what the running processor reports.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/cpu.h"
#include "velk/movie.h"

namespace {

using namespace velk;

constexpr uint32_t All = CpuSse2 | CpuSsse3 | CpuSse41 | CpuAvx2;

TEST(CpuMask, LadderKeepsFeaturesUpToTheFirstGap) {
    struct Case {
        uint32_t Mask, Ladder, Level;
    } cases[] = {
        {0, 0, 0},
        {CpuSse2, CpuSse2, 1},
        {CpuSsse3, 0, 0},
        {CpuSse2 | CpuSse41, CpuSse2, 1},
        {CpuSse2 | CpuSsse3 | CpuAvx2, CpuSse2 | CpuSsse3, 2},
        {All, All, 4},
        {All | 0x100, All, 4},
    };
    // The level is the number of steps left in the ladder. CpuSse2 | CpuSse41 lacks CpuSsse3, so
    // only CpuSse2 stays, the level is 1, and CpuMaskOfLevel must turn that 1 back into CpuSse2.
    for (const Case &c : cases) {
        EXPECT_EQ(CpuLadder(c.Mask), c.Ladder) << std::hex << c.Mask;
        EXPECT_EQ(CpuLevel(CpuLadder(c.Mask)), c.Level) << std::hex << c.Mask;
        EXPECT_EQ(CpuMaskOfLevel(c.Level), c.Ladder) << std::hex << c.Mask;
    }
}

TEST(CpuMask, ParsesNumbersNamesAndNone) {
    const uint32_t upToSse41 = CpuSse2 | CpuSsse3 | CpuSse41;
    struct Case {
        const char *Text;
        uint32_t Probed, Expected;
    } cases[] = {
        {"0", All, 0},
        {"none", All, 0},
        {"1", All, CpuSse2},
        {"0x7", All, upToSse41},
        {"0xff", upToSse41, upToSse41}, /* never more than the processor has */
        {"9", All, CpuSse2},            /* a gap ends the ladder */
        {"sse4.1", All, upToSse41},
        {"avx2", upToSse41, upToSse41},
        {"sse2", All, CpuSse2},
        {"", All, All},
        {"avx512", All, All}, /* unknown: no narrowing */
        {"12abc", All, All},
        {nullptr, CpuSse2, CpuSse2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseCpuMask(c.Text, c.Probed), c.Expected) << (c.Text ? c.Text : "(null)");
}

TEST(CpuMask, NoMmxTakesEveryFeatureAway) {
    EXPECT_EQ(CpuMaskFor(NoMmx), 0u);
    EXPECT_EQ(CpuMaskFor(NoMmx | RevisionPreI), 0u);
    EXPECT_EQ(CpuMaskFor(0), CpuMask());
    EXPECT_EQ(CpuMask() & ~CpuProbedFeatures(), 0u);
    // The probed set must already be free of gaps, so reducing it again changes nothing.
    EXPECT_EQ(CpuLadder(CpuProbedFeatures()), CpuProbedFeatures());
}

TEST(CpuMask, TheEnvironmentNarrowsTheProbedFeatures) {
    const uint32_t probed = CpuProbedFeatures();
    // The last argument 1 replaces a value that is already set, so the caller's environment cannot
    // decide the result.
    ASSERT_EQ(setenv("VELK_CPU_MASK", "none", 1), 0);
    EXPECT_EQ(CpuMaskFromEnvironment(), 0u);
    ASSERT_EQ(setenv("VELK_CPU_MASK", "sse2", 1), 0);
    EXPECT_EQ(CpuMaskFromEnvironment(), probed & CpuSse2);
    ASSERT_EQ(unsetenv("VELK_CPU_MASK"), 0);
    EXPECT_EQ(CpuMaskFromEnvironment(), probed);
}

TEST(CpuMask, FeatureNames) {
    EXPECT_STREQ(CpuFeatureName(CpuSse2), "sse2");
    EXPECT_STREQ(CpuFeatureName(CpuAvx2), "avx2");
    // Two bits together are not one feature, so they get the placeholder.
    EXPECT_STREQ(CpuFeatureName(CpuSse2 | CpuAvx2), "?");
}

} // namespace
