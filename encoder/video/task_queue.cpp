/*
 * Three deques under one mutex feed both the workers and the threads waiting in HelpUntil. A push
 * signals work_ for idle workers, and finished_ when a waiter could take the task. Work and
 * HelpUntil both take tasks through Pop, run them with the mutex released, then retake it and
 * signal finished_ so waiters test their conditions again.
 */
#include "encoder/video/task_queue.h"

namespace velk {

TaskQueue::TaskQueue(uint32_t threads) {
    // Counts from 1 because a waiting caller is the remaining thread: 4 gives three workers, 1
    // gives none.
    for (uint32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

TaskQueue::~TaskQueue() {
    // Must come before stop_, since a stopping worker leaves queued tasks behind; the joins then
    // wait for tasks still running.
    HelpUntil([this] { return urgent_.empty() && forWorkers_.empty() && ordered_.empty(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread &t : workers_) t.join();
}

void TaskQueue::Push(std::function<void()> task, bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (urgent ? urgent_ : ordered_).push_back(std::move(task));
    }
    work_.notify_one();
    // A waiting caller helps too.
    finished_.notify_all();
}

void TaskQueue::Push(std::vector<std::function<void()>> &tasks, bool urgent) {
    if (tasks.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::function<void()> &task : tasks)
            (urgent ? urgent_ : ordered_).push_back(std::move(task));
    }
    if (tasks.size() == 1)
        work_.notify_one();
    else
        work_.notify_all();
    finished_.notify_all();
    tasks.clear();
}

void TaskQueue::PushForWorkers(std::vector<std::function<void()>> &tasks) {
    if (tasks.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::function<void()> &task : tasks) forWorkers_.push_back(std::move(task));
    }
    work_.notify_all();
    if (workers_.empty()) finished_.notify_all();
    tasks.clear();
}

bool TaskQueue::Pop(std::function<void()> *task, bool helper) {
    // A helper passes over forWorkers_ and takes from ordered_ instead, unless no worker exists to
    // run them.
    const bool own = !forWorkers_.empty() && (!helper || workers_.empty());
    std::deque<std::function<void()>> &from = !urgent_.empty() ? urgent_
                                              : own            ? forWorkers_
                                                               : ordered_;
    if (from.empty()) return false;
    *task = std::move(from.front());
    from.pop_front();
    return true;
}

void TaskQueue::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::function<void()> task;
        // Pop runs inside the predicate, so an empty task after the wait means stop_ was set.
        work_.wait(lock, [&] { return stop_ || Pop(&task, false); });
        if (!task) return;
        lock.unlock();
        task();
        // Destroys the captures while unlocked and before waiters are told the task finished.
        task = nullptr;
        lock.lock();
        finished_.notify_all();
    }
}

void TaskQueue::HelpUntil(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (done()) return;
        std::function<void()> task;
        if (Pop(&task, true)) {
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            finished_.notify_all();
            continue;
        }
        finished_.wait(lock);
    }
}

} // namespace velk
