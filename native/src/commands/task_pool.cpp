#include "commands/task_pool.h"

namespace meldo::commands {

TaskPool::TaskPool(std::chrono::milliseconds idle_limit)
    : m_idle_limit(idle_limit)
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
        // each queued task is matched with one idle thread or gets a new one.
        if (m_queue.size() > m_idle) {
            try {
                auto self = m_workers.emplace(m_workers.end());
                try {
                    self->thread = std::thread(&TaskPool::work, this, self);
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
    std::size_t alive = 0;
    for (const auto& worker : m_workers)
        alive += worker.ended ? 0 : 1;
    return alive;
}

void TaskPool::work(std::list<Worker>::iterator self)
{
    std::unique_lock guard(m_lock);
    for (;;) {
        if (!m_queue.empty()) {
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            guard.unlock();
            task();
            task = nullptr; // what the task held goes before the thread waits again
            guard.lock();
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
    self->ended = true;
}

} // namespace meldo::commands
