/* The message loop's idle budget: a count of milliseconds the loop may sleep.
 * Each waiting pass earns 1, a paused or unfocused pass 5 more; the loop
 * sleeps at most 10 ms at a time and pays back what it actually slept, so
 * oversleeping is carried forward as a debt of up to 100 ms and later passes
 * sleep less. The loop never sleeps while a frame is due and the budget is
 * spent. One instance per loop; not shared between threads. */
#ifndef VELK_VELKPLAY_IDLE_BUDGET_H
#define VELK_VELKPLAY_IDLE_BUDGET_H

#include <cstdint>

namespace velk {

struct IdleBudget {
    int32_t Budget = 0;

    /* sleep(ms) sleeps and returns the milliseconds that actually passed.
     * waiting: the engine said the next frame is not due yet (or the end
     * card is showing); resting: paused by the user or by losing focus. */
    template <class SleepFn>
    void Pass(bool waiting, bool resting, SleepFn &&sleep) {
        if (waiting) Budget += 1;
        if (resting) Budget += 5;
        if (Budget > 0) {
            const int32_t slept = int32_t(sleep(uint32_t(Budget < 10 ? Budget : 10)));
            Budget -= slept;
            if (Budget < -100) Budget = -100;
        }
    }
};

} // namespace velk

#endif
