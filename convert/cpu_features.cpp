/* Feature probes: SSE2 is the x86-64 baseline; AVX2 is asked of the processor
 * once. The counter is rdtsc on x86-64 and a steady clock elsewhere. */
#include "convert/cpu_features.h"

#include <chrono>

#include "convert/packed_select.h"
#include "velk/movie.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#define VELK_X86 1
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace velk {

bool ConvertUseMmx = false;

namespace {
bool timestampProbed = false;
bool timestampProbedValue = false;
int timestampOverride = 0;
} // namespace

PackedLevel BestPackedLevel() {
    static const PackedLevel best =
        SelectPackedRoutines(PackedLevel::Avx2) ? PackedLevel::Avx2 : PackedLevel::Sse2;
    return best;
}

void CheckConversionFeatures(uint32_t flags) {
    BestPackedLevel(); /* installs the widest kernels once */
    ConvertUseMmx = (flags & NoMmx) == 0;
}

void ProbeTimestampCounter() {
    if (timestampProbed) return;
    timestampProbed = true;
#if VELK_X86 && defined(__linux__) && defined(PR_GET_TSC)
    /* A process may have rdtsc made to fault; then no counter is used. */
    int tsc = 0;
    if (prctl(PR_GET_TSC, &tsc) == 0 && tsc == PR_TSC_SIGSEGV) return;
#endif
    timestampProbedValue = ReadTimestamp() != 0 || ReadTimestamp() != 0;
}

bool TimestampAvailable() {
    if (timestampOverride == 1) return false;
    if (timestampOverride == 2) return true;
    return timestampProbedValue;
}

uint32_t ReadTimestamp() {
#if VELK_X86
    return uint32_t(__rdtsc());
#else
    return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void OverrideTimestampAvailable(int mode) { timestampOverride = mode; }

} // namespace velk
