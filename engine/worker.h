/* Background workers: two process-wide threads (sound, read) that wake at a
 * fixed rate and run their jobs in priority order, and the re-entrant job
 * mutexes that double as the locks serialising a movie's input driver and
 * sound rings with the caller's thread. */
#ifndef VELK_ENGINE_WORKER_H
#define VELK_ENGINE_WORKER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "velk/movie.h"

namespace velk {

enum WorkerState : uint32_t {
    WorkerCreated = 0,
    WorkerRunning = 1,
    WorkerHeld = 2,
    WorkerQuitting = 3,
    WorkerTakingHold = 4
};

/* Auto-reset event: Set wakes one wait and clears itself. */
struct QuitEventRecord {
    std::mutex Lock;
    std::condition_variable Signal;
    bool IsSet = false;
};

struct WorkerThread {
    std::atomic<uint32_t> State{WorkerCreated};
    uint32_t WakeInterval = 0; /* ms */
    QuitEventRecord QuitEvent;
    std::thread Thread;
    std::thread::id ThreadId;
    std::mutex Mutex;          /* held for a whole pass; a caller holds the worker by holding it */
    WorkerJob *Jobs = nullptr; /* newest first; head written atomically */
    uint32_t Pass = 1;
    uint32_t JobCount = 0;
};

/* The process-wide workers (null when absent); changed by open and close. */
extern WorkerThread *SoundWorker;
extern WorkerThread *ReadWorker;

WorkerThread *CreateWorker(uint32_t wakeupsPerSecond);
/* Resumes a created worker or releases a held one. */
void StartWorker(WorkerThread *worker);
/* Waits until the worker is between passes and keeps it there. */
void HoldWorker(WorkerThread *worker);
void DestroyWorker(WorkerThread *worker);
/* False (job not added) when its mutex cannot be created: a job without
 * its lock must never run beside the caller's thread. */
bool AddJob(WorkerThread *worker, WorkerJob *job, JobPriorityFn priority, JobRunFn run);
/* Result bit 0: read worker destroyed; bit 1: sound worker destroyed. */
uint32_t RemoveJobs(WorkerThread *soundWorker, WorkerThread *readWorker, WorkerJob *readJob,
                    WorkerJob *soundJob, uint32_t destroyWhenEmpty);

/* Job locks (re-entrant; a job without a mutex always locks). */
uint32_t TryLockJob(WorkerJob *job);
void LockJob(WorkerJob *job);
void UnlockJob(WorkerJob *job);
/* Waits until both are free and takes both at once (either may be null). */
void LockJobsBoth(WorkerJob *first, WorkerJob *second);
/* Waits for the first acquirable of up to 16 jobs, in the given order;
 * returns its index. */
uint32_t LockAnyJob(WorkerJob *const *jobs, uint32_t count);

/* Job mutex life cycle (AddJob creates, RemoveJobs closes). */
void CreateJobMutex(WorkerJob *job);
void CloseJobMutex(WorkerJob *job);

/* The engine's two jobs. */
uint32_t SoundJobPriority(WorkerJob *job, uint32_t pass);
void SoundJobRun(WorkerJob *job, uint32_t pass);
uint32_t ReadJobPriority(WorkerJob *job, uint32_t pass);
void ReadJobRun(WorkerJob *job, uint32_t pass);

} // namespace velk

#endif
