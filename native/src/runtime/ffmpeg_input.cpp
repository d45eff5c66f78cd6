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

Result<platform::HeldFile> open_recording(
    const std::filesystem::path& path, std::string_view missing)
{
    constexpr std::string_view kUnreadable = "Не удалось прочитать файл";
    auto failure = platform::HeldFile::Failure::Other;
    auto opened = platform::HeldFile::open_to_read(path, &failure);
    if (!opened) {
        switch (failure) {
        case platform::HeldFile::Failure::Missing:
            return Error { std::string(missing) };
        case platform::HeldFile::Failure::Denied:
            // Else FFmpeg finds nothing it can read, and the user would hear of a format.
            return Error { "Нет доступа к файлу: " + platform::display_text(path) };
        default:
            return fail(kUnreadable, opened.error().message);
        }
    }
    if (opened->size() == 0)
        return fail(kUnreadable, "файл пуст");
    return opened;
}

std::optional<std::string> unreadable_recording_cause(
    std::string_view error_output, std::string_view input)
{
    const std::string gave_up = std::string(input) + ": Invalid data found when processing input";
    auto at = error_output.find(gave_up);
    if (at == std::string_view::npos)
        return std::nullopt;
    // A reader's own error line before it: "[matroska,webm @ 0x55..] [error] ...".
    std::string_view before = error_output.substr(0, at);
    for (auto tag = before.find(" @ 0x"); tag != std::string_view::npos;
         tag = before.find(" @ 0x", tag + 1)) {
        auto line_end = before.find('\n', tag);
        std::string_view rest = before.substr(tag, line_end - tag);
        if (rest.find("] [error] ") != std::string_view::npos
            || rest.find("] [fatal] ") != std::string_view::npos)
            return "файл повреждён или не дописан";
    }
    return std::nullopt;
}

} // namespace meldo
