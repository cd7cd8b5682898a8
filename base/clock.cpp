/* EngineClock: CLOCK_MONOTONIC_RAW nanoseconds as the high-resolution
 * counter, CLOCK_BOOTTIME milliseconds as the tick count. */
#include "base/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "velk/movie.h"

namespace {

// Turns the raw monotonic counter into a millisecond clock that starts at 0, with the boot-time
// tick count as its check. EngineClock takes ClockLock, sets the baseline in ClockReading on the
// first call and passes later readings to ClockStep, which updates that state. An installed
// override is asked first and touches neither the lock nor the state.
std::atomic<uint32_t (*)(void)> ClockOverride{nullptr};
std::mutex ClockLock;
bool ClockStarted = false;
velk::ClockState ClockReading{};

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

bool ReadCounter(uint64_t &value) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return false;
    value = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    return true;
}

} // namespace

namespace velk {

void SetEngineClockOverride(uint32_t (*now)(void)) {
    ClockOverride.store(now);
}

uint32_t ClockStep(ClockState &state, uint64_t counter, uint32_t tick) {
    const uint64_t elapsed = counter - state.CounterStart;
    /* Split so the product cannot overflow for any uptime. */
    const uint64_t whole = elapsed / state.Frequency, part = elapsed % state.Frequency;
    int64_t ms = int64_t(whole * 1000 + part * 1000 / state.Frequency) + state.Drift;
    // Compares how far each source moved since the last result; unsigned subtraction keeps this
    // right across a 32-bit wrap. If the tick advanced 1500 and the counter 1000, d is 500, and
    // Drift carries that correction into later readings.
    const int32_t d = int32_t((tick - state.LastTick) - (uint32_t(ms) - state.LastResult));
    if (d > 200 || d < -200) {
        state.Drift += d;
        ms += d;
    }
    const uint32_t result = uint32_t(ms);
    // A step back wraps to a huge difference (5 ms back gives 0xFFFFFFFB), so the last result is
    // repeated.
    if (result - state.LastResult > 0xC0000000u) return state.LastResult;
    state.LastTick = tick;
    state.LastResult = result;
    return result;
}

} // namespace velk

extern "C" uint32_t EngineClock(void) {
    if (auto now = ClockOverride.load()) return now();
    std::lock_guard<std::mutex> guard(ClockLock);
    uint64_t counter = 0;
    if (!ClockStarted) {
        ClockStarted = true;
        if (ReadCounter(counter)) {
            ClockReading.CounterStart = counter;
            ClockReading.Frequency = 1000000000u;
            ClockReading.LastTick = TickCount();
            ClockReading.LastResult = 0;
            return 0;
        }
        // Zero sends every later call to the tick count, before ClockStep could divide by it.
        ClockReading.Frequency = 0;
        return TickCount();
    }
    if (ClockReading.Frequency == 0 || !ReadCounter(counter)) return TickCount();
    return velk::ClockStep(ClockReading, counter, TickCount());
}
