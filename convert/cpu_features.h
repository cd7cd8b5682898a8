/* Processor features for frame conversion: whether the packed (SIMD) routines
 * may run, and the time-stamp counter that drives the adaptive lead and
 * row-doubling choices. Probed once per process. */
#ifndef VELK_CONVERT_CPU_FEATURES_H
#define VELK_CONVERT_CPU_FEATURES_H

#include <cstdint>

namespace velk {

/* Set by CheckConversionFeatures: packed routines available and NoMmx clear. */
extern bool ConvertUseMmx;

void CheckConversionFeatures(uint32_t flags);
/* True when the packed routines use AVX2 rather than SSE2. */
bool ConvertUsesAvx2();

void ProbeTimestampCounter();
bool TimestampAvailable();
uint32_t ReadTimestamp();

/* Tests: force the counter off (1), on (2) or back to the probed value (0),
 * so lead and doubling choices become deterministic. */
void OverrideTimestampAvailable(int mode);

} // namespace velk

#endif
