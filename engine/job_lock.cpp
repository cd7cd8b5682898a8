/* Re-entrant job mutexes. All of them share one guard and one condition,
 * which lets a thread wait for "any of these" or "both of these" without
 * spinning; contention is a handful of movies, so one guard is plenty. */
#include <new>

#include "engine/worker.h"

namespace velk {
namespace {

// Depth 0 means free, and Owner counts only while Depth is above 0. Both are touched only under
// g_guard.
struct JobMutex {
    std::thread::id Owner;
    uint32_t Depth = 0;
};

std::mutex g_guard;
std::condition_variable g_released;

// A null job or one without a mutex gives null, which counts as always acquirable, so locking it
// does nothing.
inline JobMutex *MutexOf(WorkerJob *job) {
    return job ? static_cast<JobMutex *>(job->Mutex) : nullptr;
}

inline bool Acquirable(JobMutex *m, std::thread::id self) {
    return !m || m->Depth == 0 || m->Owner == self;
}

inline void Acquire(JobMutex *m, std::thread::id self) {
    if (!m) return;
    m->Owner = self;
    m->Depth++;
}

} // namespace

void CreateJobMutex(WorkerJob *job) {
    if (job->Mutex) return;
    void *block = AlignedAlloc(sizeof(JobMutex));
    job->Mutex = block ? new (block) JobMutex() : nullptr;
}

// Nobody may hold or wait for the mutex at this point, since its memory is freed.
void CloseJobMutex(WorkerJob *job) {
    if (JobMutex *m = MutexOf(job)) {
        m->~JobMutex();
        AlignedFree(m);
        job->Mutex = nullptr;
    }
}

uint32_t TryLockJob(WorkerJob *job) {
    JobMutex *m = MutexOf(job);
    if (!m) return 1;
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(g_guard);
    if (!Acquirable(m, self)) return 0;
    Acquire(m, self);
    return 1;
}

void LockJob(WorkerJob *job) {
    JobMutex *m = MutexOf(job);
    if (!m) return;
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(g_guard);
    g_released.wait(guard, [&] { return Acquirable(m, self); });
    Acquire(m, self);
}

void UnlockJob(WorkerJob *job) {
    JobMutex *m = MutexOf(job);
    if (!m) return;
    bool released = false;
    {
        std::lock_guard<std::mutex> guard(g_guard);
        if (m->Depth && --m->Depth == 0) {
            m->Owner = std::thread::id();
            released = true;
        }
    }
    // Waiters for different mutexes share the condition, so all must wake; waking one could pick a
    // thread that still cannot go on.
    if (released) g_released.notify_all();
}

void LockJobsBoth(WorkerJob *first, WorkerJob *second) {
    JobMutex *a = MutexOf(first), *b = MutexOf(second);
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(g_guard);
    // Takes both in one step and holds neither while waiting, so the argument order cannot cause a
    // deadlock between two callers.
    g_released.wait(guard, [&] { return Acquirable(a, self) && Acquirable(b, self); });
    Acquire(a, self);
    // The same mutex given twice is counted once and needs one unlock.
    if (b != a) Acquire(b, self);
}

// Returns the index of the job it locked, the lowest acquirable one, which the caller then
// unlocks. Entries past the sixteenth are ignored, and count must be at least 1 or the wait never
// ends.
uint32_t LockAnyJob(WorkerJob *const *jobs, uint32_t count) {
    if (count > 16) count = 16;
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(g_guard);
    for (;;) {
        for (uint32_t i = 0; i < count; i++) {
            JobMutex *m = MutexOf(jobs[i]);
            if (Acquirable(m, self)) {
                Acquire(m, self);
                return i;
            }
        }
        // The guard is held from the scan into the wait, so no release in between is missed; every
        // wake-up scans again.
        g_released.wait(guard);
    }
}

} // namespace velk
