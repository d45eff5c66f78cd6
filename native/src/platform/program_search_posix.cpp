#include "platform/process.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

std::optional<std::filesystem::path> find_program(std::string_view name)
{
    const char* value = std::getenv("PATH");
    if (!value || name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string_view list = value;
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        std::string_view folder = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (folder.empty() || folder.front() != '/')
            continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        struct stat info { };
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace meldo::platform
