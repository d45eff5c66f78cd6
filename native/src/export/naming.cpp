#include "export/naming.h"

#include "core/format.h"
#include "core/text.h"
#include "platform/paths.h"

#include <system_error>

namespace meldo {

namespace fs = std::filesystem;

namespace {

// The last component, or nothing when the path ends without one.
std::optional<fs::path> file_name(std::string_view source_path)
{
    fs::path name = fs::path(source_path).filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

} // namespace

std::optional<std::string> source_file_name(std::string_view source_path)
{
    auto name = file_name(source_path);
    if (!name)
        return std::nullopt;
    return platform::display_text(*name);
}

std::string source_stem(std::string_view source_path)
{
    auto name = file_name(source_path);
    if (!name)
        return "запись";
    return platform::display_text(name->stem());
}

fs::path output_path(std::string_view source_path, std::string_view label,
                     std::string_view extension, const Settings& settings)
{
    std::string name = output_file_name(source_stem(source_path), label, extension);

    if (settings.save_mode == "folder") {
        auto dir = trim(settings.save_dir);
        std::error_code ec;
        if (!dir.empty() && fs::is_directory(fs::path(dir), ec))
            return fs::path(dir) / name;
    }
    return fs::path(source_path).replace_filename(name);
}

} // namespace meldo
