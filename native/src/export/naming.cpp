#include "export/naming.h"

#include "core/format.h"
#include "core/text.h"
#include "platform/files.h"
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

std::string fitted_stem(std::string stem)
{
    // The longest tail of any output name: " — " (5 bytes) and the timed text's label.
    constexpr std::string_view kLongestTail = " — расшифровка с таймкодами.txt";
    constexpr std::string_view kEllipsis = "…";
    if (stem.size() + kLongestTail.size() <= platform::kMaxNameBytes)
        return stem;
    std::size_t keep = platform::kMaxNameBytes - kLongestTail.size() - kEllipsis.size();
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    stem.resize(keep);
    stem += kEllipsis;
    return stem;
}

fs::path output_path(std::string_view source_path, std::string_view label,
    std::string_view extension, const Settings& settings)
{
    std::string name = output_file_name(fitted_stem(source_stem(source_path)), label, extension);

    if (settings.save_mode == "folder") {
        auto dir = trim(settings.save_dir);
        std::error_code ec;
        if (!dir.empty() && fs::is_directory(fs::path(dir), ec))
            return fs::path(dir) / name;
    }
    return fs::path(source_path).replace_filename(name);
}

} // namespace meldo
