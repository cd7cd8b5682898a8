/* The engine clock: EngineClock (declared in "velk/movie.h") counts
 * milliseconds from its first call on a monotonic high-resolution counter,
 * pulled back to the system tick count when the two drift apart by more than
 * 200 ms, and never runs backwards. */
#ifndef VELK_BASE_CLOCK_H
#define VELK_BASE_CLOCK_H

#include <cstdint>

namespace velk {

/* Test hook: replaces the clock source entirely; nullptr restores it. */
void SetEngineClockOverride(uint32_t (*now)(void));

/* The clock's arithmetic, separated from its sources so it can be tested. */
struct ClockState {
    uint64_t CounterStart;
    uint64_t Frequency; /* counts per second; 0 = no counter */
    uint32_t LastTick;
    uint32_t LastResult;
    int64_t Drift;
};

/* One reading given the counter and tick values (after the first call). */
uint32_t ClockStep(ClockState &state, uint64_t counter, uint32_t tick);

} // namespace velk

#endif
