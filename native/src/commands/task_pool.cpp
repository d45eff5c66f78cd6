#include "commands/task_pool.h"

#include "platform/system.h"

#include <algorithm>

namespace meldo::commands {

TaskPool::TaskPool(std::chrono::milliseconds idle_limit, std::size_t max_threads)
    : m_idle_limit(idle_limit)
    , m_max_threads(std::max<std::size_t>(max_threads, 1))
{
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    // No task can be submitted any more, so the list no longer changes but by its own threads
    // marking themselves ended.
    for (auto& worker : m_workers)
        worker.thread.join();
}

void TaskPool::submit(std::function<void()> task)
{
    std::list<Worker> ended;
    {
        std::unique_lock guard(m_lock);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            auto next = std::next(it);
            if (it->ended)
                ended.splice(ended.end(), m_workers, it);
            it = next;
        }
        m_queue.push_back(std::move(task));
        // Idle threads that were woken but have not yet taken a task still count as idle, so
        // each queued task is matched with one idle thread or gets a new one; at the ceiling it
        // waits in the queue for the first thread that is done.
        if (m_queue.size() > m_idle && m_alive < m_max_threads) {
            try {
                auto self = m_workers.emplace(m_workers.end());
                try {
                    self->thread = std::thread(&TaskPool::work, this, self);
                    ++m_alive;
                } catch (...) {
                    m_workers.erase(self);
                    throw;
                }
            } catch (...) {
                m_queue.pop_back();
                guard.unlock();
                for (auto& worker : ended)
                    worker.thread.join();
                throw;
            }
        } else {
            m_wake.notify_one();
        }
    }
    // Threads that ended on their idle limit have left their loop; joining them is quick.
    for (auto& worker : ended)
        worker.thread.join();
}

std::size_t TaskPool::thread_count() const
{
    std::lock_guard guard(m_lock);
    return m_alive;
}

void TaskPool::work(std::list<Worker>::iterator self)
{
    std::unique_lock guard(m_lock);
    for (;;) {
        if (!m_queue.empty()) {
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_busy;
            guard.unlock();
            task();
            task = nullptr; // what the task held goes before the thread waits again
            guard.lock();
            if (--m_busy == 0 && m_queue.empty()) {
                // A burst of tasks can leave hundreds of megabytes free but still mapped.
                guard.unlock();
                platform::release_free_memory();
                guard.lock();
            }
            continue;
        }
        if (m_stopping)
            break;
        ++m_idle;
        bool woken
            = m_wake.wait_for(guard, m_idle_limit, [&] { return !m_queue.empty() || m_stopping; });
        --m_idle;
        if (!woken)
            break;
    }
    --m_alive;
    self->ended = true;
}

} // namespace meldo::commands
