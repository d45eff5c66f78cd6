// The worker pool: every task gets a thread at once up to the ceiling, later ones wait their
// turn in order, idle threads end, nothing is dropped.

#include "commands/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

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

TEST(TaskPool, beyond_the_ceiling_tasks_wait_for_a_free_thread)
{
    // Four tasks hold the four threads until released; the next eight wait in the queue, with
    // no fifth thread started for them.
    constexpr std::size_t kCeiling = 4;
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int holding = 0;
    std::vector<int> order;
    {
        TaskPool pool(std::chrono::seconds(10), kCeiling);
        for (int i = 0; i < int(kCeiling); ++i) {
            pool.submit([&] {
                std::unique_lock guard(lock);
                ++holding;
                changed.notify_all();
                changed.wait(guard, [&] { return release; });
            });
        }
        for (int i = 0; i < 8; ++i) {
            pool.submit([&, i] {
                std::lock_guard guard(lock);
                order.push_back(i);
            });
        }
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return holding == int(kCeiling); }));
            EXPECT_TRUE(order.empty());
            EXPECT_EQ(pool.thread_count(), kCeiling);
            release = true;
        }
        changed.notify_all();
    }
    // Four threads take the queue from its front, so two of them may record their tasks in
    // either order; what counts is that every waiting task ran (the order: the test below).
    ASSERT_EQ(order.size(), 8u);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

TEST(TaskPool, with_one_thread_tasks_run_in_the_order_they_came)
{
    std::vector<int> order;
    {
        TaskPool pool(std::chrono::seconds(10), 1);
        for (int i = 0; i < 20; ++i)
            pool.submit([&, i] { order.push_back(i); });
        EXPECT_LE(pool.thread_count(), 1u);
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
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
