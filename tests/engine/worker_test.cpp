/*
 * Tests the job locks, the worker threads that run prioritised jobs in passes, and the read and
 * sound workers shared by open movies, using real threads and real time. The lock and scheduling
 * tests use bare jobs, while the movie tests open temporary files and watch the global workers,
 * the pass counters and the input ring. Progress made by another thread is polled with WaitFor,
 * and checks that nothing happens sleep for a fixed time. Some tests wrap the file input's
 * functions to slow down or count its idle reads. Tests that expect the global workers to be null
 * rely on earlier movies having been closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file_input.h"
#include "engine/movie_fixture.h"
#include "engine/worker.h"
#include "fake_sound.h"
#include "velk/movie.h"

namespace {

using namespace velk;
using namespace std::chrono_literals;
using test::MovieFixture;
using test::TempFile;

// Polls every 2 ms and returns false once the limit has passed, so the caller decides whether that
// is fatal. The condition is tried before the deadline is looked at and thus runs at least once.
// It runs on the calling thread and must read shared state in a thread-safe way.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Owns a job with a real mutex for the length of a test. Threads using the job must be joined
// before it goes out of scope, because the destructor closes the mutex.
struct MutexJob {
    WorkerJob Job{};
    MutexJob() { CreateJobMutex(&Job); }
    ~MutexJob() { CloseJobMutex(&Job); }
};

TEST(JobLock, ReentrantAndExclusiveBetweenThreads) {
    MutexJob a;
    EXPECT_EQ(TryLockJob(&a.Job), 1u);
    EXPECT_EQ(TryLockJob(&a.Job), 1u) << "re-entrant";
    // Neither 0 nor 1, so a thread that never stored its result cannot pass for a refused or a
    // granted lock.
    uint32_t other = 9;
    // The attempt has to come from another thread, since the lock is re-entrant and a further try
    // on this one would succeed.
    std::thread([&] { other = TryLockJob(&a.Job); }).join();
    EXPECT_EQ(other, 0u);
    // Two successful locks need two unlocks. After this first one the other thread must still be
    // refused.
    UnlockJob(&a.Job);
    std::thread([&] { other = TryLockJob(&a.Job); }).join();
    EXPECT_EQ(other, 0u) << "still held once";
    UnlockJob(&a.Job);
    std::thread([&] {
        other = TryLockJob(&a.Job);
        UnlockJob(&a.Job);
    }).join();
    EXPECT_EQ(other, 1u);
    WorkerJob none{};
    EXPECT_EQ(TryLockJob(&none), 1u) << "a job without a mutex always locks";
    LockJob(&none);
    UnlockJob(&none);
}

TEST(JobLock, BothAtOnceNeverHoldsOneWhileWaiting) {
    MutexJob a, b;
    LockJob(&a.Job);
    std::atomic<bool> gotBoth{false};
    std::thread waiter([&] {
        LockJobsBoth(&a.Job, &b.Job);
        gotBoth = true;
        UnlockJob(&b.Job);
        UnlockJob(&a.Job);
    });
    // Gives the waiter time to reach its blocked state. With the first lock held here, it can
    // finish only after the unlock further down.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(gotBoth.load());
    uint32_t bFree = 0;
    std::thread([&] {
        // If the waiter had taken the second lock while blocked on the first, this try would fail.
        // The probe must release what it got, or the waiter could never have both.
        bFree = TryLockJob(&b.Job);
        if (bFree) UnlockJob(&b.Job);
    }).join();
    EXPECT_EQ(bFree, 1u) << "the waiter took neither";
    UnlockJob(&a.Job);
    waiter.join();
    EXPECT_TRUE(gotBoth.load());
}

/* Dummy jobs on a bare worker: a fixed priority, once per pass. */
struct CountingJob {
    WorkerJob Job{}; /* first: the worker hands back this address */
    uint32_t Priority = 1;
    uint32_t LastPass = 0;
    // Atomic because the worker raises it while the test thread polls it.
    std::atomic<uint32_t> Runs{0};
    char Name = '?';
};
// Guards g_order, which the worker appends to while the test clears and copies it.
std::mutex g_orderLock;
std::vector<char> g_order;

// Returns 0 once the job has run in this pass, which tells the worker it has nothing to do.
// Without that check the job with the highest priority would be chosen again and again and the
// pass would not end. LastPass starts at 0, so a pass numbered 0 would skip a new job.
uint32_t CountingPriority(WorkerJob *job, uint32_t pass) {
    auto *j = reinterpret_cast<CountingJob *>(job);
    return j->LastPass == pass ? 0 : j->Priority;
}
void CountingRun(WorkerJob *job, uint32_t pass) {
    auto *j = reinterpret_cast<CountingJob *>(job);
    j->LastPass = pass;
    // The count goes up before the name is appended, so seeing the count alone does not mean that
    // g_order already has the entry.
    j->Runs++;
    std::lock_guard<std::mutex> guard(g_orderLock);
    g_order.push_back(j->Name);
}

TEST(Worker, PassRunsJobsHighestPriorityFirstNewcomersAheadOfEquals) {
    CountingJob a, b, c, d;
    a.Name = 'a', a.Priority = 5;
    b.Name = 'b', b.Priority = 9;
    c.Name = 'c', c.Priority = 5; /* equal to a, added later */
    d.Name = 'd', d.Priority = 7;
    WorkerThread *w = CreateWorker(100);
    ASSERT_NE(w, nullptr);
    HoldWorker(w); /* add all four before the first pass */
    StartWorker(w);
    HoldWorker(w);
    for (CountingJob *j : {&a, &b, &c, &d}) AddJob(w, &j->Job, CountingPriority, CountingRun);
    {
        std::lock_guard<std::mutex> guard(g_orderLock);
        // Cleared while the worker is held, so the record starts with a pass that sees all four
        // jobs.
        g_order.clear();
    }
    EXPECT_EQ(w->JobCount, 4u);
    StartWorker(w);
    ASSERT_TRUE(WaitFor([&] { return d.Runs >= 2 && a.Runs >= 2; }));
    // Eight names are copied below, but c, the last to run in a pass, is not part of the wait
    // above. The hold has to let the current pass finish for the eighth name to be there.
    HoldWorker(w);
    std::vector<char> order;
    {
        std::lock_guard<std::mutex> guard(g_orderLock);
        order.assign(g_order.begin(), g_order.begin() + 8);
    }
    /* List order is newest first (d c b a); a, evaluated after c, goes in front of it. */
    EXPECT_EQ(std::string(order.begin(), order.end()), "bdacbdac");
    /* Held: no pass runs. */
    const uint32_t runs = a.Runs;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.Runs.load(), runs);
    StartWorker(w);
    ASSERT_TRUE(WaitFor([&] { return a.Runs > runs; }));
    // The worker is passed in the read position with no sound worker. The result stays 0 as long
    // as other jobs remain on it.
    EXPECT_EQ(RemoveJobs(nullptr, w, &a.Job, nullptr, 1), 0u);
    EXPECT_EQ(RemoveJobs(nullptr, w, &b.Job, nullptr, 1), 0u);
    EXPECT_EQ(RemoveJobs(nullptr, w, &c.Job, nullptr, 1), 0u);
    const uint32_t aRuns = a.Runs;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(a.Runs.load(), aRuns) << "a removed job never runs again";
    // The worker is gone after this call, so w must not be used again.
    EXPECT_EQ(RemoveJobs(nullptr, w, &d.Job, nullptr, 1), 1u) << "last job: worker destroyed";
}

// The result is a pair of bits: 1 for the read worker, 2 for the sound worker, 3 for both. Each
// worker starts with two jobs, so the first removal empties neither and returns 0.
TEST(Worker, RemoveJobsReportsWhichWorkersWereDestroyed) {
    CountingJob r1, r2, s1, s2;
    WorkerThread *sound = CreateWorker(20), *read = CreateWorker(5);
    StartWorker(sound);
    StartWorker(read);
    AddJob(read, &r1.Job, CountingPriority, CountingRun);
    AddJob(read, &r2.Job, CountingPriority, CountingRun);
    AddJob(sound, &s1.Job, CountingPriority, CountingRun);
    AddJob(sound, &s2.Job, CountingPriority, CountingRun);
    EXPECT_EQ(RemoveJobs(sound, read, &r1.Job, &s1.Job, 1), 0u);
    EXPECT_EQ(r1.Job.Mutex, nullptr) << "mutex closed";
    EXPECT_EQ(read->JobCount, 1u);
    EXPECT_EQ(sound->JobCount, 1u);
    EXPECT_EQ(RemoveJobs(sound, read, &r2.Job, nullptr, 1), 1u);
    // The read worker was destroyed by the call before, so null is passed in its place.
    EXPECT_EQ(RemoveJobs(sound, nullptr, nullptr, &s2.Job, 1), 2u);
    /* Both emptied at once. */
    sound = CreateWorker(20);
    read = CreateWorker(5); /* never started: destroyed from its suspended state */
    StartWorker(sound);
    // Removal closed the mutexes of r1 and s1, and AddJob makes new ones, so the same records can
    // be used again.
    AddJob(read, &r1.Job, CountingPriority, CountingRun);
    AddJob(sound, &s1.Job, CountingPriority, CountingRun);
    EXPECT_EQ(RemoveJobs(sound, read, &r1.Job, &s1.Job, 1), 3u);
}

// Reports failure through the hook's own marker value, not through a null pointer.
void *FailingAlloc(size_t) {
    return AllocHookFailed;
}

TEST(Worker, AJobWhoseMutexCannotBeMadeIsNotAdded) {
    WorkerThread *w = CreateWorker(5);
    ASSERT_NE(w, nullptr);
    StartWorker(w);
    CountingJob job;
    // The hook is set after the worker exists and removed before the checks, so AddJob is the only
    // call here that meets the failure.
    SetAllocationHooks(FailingAlloc, nullptr);
    const bool added = AddJob(w, &job.Job, CountingPriority, CountingRun);
    SetAllocationHooks(nullptr, nullptr);
    EXPECT_FALSE(added);
    EXPECT_EQ(w->JobCount, 0u);
    EXPECT_EQ(w->Jobs, nullptr);
    EXPECT_EQ(job.Job.RunFn, nullptr);
    // No job was ever added, so there is no last removal to destroy the worker and the test does
    // it directly.
    DestroyWorker(w);
}

/* The movie-level behaviour of the workers. */
MovieFixture Movie40(bool withTrack) {
    MovieFixture f;
    if (withTrack) f.Tracks = {{4096, 22050 | TrackFormatMode0 | TrackFormat16Bit, 0}};
    for (uint32_t i = 1; i <= 200; i++) {
        test::Bytes video = test::PatternPacket(i, 1000);
        f.AddFrame(withTrack ? test::FramePacket({test::NoAudio()}, video) : video, i == 1);
    }
    return f;
}

TEST(Worker, MoviesShareTheWorkersAndTheLastCloseDestroysThem) {
    // Must come before the movies are opened: the test needs a playing track, since that is what
    // brings in the sound worker.
    ASSERT_TRUE(SetSoundSystem(test::ScriptedSoundGetter, nullptr));
    test::ScriptedSoundSettings() = test::ScriptedSoundConfig{};
    TempFile file(Movie40(true).Build());
    ASSERT_EQ(SoundWorker, nullptr);
    ASSERT_EQ(ReadWorker, nullptr);
    Movie *first = OpenMovie(file.Path(), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->PlayingTrackCount, 1u);
    WorkerThread *sound = SoundWorker, *read = ReadWorker;
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(read, nullptr);
    Movie *second = OpenMovie(file.Path(), 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SoundWorker, sound);
    EXPECT_EQ(ReadWorker, read);
    EXPECT_EQ(sound->JobCount, 2u);
    EXPECT_EQ(read->JobCount, 2u);
    /* The sound worker runs both movies' sound jobs. */
    EXPECT_TRUE(WaitFor([&] {
        // The pass counters are plain fields written by the worker thread, so the test reads them
        // through atomic_ref.
        return std::atomic_ref<uint32_t>(first->SoundJobPass).load() > 0 &&
               std::atomic_ref<uint32_t>(second->SoundJobPass).load() > 0;
    }));
    CloseMovie(first);
    EXPECT_EQ(SoundWorker, sound);
    EXPECT_EQ(ReadWorker, read);
    EXPECT_EQ(sound->JobCount, 1u);
    EXPECT_EQ(read->JobCount, 1u);
    // Jumps through the second movie in steps of 7, up to frame 197, to show that the shared
    // workers still serve it after the first movie has gone.
    for (uint32_t f = 1; f <= 200; f += 7) GotoFrame(second, f);
    CloseMovie(second);
    EXPECT_EQ(SoundWorker, nullptr);
    EXPECT_EQ(ReadWorker, nullptr);
}

TEST(Worker, NoThreadsAndPreloadAddNoReadJob) {
    TempFile file(Movie40(false).Build());
    Movie *plain = OpenMovie(file.Path(), NoThreads);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(ReadWorker, nullptr);
    EXPECT_EQ(SoundWorker, nullptr);
    // The whole stream is in memory after a preload, so there is nothing left for a read job to
    // fetch. Neither movie has a track, hence no sound worker either.
    Movie *preloaded = OpenMovie(file.Path(), Preload);
    ASSERT_NE(preloaded, nullptr);
    EXPECT_EQ(ReadWorker, nullptr);
    CloseMovie(preloaded);
    CloseMovie(plain);
}

TEST(Worker, ReadWorkerFillsTheRingSeveralBlocksAPass) {
    TempFile file(Movie40(false).Build());
    SetReadBufferSize(16 * 8192);
    // UseReadBufferSize applies the size set above, and NoInitialFill leaves the filling to the
    // worker, which is what this test measures.
    Movie *m = OpenMovie(file.Path(), UseReadBufferSize | NoInitialFill);
    ASSERT_NE(m, nullptr);
    IODriver *io = &m->Input;
    /* Below half full the read job runs again and again within a pass, so a
     * couple of wake-ups (200 ms apart) bring 16 blocks to half; above half
     * it runs once per pass. */
    EXPECT_TRUE(WaitFor([&] { return InputFillPercent(io) >= 50; }, 1000ms));
    const auto pass = [&] { return std::atomic_ref<uint32_t>(m->ReadJobPass).load(); };
    const auto used = [&] { return std::atomic_ref<uint32_t>(io->Used).load(); };
    const uint32_t pass0 = pass(), used0 = used();
    ASSERT_TRUE(WaitFor([&] { return pass() - pass0 >= 2; }, 2000ms));
    const uint32_t passes = pass() - pass0, added = (used() - used0) / ReadBlockSize;
    EXPECT_GE(passes, 1u);
    // The extra one allows for a block that lands between the reading of the pass counter and that
    // of the fill level.
    EXPECT_LE(added, passes + 1) << "above half full: one block per pass";
    /* The player's thread reads frames while the worker tops up. */
    for (uint32_t f = 1; f <= 200; f++) {
        GotoFrame(m, f);
        // Byte j of frame f is f * 7 + j cut to 8 bits. Frame 40 starts with 280 - 256 = 24 and
        // ends with 1279 - 1024 = 255.
        ASSERT_EQ(m->FrameData[0], uint8_t(f * 7)) << f;
        ASSERT_EQ(m->FrameData[999], uint8_t(f * 7 + 999)) << f;
    }
    EXPECT_EQ(io->ReadError, 0u);
    CloseMovie(m);
}

TEST(Worker, IdleReportsLockedWhenAnotherThreadHoldsTheInput) {
    TempFile file(Movie40(false).Build());
    SetReadBufferSize(4 * 8192);
    Movie *m = OpenMovie(file.Path(), UseReadBufferSize | NoInitialFill);
    ASSERT_NE(m, nullptr);
    std::atomic<bool> held{false}, release{false};
    // A separate thread must hold the lock: it is re-entrant, so Idle called from the holding
    // thread would get through.
    std::thread holder([&] {
        LockJob(&m->Input.ReadJob);
        held = true;
        release.wait(false);
        UnlockJob(&m->Input.ReadJob);
    });
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    EXPECT_EQ(m->Input.Idle(&m->Input), IOIdleLocked);
    release = true;
    release.notify_one();
    // The holder unlocks through the movie record, so it has to finish before the movie is closed.
    holder.join();
    CloseMovie(m);
}

/* An input whose idle read takes a while once armed, to catch a close that
 * frees the movie while the read worker is still inside it. */
std::atomic<bool> g_armed{false}, g_inside{false}, g_entered{false}, g_closedInside{false};
IOIdleFn g_fileIdle = nullptr;
IOCloseFn g_fileClose = nullptr;
uint32_t SlowIdle(IODriver *io) {
    if (!g_armed) return g_fileIdle(io);
    // The lock is taken before g_inside is set, so that flag being true means the read lock is
    // held. A caller that finds the lock busy gets the usual locked result.
    if (!io->TryLock(io)) return IOIdleLocked;
    g_inside = true;
    g_entered = true;
    std::this_thread::sleep_for(150ms);
    const uint32_t n = g_fileIdle(io); /* re-entrant lock */
    // Cleared before the unlock, so a close let in by that unlock does not see a stale flag.
    g_inside = false;
    io->Unlock(io);
    return n;
}
// Only records that the input was closed during an idle read, then closes it as usual; the test
// checks the flag afterwards.
void WatchedClose(IODriver *io) {
    if (g_inside) g_closedInside = true;
    g_fileClose(io);
}
uint32_t SlowOpen(IODriver *io, const void *source, uint32_t flags) {
    // The file input must be opened first, because that fills in the Idle and Close functions
    // saved and replaced below.
    if (!OpenFileInput(io, source, flags)) return 0;
    g_fileIdle = io->Idle;
    g_fileClose = io->Close;
    io->Idle = SlowIdle;
    io->Close = WatchedClose;
    return 1;
}

TEST(Worker, CloseWaitsForTheReadWorkerInsideIdle) {
    TempFile file(Movie40(false).Build());
    SetReadBufferSize(8 * 8192);
    SetInputOpen(SlowOpen);
    g_armed = g_entered = g_closedInside = false;
    Movie *m = OpenMovie(file.Path(), UseReadBufferSize | UseInputOpen | NoInitialFill);
    ASSERT_NE(m, nullptr);
    // Armed only after the open, so that opening runs at normal speed.
    g_armed = true;
    // Waits on g_entered, which stays set, rather than on g_inside, which falls back after each
    // read. The 2 ms polling leaves most of the 150 ms stay for CloseMovie to run into.
    ASSERT_TRUE(WaitFor([] { return g_entered.load(); }));
    CloseMovie(m);
    EXPECT_FALSE(g_inside.load());
    EXPECT_FALSE(g_closedInside.load());
    EXPECT_EQ(ReadWorker, nullptr);
    g_armed = false;
}

} // namespace

namespace {

// Never reset, so the test compares differences between two readings.
std::atomic<uint32_t> g_idleCalls{0};
IOIdleFn g_countedIdle = nullptr;
// Counts every call, including those that read nothing or fail.
uint32_t CountedIdle(IODriver *io) {
    g_idleCalls++;
    return g_countedIdle(io);
}
uint32_t CountedOpen(IODriver *io, const void *source, uint32_t flags) {
    if (!OpenFileInput(io, source, flags)) return 0;
    g_countedIdle = io->Idle;
    io->Idle = CountedIdle;
    return 1;
}

TEST(Worker, ReadWorkerDoesNotSpinOnARingThatCannotFill) {
    /* Cut short inside the first block the worker reads ahead: that read
     * reports a read error and leaves the ring below half full for good
     * (the ring is never larger than the stream the file holds). */
    test::Bytes bytes = Movie40(false).Build();
    bytes.resize(4000);
    TempFile file(bytes);
    SetReadBufferSize(8 * 8192); /* below 90% of the claimed size: no preload */
    SetInputOpen(CountedOpen);
    Movie *m = OpenMovie(file.Path(), UseReadBufferSize | UseInputOpen | NoInitialFill);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->PreloadedData, nullptr);
    ASSERT_TRUE(WaitFor([&] { return std::atomic_ref<uint32_t>(m->Input.ReadError).load() != 0; }));
    // Below half full the worker normally reads several times in one pass, which is the state that
    // could turn into a busy loop after a failed read.
    ASSERT_LT(InputFillPercent(&m->Input), 50u);
    const uint32_t calls = g_idleCalls;
    const auto passNow = [&] { return std::atomic_ref<uint32_t>(m->ReadJobPass).load(); };
    const uint32_t pass = passNow();
    ASSERT_TRUE(WaitFor([&] { return passNow() - pass >= 2; }, 2000ms));
    const uint32_t passes = passNow() - pass;
    // A worker that kept retrying within a pass would far exceed this bound. The extra one covers
    // a call made around the moment the counters were first read.
    EXPECT_LE(g_idleCalls - calls, passes + 1) << "one idle read per pass at most";
    CloseMovie(m);
}

} // namespace
