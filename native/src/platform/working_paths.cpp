#include "platform/working_paths.h"

#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace meldo::platform {

namespace {

    struct Listed {
        std::mutex lock;
        // A path may be listed twice at once (a folder and a file of the same name never are,
        // but two holders of one path can be): counted.
        std::unordered_map<std::string, int> paths;
    };

    Listed& listed()
    {
        // Never destroyed: threads may list and unlist while the process ends.
        static Listed* paths = new Listed;
        return *paths;
    }

} // namespace

WorkingPath::WorkingPath(std::filesystem::path path)
    : m_path(std::move(path))
{
    if (m_path.empty())
        return;
    // Once the last sweep has begun the lock is never let go of: the process is ending.
    Listed& all = listed();
    std::lock_guard guard(all.lock);
    ++all.paths[m_path.native()];
}

WorkingPath::WorkingPath(WorkingPath&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

WorkingPath& WorkingPath::operator=(WorkingPath&& other) noexcept
{
    if (this != &other) {
        WorkingPath old(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

WorkingPath::~WorkingPath()
{
    if (m_path.empty())
        return;
    Listed& all = listed();
    std::lock_guard guard(all.lock);
    auto found = all.paths.find(m_path.native());
    if (found != all.paths.end() && --found->second == 0)
        all.paths.erase(found);
}

void remove_working_paths()
{
    Listed& all = listed();
    all.lock.lock(); // kept until the process ends
    for (const auto& [path, count] : all.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

} // namespace meldo::platform
