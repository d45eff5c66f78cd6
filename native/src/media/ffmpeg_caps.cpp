#include "media/ffmpeg_caps.h"

#include "engine/tool_runner.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace meldo {

namespace {

    // Reading a graph through "-/option FILE" arrived with FFmpeg 7.
    constexpr int kFirstMajorWithFileOptions = 7;

    // The major number of "ffmpeg version 5.1.9-0+deb12u1" or "ffmpeg version n7.1"; nothing for
    // development builds ("ffmpeg version N-118315-g4f3c9f2f03"), which are current.
    std::optional<int> major_version(std::string_view version_text)
    {
        constexpr std::string_view marker = "ffmpeg version ";
        auto at = version_text.find(marker);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string_view rest = version_text.substr(at + marker.size());
        if (rest.size() > 1 && rest[0] == 'n' && rest[1] >= '0' && rest[1] <= '9')
            rest.remove_prefix(1);
        int major = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), major);
        if (error != std::errc() || end == rest.data())
            return std::nullopt;
        return major;
    }

    std::set<std::string> encoder_names(std::string_view encoders_text)
    {
        std::set<std::string> names;
        std::istringstream lines { std::string(encoders_text) };
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string flags, name;
            // Only listing lines have a six-character flag column such as "V....D"; the legend
            // above it (" V..... = Video") has "=" where the name would be.
            if (words >> flags >> name && flags.size() == 6 && name != "=")
                names.insert(name);
        }
        return names;
    }

} // namespace

FfmpegCaps caps_from_answers(std::string_view version_text, std::string_view encoders_text)
{
    FfmpegCaps caps;
    auto major = major_version(version_text);
    if (major && *major < kFirstMajorWithFileOptions)
        caps.filter_script_option = "-filter_complex_script";

    auto names = encoder_names(encoders_text);
    if (!names.empty() && !names.contains("libopenh264") && names.contains("libx264"))
        caps.h264_encoder = "libx264";
    return caps;
}

std::vector<std::string> h264_output_args(const FfmpegCaps& caps)
{
    return { "-c:v", caps.h264_encoder, "-pix_fmt", "yuv420p", "-b:v", "2500k" };
}

bool h264_encodes_size(
    const std::filesystem::path& ffmpeg, const FfmpegCaps& caps, const PictureSize& size)
{
    // The size as kEvenPictureSize makes it, which FFmpeg's colour source keeps.
    auto even = [](int side) { return std::to_string(side + side % 2); };
    std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "color=size=" + even(size.width) + "x" + even(size.height) + ":duration=0.04", "-frames:v",
        "1" };
    std::ranges::copy(h264_output_args(caps), std::back_inserter(args));
    args.insert(args.end(), { "-f", "null", "-" });
    auto run = run_tool_to_end(ffmpeg, args);
    return run && run->exit_code == 0;
}

Result<FfmpegCaps> ffmpeg_caps(const std::filesystem::path& ffmpeg)
{
    static std::mutex lock;
    static std::map<std::filesystem::path, FfmpegCaps> known;
    {
        std::lock_guard guard(lock);
        if (auto found = known.find(ffmpeg); found != known.end())
            return found->second;
    }

    // Asked outside the lock: two first callers may both ask, and both get the same answer.
    // Listed in the job table, so the window's close ends them too; an answer cut short by a
    // kill is not kept.
    auto ask = [&](std::string_view what) -> Result<std::optional<std::string>> {
        auto run = run_tool_to_end(ffmpeg, { "-hide_banner", std::string(what) });
        if (run && run->signal)
            return fail(
                "Не удалось узнать возможности FFmpeg", stopped_by_signal("FFmpeg", run->signal));
        if (!run || run->exit_code != 0)
            return std::optional<std::string>();
        return std::optional(std::move(run->out));
    };
    auto version = TRY(ask("-version"));
    if (!version)
        return FfmpegCaps {};
    auto encoders = TRY(ask("-encoders"));
    if (!encoders)
        return FfmpegCaps {};
    FfmpegCaps caps = caps_from_answers(*version, *encoders);

    std::lock_guard guard(lock);
    known.emplace(ffmpeg, caps);
    return caps;
}

} // namespace meldo
