/* WorkerThread: a thread that wakes at a fixed rate and runs passes over its
 * prioritised jobs; holding, releasing and destroying workers; RemoveJobs. */
#include "engine/worker.h"

#include <chrono>
#include <new>

namespace velk {

WorkerThread *SoundWorker = nullptr;
WorkerThread *ReadWorker = nullptr;

namespace {

/* The thread is created suspended: it waits for this gate first. */
struct StartGate {
    std::mutex Lock;
    std::condition_variable Signal;
};

void SetEvent(QuitEventRecord &event) {
    {
        std::lock_guard<std::mutex> guard(event.Lock);
        // Set under the lock so a waiter cannot miss it between its test and its sleep. With
        // nobody waiting, the flag stays set and the next wait returns at once.
        event.IsSet = true;
    }
    event.Signal.notify_all();
}

/* True when the event was set (and consumes it). */
bool WaitEvent(QuitEventRecord &event, uint32_t ms) {
    std::unique_lock<std::mutex> guard(event.Lock);
    const bool set =
        event.Signal.wait_for(guard, std::chrono::milliseconds(ms), [&] { return event.IsSet; });
    if (set) event.IsSet = false;
    return set;
}

// The acquire pairs with the release store in AddJob, so a job reached through the head has its
// fields filled in.
WorkerJob *LoadHead(WorkerThread *w) {
    return std::atomic_ref<WorkerJob *>(w->Jobs).load(std::memory_order_acquire);
}

// Runs with the worker's Mutex held. Each round asks every job for its priority again, runs one
// job, and starts over; the pass ends when all answer 0, so a priority function must come to 0
// once its work is done.
void RunPass(WorkerThread *w) {
    const uint32_t pass = ++w->Pass;
    for (;;) {
        WorkerJob *order = nullptr;
        for (WorkerJob *job = LoadHead(w); job; job = job->Next) {
            // Tested for each job so that HoldWorker and SignalQuit can cut a pass short instead
            // of waiting for all its work.
            if (w->State.load() != WorkerRunning) return;
            const uint32_t p = job->PriorityFn ? job->PriorityFn(job, pass) : 0;
            job->Priority = p;
            if (!p) continue;
            /* Highest first; a job goes in front of earlier ones of equal priority. */
            WorkerJob **at = &order;
            while (*at && (*at)->Priority > p) at = &(*at)->SortNext;
            // Priorities 2, 5, 5 in list order come out as third, second, first.
            job->SortNext = *at;
            *at = job;
        }
        if (!order) return;
        // Sixteen is the most LockAnyJob accepts; jobs sorted behind those wait for a later round.
        WorkerJob *candidates[16];
        uint32_t count = 0;
        for (WorkerJob *job = order; job && count < 16; job = job->SortNext)
            candidates[count++] = job;
        // Takes the first job whose lock can be had, so one locked by the caller's thread does not
        // hold up those behind it.
        WorkerJob *job = candidates[LockAnyJob(candidates, count)];
        if (job->RunFn) job->RunFn(job, pass);
        UnlockJob(job);
    }
}

void ThreadMain(WorkerThread *w, StartGate *gate) {
    {
        std::unique_lock<std::mutex> guard(gate->Lock);
        gate->Signal.wait(guard, [&] { return w->State.load() != WorkerCreated; });
    }
    // The quit event doubles as the timer: a timeout means the next pass is due, a set event means
    // leave. Mutex is not held here, so returning is enough.
    if (WaitEvent(w->QuitEvent, w->WakeInterval)) return;
    for (;;) {
        w->Mutex.lock();
        if (w->State.load() == WorkerRunning && LoadHead(w)) RunPass(w);
        // Catches a quit that arrived during the pass or while this thread was blocked on Mutex.
        if (w->State.load() == WorkerQuitting) {
            w->Mutex.unlock();
            return;
        }
        w->Mutex.unlock();
        if (WaitEvent(w->QuitEvent, w->WakeInterval)) return;
    }
}

// Shared by all workers, so a signal may wake the wrong one; each thread tests its own State
// before going on.
StartGate g_gate;

void Resume(WorkerThread *w) {
    {
        std::lock_guard<std::mutex> guard(g_gate.Lock);
        w->State.store(WorkerRunning);
    }
    g_gate.Signal.notify_all();
}

/* Signals the worker to end; the caller then joins and frees it. */
void SignalQuit(WorkerThread *w) {
    // The event ends a sleeping worker, and the state ends one that is at the gate or inside a
    // pass.
    SetEvent(w->QuitEvent);
    uint32_t state;
    {
        /* Under the gate's lock, so a thread still waiting to be resumed
         * (even one held before it ever started) sees the change. */
        std::lock_guard<std::mutex> guard(g_gate.Lock);
        state = w->State.exchange(WorkerQuitting);
    }
    g_gate.Signal.notify_all();
    // A held worker's Mutex belongs to the calling thread. Unless it is released, the worker stays
    // blocked on it and the join never returns. State already says quitting, so no further pass
    // starts.
    if (state == WorkerHeld) w->Mutex.unlock();
}

void JoinAndFree(WorkerThread *w) {
    // The thread uses the record until it ends, so the join must come before the destructor. Never
    // call this from the worker's own thread.
    if (w->Thread.joinable()) w->Thread.join();
    w->~WorkerThread();
    AlignedFree(w);
}

bool Unlink(WorkerThread *w, WorkerJob *job) {
    // Walks the links rather than the jobs, so the head needs no special case. The worker must be
    // held, since clearing Next would cut short a pass standing on this job.
    for (WorkerJob **at = &w->Jobs; *at; at = &(*at)->Next) {
        if (*at == job) {
            std::atomic_ref<WorkerJob *>(*at).store(job->Next, std::memory_order_release);
            job->Next = nullptr;
            w->JobCount--;
            return true;
        }
    }
    return false;
}

} // namespace

WorkerThread *CreateWorker(uint32_t wakeupsPerSecond) {
    void *block = AlignedAlloc(sizeof(WorkerThread));
    if (!block) return nullptr;
    auto *w = new (block) WorkerThread();
    // 60 wakeups give 16 ms; 0 is treated as 1 and gives 1000 ms.
    w->WakeInterval = 1000 / (wakeupsPerSecond ? wakeupsPerSecond : 1);
    w->Pass = 1;
    try {
        // Interval and pass are set first because the thread may run at once, though it stops at
        // the gate until the state changes. A failed start throws, and is turned into a null
        // result.
        w->Thread = std::thread(ThreadMain, w, &g_gate);
    } catch (...) {
        w->~WorkerThread();
        AlignedFree(w);
        return nullptr;
    }
    w->ThreadId = w->Thread.get_id();
    return w;
}

void StartWorker(WorkerThread *w) {
    if (!w) return;
    if (w->State.load() == WorkerCreated) {
        Resume(w);
        return;
    }
    // The state must change before the unlock, or the thread could take Mutex and skip its pass.
    // The unlock has to come from the thread that called HoldWorker.
    w->State.store(WorkerRunning);
    w->Mutex.unlock();
}

void HoldWorker(WorkerThread *w) {
    {
        std::lock_guard<std::mutex> guard(g_gate.Lock);
        // Makes a running pass return early, and also lets a never-started thread through the
        // gate, so StartWorker can later treat it like any held worker. The caller must not own a
        // job lock the pass may be waiting for, or the lock below never succeeds.
        w->State.store(WorkerTakingHold);
    }
    g_gate.Signal.notify_all();
    w->Mutex.lock();
    w->State.store(WorkerHeld);
}

void DestroyWorker(WorkerThread *w) {
    if (!w) return;
    SignalQuit(w);
    JoinAndFree(w);
}

bool AddJob(WorkerThread *w, WorkerJob *job, JobPriorityFn priority, JobRunFn run) {
    CreateJobMutex(job);
    if (!job->Mutex) return false;
    job->PriorityFn = priority;
    job->RunFn = run;
    job->SortNext = nullptr;
    // The job is complete before the store publishes it, so a pass may be running meanwhile and
    // sees either the old head or the new one. Two threads must not add to one worker at once, as
    // the head is read and written in separate steps.
    job->Next = w->Jobs;
    std::atomic_ref<WorkerJob *>(w->Jobs).store(job, std::memory_order_release);
    w->JobCount++;
    return true;
}

uint32_t RemoveJobs(WorkerThread *soundWorker, WorkerThread *readWorker, WorkerJob *readJob,
                    WorkerJob *soundJob, uint32_t destroyWhenEmpty) {
    /* Holding before unlinking keeps the list still while the thread is
     * between passes, so the unlink never races a pass. */
    WorkerThread *rw = readWorker && readJob ? readWorker : nullptr;
    WorkerThread *sw = soundWorker && soundJob && soundWorker != rw ? soundWorker : nullptr;
    if (rw) HoldWorker(rw);
    if (sw) HoldWorker(sw);
    const bool readFound = rw && Unlink(rw, readJob);
    const bool soundFound = sw && Unlink(sw, soundJob);
    // A worker goes only when this call removed its last job; an unknown job leaves it running
    // even with an empty list.
    const bool readGone = readFound && destroyWhenEmpty && !rw->Jobs;
    const bool soundGone = soundFound && destroyWhenEmpty && !sw->Jobs;
    if (readGone)
        SignalQuit(rw);
    else if (rw)
        StartWorker(rw);
    if (soundGone)
        SignalQuit(sw);
    else if (sw)
        StartWorker(sw);
    // Both workers are signalled before either is joined, so they wind down together.
    if (readGone) JoinAndFree(rw);
    if (soundGone) JoinAndFree(sw);
    // Closed last, when no pass can reach the job any more.
    if (readFound) CloseJobMutex(readJob);
    if (soundFound) CloseJobMutex(soundJob);
    // The caller must clear its own pointers from this result: 2 means only the sound worker is
    // gone, 3 means both.
    return (readGone ? 1u : 0u) | (soundGone ? 2u : 0u);
}

} // namespace velk
