#pragma once
// A pool of worker threads for blocking work that grows on demand: a task never waits for a
// thread while another task runs, however long that one takes (a ten-hour transcription holds
// one thread and nothing else). A thread left idle for `idle_limit` ends; the next task that
// finds no idle thread starts a new one.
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
    explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs the task on an idle thread, or on a new one when none is idle. Throws
    // std::system_error when a thread is needed and the system cannot start one; the task is
    // then not taken. A task must not throw.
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
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::list<std::function<void()>> m_queue;
    std::list<Worker> m_workers;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace meldo::commands
