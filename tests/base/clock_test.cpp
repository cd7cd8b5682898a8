#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "velk/movie.h"

namespace {

/* Counter in milliseconds (frequency 1000) keeps the table readable. */
TEST(EngineClockArithmetic, FollowsTheCounterAndPullsBackToTheTick) {
    velk::ClockState s{};
    s.Frequency = 1000;
    struct Step {
        uint64_t Counter;
        uint32_t Tick;
        uint32_t Expected;
    } steps[] = {
        {100, 100, 100},  /* in step */
        {300, 450, 300},  /* drift 150: within 200, counter kept */
        {400, 900, 750},  /* d = 450 - 100 = 350 > 200: pulled to the tick */
        {500, 1000, 850}, /* drift stays applied */
        {400, 1000, 850}, /* behind the last result: last result, nothing stored */
        {600, 1100, 950},
    };
    for (const Step &step : steps)
        EXPECT_EQ(velk::ClockStep(s, step.Counter, step.Tick), step.Expected) << step.Counter;
}

TEST(EngineClockArithmetic, NegativeDriftPullsTheCounterBack) {
    velk::ClockState s{};
    s.Frequency = 1000;
    EXPECT_EQ(velk::ClockStep(s, 1000, 1000), 1000u);
    /* Counter jumped 1000 ms ahead of the tick: d = 10 - 1000. */
    EXPECT_EQ(velk::ClockStep(s, 2000, 1010), 1010u);
    EXPECT_EQ(velk::ClockStep(s, 2100, 1110), 1110u);
}

TEST(EngineClockArithmetic, LargeCounterValuesDoNotOverflow) {
    velk::ClockState s{};
    s.Frequency = 1000000000; /* ns */
    const uint64_t tenDays = 864000ull * 1000000000ull;
    s.LastTick = 0;
    EXPECT_EQ(velk::ClockStep(s, tenDays, 864000000u), 864000000u);
}

TEST(EngineClock, IsMonotonicAndCountsMilliseconds) {
    const uint32_t a = EngineClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint32_t b = EngineClock();
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b - a, 2000u);
    uint32_t last = EngineClock();
    for (int i = 0; i < 10000; i++) {
        const uint32_t now = EngineClock();
        ASSERT_LE(last, now);
        last = now;
    }
}

uint32_t FixedClock() {
    return 123456;
}

TEST(EngineClock, OverrideReplacesTheSourceUntilCleared) {
    velk::SetEngineClockOverride(FixedClock);
    EXPECT_EQ(EngineClock(), 123456u);
    velk::SetEngineClockOverride(nullptr);
    EXPECT_NE(EngineClock(), 123456u);
}

} // namespace
