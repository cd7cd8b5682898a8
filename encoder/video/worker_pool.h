/* Worker pool for the encoder's per-frame work: a fixed set of threads,
 * created once, that run the numbered tasks of one Run call together with
 * the calling thread. Tasks are taken in increasing order, so a task may
 * wait for an earlier one (it has been taken, and finishes without waiting
 * for a later one). Run is called by one thread at a time; it returns when
 * every task has finished. Nothing fails once the threads exist. */
#ifndef VELK_ENCODER_VIDEO_WORKER_POOL_H
#define VELK_ENCODER_VIDEO_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {

class WorkerPool {
  public:
    // threads: how many run tasks at once, the caller included (at least 1).
    explicit WorkerPool(uint32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    uint32_t Threads() const { return uint32_t(helpers_.size()) + 1; }

    // Runs task(i) for every i below count.
    void Run(uint32_t count, const std::function<void(uint32_t)> &task);

  private:
    void Help();
    void Take();

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    size_t done_ = 0; // helpers through the current generation
    const std::function<void(uint32_t)> *task_ = nullptr;
    uint32_t count_ = 0;
    std::atomic<uint32_t> next_{0};
};

} // namespace velk

#endif
