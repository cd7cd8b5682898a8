/* Processor features for frame conversion: whether the packed (SIMD) routines
 * may run, and the time-stamp counter that drives the adaptive lead and
 * row-doubling choices. Probed once per process. */
#ifndef VELK_CONVERT_CPU_FEATURES_H
#define VELK_CONVERT_CPU_FEATURES_H

#include <cstdint>

namespace velk {

/* Set by CheckConversionFeatures: packed routines available and NoMmx clear. */
extern bool ConvertUseMmx;

/* The first call also installs the widest packed kernels available. */
void CheckConversionFeatures(uint32_t flags);

void ProbeTimestampCounter();
bool TimestampAvailable();
uint32_t ReadTimestamp();

/* Tests: force the counter off (1), on (2) or back to the probed value (0),
 * so lead and doubling choices become deterministic. */
void OverrideTimestampAvailable(int mode);

} // namespace velk

#endif
