#include "platform/system.h"

#include "core/text.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <system_error>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace meldo::platform {

std::string os_cause(int error_number)
{
    return std::string(strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> executable_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty())
        return std::nullopt;
    return path;
}

void use_user_locale_for_messages()
{
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

std::uint64_t processor_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<std::uint64_t>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint64_t>(online) : 0;
}

void end_process_after(std::chrono::milliseconds limit, int exit_code)
{
    try {
        std::thread([limit, exit_code] {
            std::this_thread::sleep_for(limit);
            std::_Exit(exit_code);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to keep the time: the process ends when its work does.
    }
}

void release_free_memory() { malloc_trim(0); }

} // namespace meldo::platform
