// Task queue: urgent tasks go first and the others in order; tasks pushed by
// tasks run too, each exactly once, on one thread or several; a waiting
// caller helps.
#include "encoder/video/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

TEST(TaskQueue, UrgentFirstThenInOrderOnOneThread) {
    velk::TaskQueue queue(1); // no workers: only the waiting caller runs tasks
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) queue.Push([&ran, i] { ran.push_back(i); });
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
                // Children are pushed as the root runs, some of them urgent.
                for (int c = 1; c <= Children; ++c)
                    queue.Push(
                        [&, r, c] {
                            runs[r * (Children + 1) + c].fetch_add(1);
                            left.fetch_sub(1);
                        },
                        c % 3 == 0);
                runs[r * (Children + 1)].fetch_add(1);
                left.fetch_sub(1);
            });
        queue.HelpUntil([&] { return left.load() == 0; });
        for (size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i;
    }
}
