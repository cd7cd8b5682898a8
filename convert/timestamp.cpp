/* The counter is rdtsc on x86 and a steady clock elsewhere. */
#include "convert/timestamp.h"

#include <chrono>

#include "base/cpu.h"

#if VELK_X86
#include <x86intrin.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace velk {

namespace {
bool TimestampProbed = false;
bool ProbedTimestamp = false;
int TimestampOverride = 0;
} // namespace

void ProbeTimestampCounter() {
    if (TimestampProbed) return;
    TimestampProbed = true;
#if VELK_X86 && defined(__linux__) && defined(PR_GET_TSC)
    /* A process may have rdtsc made to fault; then no counter is used. */
    int tsc = 0;
    if (prctl(PR_GET_TSC, &tsc) == 0 && tsc == PR_TSC_SIGSEGV) return;
#endif
    ProbedTimestamp = ReadTimestamp() != 0 || ReadTimestamp() != 0;
}

bool TimestampAvailable() {
    if (TimestampOverride == 1) return false;
    if (TimestampOverride == 2) return true;
    return ProbedTimestamp;
}

uint32_t ReadTimestamp() {
#if VELK_X86
    return uint32_t(__rdtsc());
#else
    return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void OverrideTimestampAvailable(int mode) {
    TimestampOverride = mode;
}

} // namespace velk
