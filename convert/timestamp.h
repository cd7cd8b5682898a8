/* The time-stamp counter that drives the adaptive lead and row-doubling
 * choices of the copy. Probed once per process, on the caller's thread of
 * the first copy (conversion is single-threaded). */
#ifndef VELK_CONVERT_TIMESTAMP_H
#define VELK_CONVERT_TIMESTAMP_H

#include <cstdint>

namespace velk {

void ProbeTimestampCounter();
bool TimestampAvailable();
uint32_t ReadTimestamp();

/* Tests: force the counter off (1), on (2) or back to the probed value (0),
 * so lead and doubling choices become deterministic. */
void OverrideTimestampAvailable(int mode);

} // namespace velk

#endif
