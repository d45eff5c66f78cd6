#include "runtime/ffmpeg_input.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace meldo {

std::string ffmpeg_input(std::string_view path)
{
    std::string_view first = path.substr(0, path.find('/'));
    if (first.find(':') == std::string_view::npos && path != "-")
        return std::string(path);
    return "./" + std::string(path);
}

Result<void> check_input_readable(const std::filesystem::path& path)
{
    // Else FFmpeg finds nothing it can read, and the user would hear of a format.
    if (platform::read_access_denied(path))
        return Error { "Нет доступа к файлу: " + platform::display_text(path) };
    return {};
}

} // namespace meldo
