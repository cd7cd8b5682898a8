/* Task queue for the encoder's frame work: a fixed set of worker threads,
 * created once, that take tasks as they are pushed, urgent ones first, the
 * others in the order pushed. A thread that waits for a condition helps
 * with the tasks meanwhile, so one thread alone (no workers) still runs
 * everything. Tasks must not wait for one another; one that makes others
 * possible pushes them. Push and HelpUntil may be called from any thread,
 * tasks included. Nothing fails once the threads exist. */
#ifndef VELK_ENCODER_VIDEO_TASK_QUEUE_H
#define VELK_ENCODER_VIDEO_TASK_QUEUE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {

class TaskQueue {
  public:
    // threads: how many run tasks at once, a waiting caller included (at least 1).
    explicit TaskQueue(uint32_t threads);
    ~TaskQueue(); // after the tasks still queued have run
    TaskQueue(const TaskQueue &) = delete;
    TaskQueue &operator=(const TaskQueue &) = delete;

    void Push(std::function<void()> task, bool urgent = false);
    // Several at once, in order, taking the lock and waking the threads once.
    void Push(std::vector<std::function<void()>> &tasks, bool urgent = false);
    // Urgent tasks for the worker threads only, unless there are none: a
    // caller waiting for something else does not take them (and return late).
    void PushForWorkers(std::vector<std::function<void()>> &tasks);
    // Runs queued tasks on this thread until done() holds. done() is tested
    // under the queue's lock, after each task anywhere finishes.
    void HelpUntil(const std::function<bool()> &done);

  private:
    bool Pop(std::function<void()> *task, bool helper); // under the lock
    void Work();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<std::function<void()>> urgent_, forWorkers_, ordered_;
    bool stop_ = false;
};

} // namespace velk

#endif
