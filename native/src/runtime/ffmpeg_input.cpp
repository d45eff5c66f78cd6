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

std::string sound_folded_to_mono()
{
    // "pan=mono|c0<c0+c1+...+c63": '<' shares the one channel among the channels the sound
    // has, whatever their number; those it lacks are left out.
    constexpr int kMostChannels = 64;
    std::string filter = "pan=mono|c0<c0";
    for (int channel = 1; channel < kMostChannels; ++channel)
        filter += "+c" + std::to_string(channel);
    return filter;
}

Result<void> check_input_readable(const std::filesystem::path& path)
{
    // Else FFmpeg finds nothing it can read, and the user would hear of a format.
    if (platform::read_access_denied(path))
        return Error { "Нет доступа к файлу: " + platform::display_text(path) };
    return {};
}

} // namespace meldo
