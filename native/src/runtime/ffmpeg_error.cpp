#include "runtime/ffmpeg_error.h"

#include "core/text.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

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

    // The system errors FFmpeg meets when it cannot write, in the C library's words, which FFmpeg
    // prints whatever the user's language. The first three only a write meets, so a line that
    // ends in one of them tells of the output whatever else it says.
    struct SystemError {
        std::string_view text;
        int number;
    };
    constexpr SystemError kWriteErrors[] = {
        { "No space left on device", ENOSPC },
        { "Disk quota exceeded", EDQUOT },
        { "File too large", EFBIG },
        { "Input/output error", EIO },
        { "Read-only file system", EROFS },
    };
    constexpr std::size_t kOnlyWriteErrors = 3;

    // The steps of writing the output, from 5.x to 7.x: "Error writing trailer of <file>: <cause>",
    // "[out#0/mp3 @ 0x55d0c1a3b2c0] Error writing trailer: <cause>".
    constexpr std::string_view kWriteSteps[] = {
        "Error writing trailer",
        "Error closing file",
        "av_interleaved_write_frame()",
        "Error submitting a packet to the muxer",
        "Error muxing a packet",
    };

    // A step that fails for many reasons, a write among them: "Could not write header for output
    // file #0 (incorrect codec parameters ?): Input/output error" (an MP4's first write). Only the
    // system's write errors count there; any other cause is the codec's, told by the line before.
    constexpr std::string_view kHeaderStep = "Could not write header";

    // "[error] ", "[info] ": the level FFmpeg logged a line at, when it was asked to tell it.
    enum class Level { Untagged, Error, Other };
    Level take_level_tag(std::string_view& line)
    {
        constexpr std::string_view kErrorLevels[] = { "[panic] ", "[fatal] ", "[error] " };
        constexpr std::string_view kOtherLevels[]
            = { "[warning] ", "[info] ", "[verbose] ", "[debug] ", "[trace] " };
        for (std::string_view tag : kErrorLevels) {
            if (line.starts_with(tag)) {
                line.remove_prefix(tag.size());
                return Level::Error;
            }
        }
        for (std::string_view tag : kOtherLevels) {
            if (line.starts_with(tag)) {
                line.remove_prefix(tag.size());
                return Level::Other;
            }
        }
        return Level::Untagged;
    }

    // The lines of the decoded output, each without its line end, its context tag and its level
    // tag; with Levels::Error only those logged at an error level.
    enum class Levels { All, Error };
    std::vector<std::string_view> error_lines(std::string_view text, Levels levels = Levels::Error)
    {
        std::vector<std::string_view> lines;
        // Output without tags (a run that did not ask for them) counts whole.
        Level level = Level::Error;
        while (!text.empty()) {
            auto newline = text.find('\n');
            std::string_view line = text.substr(0, newline);
            text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            line = without_context_tag(line);
            if (Level tagged = take_level_tag(line); tagged != Level::Untagged)
                level = tagged;
            if (levels == Levels::All || level == Level::Error)
                lines.push_back(line);
        }
        return lines;
    }

} // namespace

std::optional<int> ffmpeg_caught_signal(std::string_view error_output)
{
    // "Exiting normally, received signal 15."
    constexpr std::string_view marker = "Exiting normally, received signal ";
    std::string text = decode_utf8_lossy(error_output);
    for (std::string_view line : error_lines(text, Levels::All)) {
        if (!line.starts_with(marker))
            continue;
        line.remove_prefix(marker.size());
        int signal = 0;
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), signal);
        // The whole line, so that a file named so is not taken for it.
        if (error == std::errc() && signal > 0
            && std::string_view(end, line.data() + line.size()) == ".")
            return signal;
    }
    return std::nullopt;
}

std::string last_error_line(std::string_view error_output)
{
    std::string text = decode_utf8_lossy(error_output);
    std::vector<std::string_view> lines = error_lines(text);
    std::optional<std::string_view> last_summary;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (is_blank(*line))
            continue;
        if (!is_summary(*line))
            return std::string(*line);
        if (!last_summary)
            last_summary = *line;
    }
    return last_summary ? std::string(*last_summary) : "неизвестная ошибка";
}

std::optional<std::string> ffmpeg_write_failure(std::string_view error_output)
{
    std::string text = decode_utf8_lossy(error_output);
    for (std::string_view line : error_lines(text)) {
        auto colon = line.rfind(": ");
        std::string_view cause = colon == std::string_view::npos ? line : line.substr(colon + 2);
        const SystemError* known = std::ranges::find(kWriteErrors, cause, &SystemError::text);
        bool is_known = known != std::end(kWriteErrors);
        bool write_step = std::ranges::any_of(
            kWriteSteps, [&](std::string_view step) { return line.starts_with(step); });
        if (is_known
            && (write_step || line.starts_with(kHeaderStep)
                || known < kWriteErrors + kOnlyWriteErrors))
            return platform::os_cause(known->number);
        if (write_step)
            return std::string(cause);
    }
    return std::nullopt;
}

} // namespace meldo
