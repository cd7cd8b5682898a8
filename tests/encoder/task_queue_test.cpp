// Task queue: urgent tasks go first and the others in order; tasks pushed by
// tasks, alone or in batches, run too, each exactly once, on one thread or
// several; a waiting caller helps.
#include "encoder/video/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

TEST(TaskQueue, UrgentFirstThenInOrderOnOneThread) {
    velk::TaskQueue queue(1); // no workers: only the waiting caller runs tasks
    std::vector<int> ran;
    std::vector<std::function<void()>> batch;
    for (int i = 0; i < 3; ++i) batch.push_back([&ran, i] { ran.push_back(i); });
    queue.Push(batch);
    EXPECT_TRUE(batch.empty());
    queue.Push(
        [&] {
            ran.push_back(10);
            queue.Push([&ran] { ran.push_back(11); }, true); // ahead of 1 and 2
        },
        true);
    queue.HelpUntil([&] { return ran.size() == 5; });
    EXPECT_EQ(ran, (std::vector<int>{10, 11, 0, 1, 2}));
}

TEST(TaskQueue, TasksPushedByTasksRunOnceOnAnyThreadCount) {
    for (uint32_t threads : {1u, 2u, 8u}) {
        velk::TaskQueue queue(threads);
        constexpr int Roots = 50, Children = 20;
        std::vector<std::atomic<int>> runs(Roots * (Children + 1));
        std::atomic<int> left{Roots * (Children + 1)};
        for (int r = 0; r < Roots; ++r)
            queue.Push([&, r] {
                // Children are pushed as the root runs, some of them urgent,
                // one by one or (odd roots) in two batches.
                std::vector<std::function<void()>> batches[2];
                for (int c = 1; c <= Children; ++c) {
                    auto child = [&, r, c] {
                        runs[r * (Children + 1) + c].fetch_add(1);
                        left.fetch_sub(1);
                    };
                    if (r % 2)
                        batches[c % 3 == 0].push_back(child);
                    else
                        queue.Push(child, c % 3 == 0);
                }
                queue.Push(batches[0]);
                queue.Push(batches[1], true);
                runs[r * (Children + 1)].fetch_add(1);
                left.fetch_sub(1);
            });
        queue.HelpUntil([&] { return left.load() == 0; });
        for (size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i;
    }
}

TEST(TaskQueue, TasksForWorkersSkipTheWaitingCallerUnlessItIsAlone) {
    for (uint32_t threads : {1u, 4u}) {
        velk::TaskQueue queue(threads);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> left{20}, onCaller{0};
        std::vector<std::function<void()>> tasks;
        for (int i = 0; i < 20; ++i)
            tasks.push_back([&] {
                onCaller += std::this_thread::get_id() == caller;
                left.fetch_sub(1);
            });
        queue.PushForWorkers(tasks);
        EXPECT_TRUE(tasks.empty());
        queue.HelpUntil([&] { return left.load() == 0; });
        EXPECT_EQ(onCaller.load(), threads == 1 ? 20 : 0) << threads << " threads";
    }
}
