#pragma once
// A pool of worker threads for blocking work that grows on demand up to a ceiling: while fewer
// than `max_threads` tasks run, a task never waits for a thread, however long the others take
// (a ten-hour transcription holds one thread and nothing else). Beyond the ceiling, tasks wait
// their turn in the order they were submitted. A thread left idle for `idle_limit` ends; the
// next task that finds no idle thread starts a new one. Each time the last running task ends,
// the memory freed meanwhile goes back to the system as far as the allocator allows.
//
// Threads: submit() may be called from any thread, also from a task. The destructor lets every
// queued and running task finish and joins every thread; the owner makes long work end first
// (for transcriptions: kill the jobs).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace meldo::commands {

class TaskPool {
public:
    static constexpr std::size_t kMaxThreads = 64;

    explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(10),
        std::size_t max_threads = kMaxThreads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs the task on an idle thread, on a new one when none is idle and the ceiling allows,
    // else as soon as a thread is free. Throws std::system_error when a thread is needed and
    // the system cannot start one; the task is then not taken. A task must not throw.
    void submit(std::function<void()> task);

    // Threads alive now, busy or idle.
    std::size_t thread_count() const;

private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    void work(std::list<Worker>::iterator self);

    std::chrono::milliseconds m_idle_limit;
    std::size_t m_max_threads;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::list<std::function<void()>> m_queue;
    std::list<Worker> m_workers;
    std::size_t m_alive = 0;
    std::size_t m_idle = 0;
    std::size_t m_busy = 0;
    bool m_stopping = false;
};

} // namespace meldo::commands
