#include "engine/job_table.h"

namespace meldo {

namespace {

    // The kill happens outside the table lock; the copied handle keeps the tool alive meanwhile.
    void kill_tool(const SharedTool& tool)
    {
        std::lock_guard guard(tool->lock);
        tool->process.kill();
    }

} // namespace

void JobTable::enter(std::string_view id)
{
    SharedTool replaced; // let go of after the table lock is released
    std::lock_guard guard(m_lock);
    JobEntry& entry = m_entries[std::string(id)];
    replaced = std::move(entry.child);
    entry = JobEntry {};
    entry.cancelled = m_closed;
}

void JobTable::request_cancel(std::string_view id)
{
    SharedTool tool;
    {
        std::lock_guard guard(m_lock);
        auto found = m_entries.find(std::string(id));
        if (found == m_entries.end())
            return;
        found->second.cancelled = true;
        tool = found->second.child;
    }
    if (tool)
        kill_tool(tool);
}

void JobTable::kill_all()
{
    std::vector<SharedTool> tools;
    {
        std::lock_guard guard(m_lock);
        for (auto& [id, entry] : m_entries) {
            entry.cancelled = true;
            if (entry.child)
                tools.push_back(entry.child);
        }
        tools.insert(tools.end(), m_loose.begin(), m_loose.end());
    }
    for (const auto& tool : tools)
        kill_tool(tool);
}

void JobTable::close()
{
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    kill_all();
}

bool JobTable::is_closed() const
{
    std::lock_guard guard(m_lock);
    return m_closed;
}

bool JobTable::add_loose(const SharedTool& tool)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_closed) {
            m_loose.push_back(tool);
            return true;
        }
    }
    kill_tool(tool);
    return false;
}

void JobTable::remove_loose(const SharedTool& tool)
{
    std::lock_guard guard(m_lock);
    std::erase(m_loose, tool);
}

bool JobTable::is_cancelled(std::string_view id) const
{
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(std::string(id));
    return found != m_entries.end() && found->second.cancelled;
}

bool JobTable::has_child(std::string_view id) const
{
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(std::string(id));
    return found != m_entries.end() && found->second.child != nullptr;
}

void JobTable::set_child(std::string_view id, SharedTool child)
{
    std::unique_lock guard(m_lock);
    auto found = m_entries.find(std::string(id));
    if (found != m_entries.end())
        std::swap(found->second.child, child);
    guard.unlock();
    // `child` now holds the handle stored before (or the unused one); it is let go of here.
}

void JobTable::remove(std::string_view id)
{
    SharedTool child;
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(std::string(id));
    if (found == m_entries.end())
        return;
    child = std::move(found->second.child);
    m_entries.erase(found);
}

JobTable& job_table()
{
    // Never destroyed: job threads may still use it while the program exits.
    static JobTable* table = new JobTable;
    return *table;
}

void enter_job(std::string_view id) { job_table().enter(id); }
void request_cancel(std::string_view id) { job_table().request_cancel(id); }
void kill_all_jobs() { job_table().kill_all(); }
void close_job_table() { job_table().close(); }
bool is_job_table_closed() { return job_table().is_closed(); }
bool is_cancelled(std::string_view id) { return job_table().is_cancelled(id); }
void set_job_child(std::string_view id, SharedTool child)
{
    job_table().set_child(id, std::move(child));
}
bool job_has_child(std::string_view id) { return job_table().has_child(id); }
void remove_job(std::string_view id) { job_table().remove(id); }

} // namespace meldo
