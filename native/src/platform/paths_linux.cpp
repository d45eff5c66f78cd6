#include "platform/paths.h"

#include "core/text.h"
#include "platform/system.h"

#include <system_error>

namespace meldo::platform {

namespace fs = std::filesystem;

fs::path config_base()
{
    if (auto appdata = env_text("APPDATA"))
        return *appdata;
    if (auto config = env_text("XDG_CONFIG_HOME"); config && !config->empty())
        return *config;
    if (auto home = env_text("HOME"); home && !home->empty())
        return fs::path(*home) / ".config";
    return ".";
}

fs::path cache_base()
{
    if (auto value = env_text("PUBLIC"))
        return *value;
    // A relative XDG_CACHE_HOME is invalid by the base-directory rules and is ignored.
    if (auto xdg = env_text("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute())
        return *xdg;
    if (auto home = env_text("HOME"); home && !home->empty())
        return fs::path(*home) / ".cache";
    return "/tmp";
}

fs::path program_file(const fs::path& folder, std::string_view name) { return folder / name; }

std::string display_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

std::string path_bytes(const fs::path& path) { return path.native(); }

bool path_exists(const fs::path& path)
{
    // status() sets the code exactly when stat() fails.
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

} // namespace meldo::platform
