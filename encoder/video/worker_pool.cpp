#include "encoder/video/worker_pool.h"

namespace velk {

WorkerPool::WorkerPool(uint32_t threads) {
    for (uint32_t i = 1; i < threads; ++i) helpers_.emplace_back([this] { Help(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : helpers_) t.join();
}

void WorkerPool::Take() {
    for (uint32_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) (*task_)(i);
}

void WorkerPool::Help() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        lock.unlock();
        Take();
        lock.lock();
        // Every helper reports every generation, so none is still looking
        // at this one's tasks when the next begins.
        if (++done_ == helpers_.size()) idle_.notify_all();
    }
}

void WorkerPool::Run(uint32_t count, const std::function<void(uint32_t)> &task) {
    if (helpers_.empty() || count <= 1) {
        for (uint32_t i = 0; i < count; ++i) task(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        done_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    Take();
    // Every task has been taken; wait for the helpers still running one.
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return done_ == helpers_.size(); });
    task_ = nullptr;
}

} // namespace velk
