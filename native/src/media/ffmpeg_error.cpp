#include "media/ffmpeg_error.h"

#include "core/text.h"

#include <algorithm>
#include <optional>

namespace meldo {

namespace {

    // The lines FFmpeg closes a failed run with, after the line that gives the cause, from 5.x
    // to 7.x: "Could not write header for output file #0 (incorrect codec parameters ?): Invalid
    // argument" follows "Could not find tag for codec pcm_s16le in stream #1, ...".
    constexpr std::string_view kSummaries[] = {
        "Conversion failed!",
        "Error initializing output stream",
        "Could not write header",
        "Error while opening encoder",
        "Error opening output file",
        "Error opening output files",
        "Error while filtering",
        "Error reinitializing filters",
        "Nothing was written into output file",
        "Exiting normally",
    };

    // "[mp4 @ 0x55d0c1a3b2c0] Could not find tag" loses its tag; other text stays as it is.
    std::string_view without_context_tag(std::string_view line)
    {
        while (line.starts_with('[')) {
            auto close = line.find("] ");
            if (close == std::string_view::npos
                || line.substr(0, close).find(" @ 0x") == std::string_view::npos)
                break;
            line.remove_prefix(close + 2);
        }
        return line;
    }

    bool is_blank(std::string_view line)
    {
        return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
    }

    bool is_summary(std::string_view line)
    {
        return std::ranges::any_of(
            kSummaries, [&](std::string_view summary) { return line.starts_with(summary); });
    }

} // namespace

std::string last_error_line(std::string_view error_output)
{
    std::string text = decode_utf8_lossy(error_output);
    std::string_view rest = text;
    std::optional<std::string_view> last_summary;
    while (!rest.empty()) {
        if (rest.ends_with('\n'))
            rest.remove_suffix(1);
        auto newline = rest.rfind('\n');
        std::string_view line = rest.substr(newline == std::string_view::npos ? 0 : newline + 1);
        rest.remove_suffix(line.size());
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = without_context_tag(line);
        if (is_blank(line))
            continue;
        if (!is_summary(line))
            return std::string(line);
        if (!last_summary)
            last_summary = line;
    }
    return last_summary ? std::string(*last_summary) : "неизвестная ошибка";
}

} // namespace meldo
