// The worker pool: every task gets a thread at once, idle threads end, nothing is dropped.

#include "commands/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace meldo::commands;
using namespace std::chrono_literals;

TEST(TaskPool, tasks_that_wait_for_one_another_all_run_at_once)
{
    // Each task waits until all have started: with a pool of fixed size this never ends.
    constexpr int kTasks = 40;
    std::mutex lock;
    std::condition_variable all_started;
    int started = 0;
    std::atomic<int> met { 0 };
    {
        TaskPool pool;
        for (int i = 0; i < kTasks; ++i) {
            pool.submit([&] {
                std::unique_lock guard(lock);
                ++started;
                all_started.notify_all();
                if (all_started.wait_for(guard, 10s, [&] { return started == kTasks; }))
                    ++met;
            });
        }
    }
    EXPECT_EQ(met, kTasks);
}

TEST(TaskPool, idle_threads_end_and_new_ones_start_when_needed)
{
    TaskPool pool(20ms);
    std::atomic<int> runs { 0 };
    pool.submit([&] { ++runs; });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.thread_count(), 0u);

    pool.submit([&] { ++runs; });
    pool.submit([&] { ++runs; });
    while (runs != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(runs, 3);
}

TEST(TaskPool, ending_the_pool_finishes_every_task)
{
    std::atomic<int> done { 0 };
    {
        TaskPool pool;
        for (int i = 0; i < 10; ++i) {
            pool.submit([&] {
                std::this_thread::sleep_for(20ms);
                ++done;
            });
        }
    }
    EXPECT_EQ(done, 10);
}
