#include "runtime/ffmpeg_input.h"

#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <charconv>
#include <map>
#include <optional>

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

namespace {

    // The stream number at the start of `text` ("3[0x2](eng): …"), if any.
    std::optional<int> stream_number(std::string_view text)
    {
        int number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end == text.data())
            return std::nullopt;
        return number;
    }

} // namespace

bool sound_layout_guessed(std::string_view ffmpeg_output)
{
    constexpr std::string_view kGuessed = "Guessed Channel Layout";
    std::optional<int> first_sound;
    std::map<int, std::string_view> guessed;
    while (!ffmpeg_output.empty()) {
        auto newline = ffmpeg_output.find('\n');
        std::string_view line = ffmpeg_output.substr(0, newline);
        ffmpeg_output.remove_prefix(
            newline == std::string_view::npos ? ffmpeg_output.size() : newline + 1);
        if (auto at = line.find(kGuessed); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + kGuessed.size());
            std::optional<int> stream;
            if (auto old_form = rest.find("Input Stream #0."); old_form != std::string_view::npos)
                stream = stream_number(rest.substr(old_form + 16));
            else if (auto prefix = line.find("aist#0:"); prefix < at)
                stream = stream_number(line.substr(prefix + 7));
            auto colon = rest.rfind(": ");
            if (stream && colon != std::string_view::npos)
                guessed[*stream] = trim(rest.substr(colon + 2));
        } else if (auto at = line.find("Stream #0:"); at != std::string_view::npos && !first_sound
                   && line.find(": Audio: ") != std::string_view::npos) {
            first_sound = stream_number(line.substr(at + 10));
        }
    }
    if (!first_sound)
        return false;
    auto layout = guessed.find(*first_sound);
    return layout != guessed.end() && layout->second != "mono" && layout->second != "stereo";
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
