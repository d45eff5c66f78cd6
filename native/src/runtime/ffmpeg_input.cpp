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

Result<void> check_input_readable(const std::filesystem::path& path)
{
    // Else FFmpeg finds nothing it can read, and the user would hear of a format.
    if (platform::read_access_denied(path))
        return Error { "Нет доступа к файлу: " + platform::display_text(path) };
    return {};
}

} // namespace meldo
