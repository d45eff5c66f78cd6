#include "platform/working_paths.h"

#include <map>
#include <mutex>
#include <utility>

namespace meldo::platform {

namespace {

    struct Listed {
        std::mutex lock;
        std::uint64_t last_id = 0;
        std::map<std::uint64_t, std::pair<Folder, std::string>> paths;
    };

    Listed& listed()
    {
        // Never destroyed: threads may list and unlist while the process ends.
        static Listed* paths = new Listed;
        return *paths;
    }

} // namespace

WorkingPath::WorkingPath(Folder folder, std::string name)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
{
    if (m_name.empty())
        return;
    // Once the last sweep has begun the lock is never let go of: the process is ending.
    Listed& all = listed();
    std::lock_guard guard(all.lock);
    m_id = ++all.last_id;
    all.paths.emplace(m_id, std::pair(m_folder, m_name));
}

WorkingPath::WorkingPath(WorkingPath&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_name(std::exchange(other.m_name, {}))
    , m_id(std::exchange(other.m_id, 0))
{
}

WorkingPath& WorkingPath::operator=(WorkingPath&& other) noexcept
{
    if (this != &other) {
        unlist();
        m_folder = std::move(other.m_folder);
        m_name = std::exchange(other.m_name, {});
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

WorkingPath::~WorkingPath() { unlist(); }

void WorkingPath::unlist()
{
    if (m_id == 0)
        return;
    Listed& all = listed();
    std::lock_guard guard(all.lock);
    all.paths.erase(std::exchange(m_id, 0));
}

void remove_working_paths()
{
    Listed& all = listed();
    all.lock.lock(); // kept until the process ends
    for (const auto& [id, path] : all.paths)
        remove_own_tree(path.first, path.second);
}

} // namespace meldo::platform
