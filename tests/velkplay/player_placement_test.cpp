// Window placement, the idle budget and the seek target: the player's pure
// arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "velk/movie.h"
#include "velkplay/idle_budget.h"
#include "velkplay/placement.h"
#include "velkplay/player_controls.h"

namespace velk {
namespace {

TEST(PlayerPlacement, Cases) {
    const int32_t C = -3000;
    const struct {
        const char *What;
        PlacementRequest In;
        Placement Out;
    } cases[] = {
        // Centred, x rounded down to 4, y not rounded: (1280-326)/2 = 477 -> 476.
        {"centred",
         {C, C, 1280, 1024, 326, 263, 3, 22, false, 0, 0},
         {476, 380, 326, 263, 0, 0, 0}},
        {"explicit position",
         {10, -5, 1280, 1024, 326, 263, 3, 22, false, 0, 0},
         {10, -5, 326, 263, 0, 0, 0}},
        // Wider and taller than the screen: the client's edge at the screen's.
        {"larger than screen",
         {C, C, 640, 480, 806, 625, 3, 22, false, 0, 0},
         {-3, -22, 806, 625, 0, 0, 0}},
        {"only wider",
         {C, C, 640, 480, 806, 263, 3, 22, false, 0, 0},
         {-3, 108, 806, 263, 0, 0, 0}},
        // Black background: the window is the screen, the video sits where the
        // window would have gone.
        {"black background",
         {C, C, 1280, 1024, 320, 240, 0, 0, true, 0, 0},
         {0, 0, 1280, 1024, 480, 392, 0}},
        {"black background at /X /Y",
         {100, 50, 1280, 1024, 320, 240, 0, 0, true, 0, 0},
         {0, 0, 1280, 1024, 100, 50, 0}},
        // Statistics: the band above the video; narrower windows widen to the
        // line + 8 and the video moves right by half the difference, rounded
        // down to 4: (608 - 326) / 2 = 141 -> 140.
        {"statistics widen",
         {C, C, 1280, 1024, 326, 263, 3, 22, false, 600, 15},
         {476, 380, 608, 278, 140, 15, 0}},
        {"statistics wide window",
         {C, C, 1280, 1024, 806, 625, 3, 22, false, 600, 15},
         {236, 199, 806, 640, 0, 15, 0}},
        {"statistics on black",
         {C, C, 1280, 1024, 320, 240, 0, 0, true, 600, 15},
         {0, 0, 1280, 1024, 480, 407, 392}},
    };
    for (const auto &c : cases) {
        const Placement p = PlaceWindow(c.In);
        EXPECT_EQ(p.WindowX, c.Out.WindowX) << c.What;
        EXPECT_EQ(p.WindowY, c.Out.WindowY) << c.What;
        EXPECT_EQ(p.WindowWidth, c.Out.WindowWidth) << c.What;
        EXPECT_EQ(p.WindowHeight, c.Out.WindowHeight) << c.What;
        EXPECT_EQ(p.VideoX, c.Out.VideoX) << c.What;
        EXPECT_EQ(p.VideoY, c.Out.VideoY) << c.What;
        EXPECT_EQ(p.BandY, c.Out.BandY) << c.What;
    }
}

TEST(PlayerIdleBudget, SleepsAtMostTenAndCarriesOversleep) {
    IdleBudget b;
    std::vector<uint32_t> asked;
    uint32_t oversleep = 0;
    auto sleep = [&](uint32_t ms) {
        asked.push_back(ms);
        return ms + oversleep;
    };
    // A due frame with nothing earned: no sleep at all.
    b.Pass(false, false, sleep);
    EXPECT_TRUE(asked.empty());
    // Waiting earns 1 ms at a time.
    b.Pass(true, false, sleep);
    EXPECT_EQ(asked, std::vector<uint32_t>{1});
    EXPECT_EQ(b.Budget, 0);
    // Paused: 1 + 5 per waiting pass, slept at once.
    b.Pass(true, true, sleep);
    EXPECT_EQ(asked.back(), 6u);
    // Budget above 10 is slept 10 at a time.
    b.Budget = 25;
    b.Pass(false, false, sleep);
    EXPECT_EQ(asked.back(), 10u);
    EXPECT_EQ(b.Budget, 15);
    // Oversleeping leaves a debt that later passes pay off without sleeping.
    b.Budget = 1;
    oversleep = 4;
    b.Pass(false, false, sleep);
    EXPECT_EQ(b.Budget, -4);
    asked.clear();
    for (int i = 0; i < 4; ++i) b.Pass(true, false, sleep);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(b.Budget, 0);
    // The debt never exceeds 100 ms.
    b.Budget = 10;
    oversleep = 500;
    b.Pass(false, false, sleep);
    EXPECT_EQ(b.Budget, -100);
}

TEST(PlayerSeek, TargetAndKeyFrame) {
    // 30 fps, 40 frames, key frames at 1, 10 and 25.
    std::vector<uint32_t> index(41);
    for (uint32_t i = 0; i <= 40; ++i) index[i] = 1000 + i * 64;
    for (uint32_t k : {1u, 10u, 25u}) index[k - 1] |= KeyFrameBit;
    Movie m{};
    m.FrameCount = 40;
    m.FrameRateNumerator = 30;
    m.FrameRateDenominator = 1;
    m.FileRateNumerator = 30;
    m.FileRateDenominator = 1;
    m.FrameIndex = index.data();
    const struct {
        uint32_t From;
        int32_t Delta;
        uint32_t Target, Key;
    } cases[] = {
        {5, 500, 20, 10},                       // 15 frames on; decoded from key 10
        {20, 500, 35, 25},  {35, 5000, 40, 25}, // clamped to the last frame
        {30, -500, 15, 10}, {12, -5000, 1, 1},  // clamped to the first
        {10, 0, 10, 10},    {26, -33, 26, 25},  // less than one frame: stays
    };
    for (const auto &c : cases) {
        uint32_t target = 0, key = 0;
        SeekTarget(m, c.From, c.Delta, &target, &key);
        EXPECT_EQ(target, c.Target) << c.From << " " << c.Delta;
        EXPECT_EQ(key, c.Key) << c.From << " " << c.Delta;
    }
    // As fast as possible: seconds count at the file's rate.
    m.FrameRateNumerator = 0;
    m.FrameRateDenominator = 0;
    uint32_t target = 0, key = 0;
    SeekTarget(m, 1, 1000, &target, &key);
    EXPECT_EQ(target, 31u);
    EXPECT_EQ(key, 25u);
}

} // namespace
} // namespace velk
