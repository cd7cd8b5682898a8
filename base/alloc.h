/* Aligned allocation for every subsystem: the process-wide AllocationPlan that lays a movie's
 * record and tables out in one 32-byte aligned block. AlignedAlloc,
 * AlignedFree and SetAllocationHooks are declared in "velk/movie.h".
 * The plan is single-threaded: registrations and the commit that consumes
 * them must not interleave with another thread's. */
#ifndef VELK_BASE_ALLOC_H
#define VELK_BASE_ALLOC_H

#include <cstdint>

#include "velk/movie.h"

namespace velk {

/* Reserves size bytes (rounded up to 32, plus a cache-staggering gap) for
 * *slot; the slot is written by the next PlanCommit. */
void PlanRegister(void **slot, uint32_t size);

/* Allocates headSize (rounded up to 32) + all reserved bytes, fills every
 * registered slot in registration order and returns the block (the head is
 * at its start), or null. The plan is emptied either way. */
void *PlanCommit(uint32_t headSize);

/* As PlanCommit, with the whole block zeroed (by the system's zeroed pages
 * where it can, so untouched parts of a large block cost no memory). */
void *PlanCommitZeroed(uint32_t headSize);

/* AlignedAlloc of a zeroed block. */
void *AlignedAllocZeroed(size_t size);

/* Bytes the plan has reserved so far (add to MemoryUsed before committing). */
uint64_t PlanTotal();

} // namespace velk

#endif
