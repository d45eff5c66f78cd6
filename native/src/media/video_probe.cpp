#include "media/video_probe.h"

#include "core/text.h"
#include "engine/tool_runner.h"
#include "platform/paths.h"

#include <algorithm>
#include <charconv>

namespace meldo {

namespace {

    std::string_view without_leading_blanks(std::string_view line)
    {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        return line;
    }

    // "00:01:02.35, start: 0.000000, bitrate: 128 kb/s"; nothing for "N/A".
    std::optional<double> clock_seconds(std::string_view text)
    {
        double parts[3] = {};
        const char* at = text.data();
        const char* end = text.data() + text.size();
        for (int i = 0; i < 3; ++i) {
            auto [next, error] = std::from_chars(at, end, parts[i]);
            if (error != std::errc() || (i < 2 && (next == end || *next != ':')))
                return std::nullopt;
            at = next + 1;
        }
        return parts[0] * 3600 + parts[1] * 60 + parts[2];
    }

    // "Video: mpeg2video (Main), yuv420p(tv, top first), 720x576": FFmpeg names the field order
    // of an interlaced picture, and "progressive" or nothing for any other.
    bool is_interlaced(std::string_view stream)
    {
        constexpr std::string_view kOrders[] = { "top first", "bottom first", "coded first" };
        return std::ranges::any_of(
            kOrders, [&](std::string_view order) { return stream.find(order) != stream.npos; });
    }

    void read_stream_line(std::string_view line, MediaStreams& streams)
    {
        // "Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono (default)"
        constexpr std::string_view marker = "Stream #0:";
        line.remove_prefix(marker.size());
        int index = 0;
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
        if (error != std::errc())
            return;
        line.remove_prefix(static_cast<std::size_t>(end - line.data()));
        auto colon = line.find(": ");
        if (colon == std::string_view::npos)
            return;
        std::string_view kind = line.substr(colon + 2);
        if (kind.starts_with("Video: ")) {
            if (!streams.picture && line.find("(attached pic)") == std::string_view::npos) {
                streams.picture = index;
                streams.interlaced = is_interlaced(kind);
            }
        } else if (kind.starts_with("Audio: ") && streams.sound_codec.empty()) {
            std::string_view codec = kind.substr(7);
            streams.sound_codec = codec.substr(0, codec.find_first_of(" ,"));
        }
    }

} // namespace

MediaStreams media_streams_from_listing(std::string_view listing)
{
    MediaStreams streams;
    while (!listing.empty()) {
        auto newline = listing.find('\n');
        std::string_view line = without_leading_blanks(listing.substr(0, newline));
        listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);
        if (line.starts_with("Stream #0:"))
            read_stream_line(line, streams);
        else if (line.starts_with("Duration: ") && !streams.seconds)
            streams.seconds = clock_seconds(line.substr(10));
    }
    return streams;
}

MediaStreams probe_media(const std::filesystem::path& ffmpeg, const std::filesystem::path& media)
{
    auto run = run_tool_to_end(ffmpeg, { "-hide_banner", "-i", platform::path_bytes(media) });
    if (!run)
        return {};
    return media_streams_from_listing(decode_utf8_lossy(run->err));
}

bool has_video_stream(const std::filesystem::path& ffmpeg, const std::filesystem::path& media)
{
    return probe_media(ffmpeg, media).picture.has_value();
}

} // namespace meldo
