#include "media/video_probe.h"

#include "core/text.h"
#include "engine/tool_runner.h"
#include "platform/paths.h"
#include "runtime/ffmpeg_error.h"
#include "runtime/ffmpeg_input.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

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

    // The parts of a stream's description between ", ": "h264 (High)", "yuv420p(progressive)",
    // "640x480 [SAR 1:1 DAR 4:3]", "44100 Hz", ...
    std::vector<std::string_view> stream_parts(std::string_view kind)
    {
        std::vector<std::string_view> parts;
        for (auto comma = kind.find(", "); !kind.empty(); comma = kind.find(", ")) {
            parts.push_back(kind.substr(0, comma));
            kind.remove_prefix(comma == std::string_view::npos ? kind.size() : comma + 2);
        }
        return parts;
    }

    // A whole number that makes up all of `text`.
    std::optional<int> whole_number(std::string_view text)
    {
        int value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return value;
    }

    // "641x481 [SAR 1:1 DAR 641:481]"; never a codec tag such as "0x31".
    std::optional<PictureSize> picture_size(std::string_view kind)
    {
        for (std::string_view part : stream_parts(kind)) {
            std::string_view size = part.substr(0, part.find(' '));
            auto x = size.find('x');
            if (x == std::string_view::npos)
                continue;
            auto width = whole_number(size.substr(0, x));
            auto height = whole_number(size.substr(x + 1));
            if (width > 0 && height > 0)
                return PictureSize { *width, *height };
        }
        return std::nullopt;
    }

    // "25 fps", "29.97 fps", "0.10 fps", "1k tbr": a rate with the given unit.
    std::optional<double> listed_rate(std::string_view kind, std::string_view unit)
    {
        for (std::string_view part : stream_parts(kind)) {
            if (!part.ends_with(unit) || part.size() <= unit.size() + 1)
                continue;
            std::string_view number = part.substr(0, part.size() - unit.size() - 1);
            double scale = 1;
            if (number.ends_with('k')) {
                number.remove_suffix(1);
                scale = 1000;
            }
            double value = 0;
            auto [end, error]
                = std::from_chars(number.data(), number.data() + number.size(), value);
            if (error == std::errc() && end == number.data() + number.size() && value > 0)
                return value * scale;
        }
        return std::nullopt;
    }

    // The timestamps' rate ("tbr") is the frame rate of a picture that drops a frame now and
    // then; the average ("fps") that of one coded as fields or timed in milliseconds, whose tbr
    // is twice or a thousand times its rate.
    std::optional<double> frame_rate(std::string_view kind)
    {
        auto average = listed_rate(kind, "fps");
        auto timestamps = listed_rate(kind, "tbr");
        if (!average)
            return timestamps && *timestamps < 1000 ? timestamps : std::nullopt;
        if (timestamps && *timestamps >= *average && *timestamps < 2 * *average)
            return timestamps;
        return average;
    }

    // The next whole number of a line of numbers, after the blanks and the one comma before it.
    std::optional<long long> next_number(std::string_view& line)
    {
        while (line.starts_with(' '))
            line.remove_prefix(1);
        if (line.starts_with(',')) {
            line.remove_prefix(1);
            while (line.starts_with(' '))
                line.remove_prefix(1);
        }
        long long value = 0;
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc())
            return std::nullopt;
        line.remove_prefix(static_cast<std::size_t>(end - line.data()));
        return value;
    }

    // "1/44100"
    std::optional<double> fraction(std::string_view text)
    {
        auto slash = text.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        auto numerator = whole_number(text.substr(0, slash));
        auto denominator = whole_number(text.substr(slash + 1));
        if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0)
            return std::nullopt;
        return static_cast<double>(*numerator) / *denominator;
    }

    // "10 channels": channels that FFmpeg only counts, where it names a layout it knows ("mono",
    // "5.1(side)", "hexadecagonal").
    bool has_unnamed_channels(std::string_view kind)
    {
        constexpr std::string_view unit = " channels";
        return std::ranges::any_of(stream_parts(kind), [&](std::string_view part) {
            return part.ends_with(unit)
                && whole_number(part.substr(0, part.size() - unit.size())).has_value();
        });
    }

    // "44100 Hz"
    int sound_rate(std::string_view kind)
    {
        for (std::string_view part : stream_parts(kind)) {
            if (part.ends_with(" Hz")) {
                if (auto rate = whole_number(part.substr(0, part.size() - 3)))
                    return *rate;
            }
        }
        return 0;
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
                streams.picture_size = picture_size(kind);
                streams.frame_rate = frame_rate(kind);
            }
        } else if (kind.starts_with("Audio: ") && streams.sound_codec.empty()) {
            std::string_view codec = kind.substr(7);
            streams.sound_codec = codec.substr(0, codec.find_first_of(" ,"));
            streams.sound_rate = sound_rate(kind);
            streams.sound_channels_unnamed
                = streams.sound_channels_unnamed || has_unnamed_channels(kind);
        }
    }

} // namespace

MediaStreams media_streams_from_listing(std::string_view listing)
{
    MediaStreams streams;
    streams.sound_channels_unnamed = sound_layout_guessed(listing);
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

namespace {

    Result<MediaStreams> probe_media_at(
        const std::filesystem::path& ffmpeg, std::string media, int passed_file = -1)
    {
        auto run = run_tool_to_end(ffmpeg, { "-hide_banner", "-i", media }, {}, passed_file);
        if (!run)
            return MediaStreams {};
        // A listing cut short by a signal could lack the picture or the sound.
        if (auto stopped = ffmpeg_stop_cause(run->signal, run->err))
            return Error { *stopped };
        return media_streams_from_listing(decode_utf8_lossy(run->err));
    }

} // namespace

Result<MediaStreams> probe_media(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& media)
{
    return probe_media_at(ffmpeg, platform::path_bytes(media));
}

Result<MediaStreams> probe_media(
    const std::filesystem::path& ffmpeg, const platform::WorkingFile& media)
{
    return probe_media_at(ffmpeg, std::string(platform::kPassedFilePath), media.descriptor());
}

namespace {

    // The reading of the packet listing as it arrives, line by line: only each stream's header
    // and where its packets end so far are kept, so a listing of hours of packets takes no
    // memory.
    class PacketListing {
    public:
        void take(std::string_view bytes)
        {
            while (!bytes.empty()) {
                auto newline = bytes.find('\n');
                if (newline == std::string_view::npos) {
                    m_line.append(bytes);
                    return;
                }
                m_line.append(bytes.substr(0, newline));
                read_line(m_line);
                m_line.clear();
                bytes.remove_prefix(newline + 1);
            }
        }

        HeldLengths finish()
        {
            read_line(m_line);
            m_line.clear();
            // A listing without the streams' headers tells nothing.
            HeldLengths held;
            held.read_through = !m_streams.empty();
            for (const auto& [number, stream] : m_streams) {
                std::optional<double>& length = stream.picture ? held.picture : held.sound;
                if (!stream.end || !(stream.seconds_per_tick > 0) || length)
                    continue;
                auto seconds = [&](long long ticks) {
                    return std::max(static_cast<double>(ticks) * stream.seconds_per_tick, 0.0);
                };
                length = seconds(*stream.end);
                held.start = std::min(held.start.value_or(*length), seconds(*stream.start));
            }
            return held;
        }

    private:
        struct Stream {
            bool picture = false;
            double seconds_per_tick = 0;
            std::optional<long long> start;
            std::optional<long long> end;
            long long last_duration = 0;
        };

        void read_line(std::string_view line)
        {
            if (line.starts_with("#tb ") || line.starts_with("#media_type ")) {
                // "#tb 1: 1/44100", "#media_type 0: video"
                std::string_view key = line.substr(0, line.find(' '));
                line.remove_prefix(key.size());
                auto number = next_number(line);
                if (!number || !line.starts_with(": "))
                    return;
                std::string_view value = line.substr(2);
                if (key == "#tb")
                    m_streams[*number].seconds_per_tick = fraction(value).value_or(0);
                else
                    m_streams[*number].picture = value == "video";
                return;
            }
            // "1,    1367040,    1367040,       60,        5, 0x03c001be": stream, dts, pts,
            // duration, size, checksum. A packet without a time has the lowest 64-bit pts.
            auto number = next_number(line);
            next_number(line); // the decoding time
            auto pts = next_number(line);
            auto duration = next_number(line);
            auto found = duration ? m_streams.find(*number) : m_streams.end();
            if (found == m_streams.end() || *pts == std::numeric_limits<long long>::min())
                return;
            Stream& stream = found->second;
            // A packet that tells no length lasts as long as the one before it.
            if (*duration > 0)
                stream.last_duration = *duration;
            stream.start = std::min(stream.start.value_or(*pts), *pts);
            stream.end = std::max(stream.end.value_or(*pts), *pts + stream.last_duration);
        }

        std::map<long long, Stream> m_streams;
        std::string m_line; // the line still arriving
    };

} // namespace

HeldLengths held_lengths_from_packets(std::string_view listing)
{
    PacketListing packets;
    packets.take(listing);
    return packets.finish();
}

std::optional<double> HeldLengths::covered() const
{
    std::optional<double> end = picture;
    if (sound)
        end = std::max(end.value_or(0), *sound);
    if (!end)
        return std::nullopt;
    return *end - std::min(start.value_or(0), *end);
}

namespace {

    // FFmpeg's words when a decoded frame's format differs from the one its filters were set up
    // for and it was told not to set them up again ("-reinit_filter 0").
    constexpr std::string_view kSoundFormatChanged
        = "Changing audio frame properties on the fly is not supported";

    enum class SoundCheck { Decode, Skip };

    // Nothing when FFmpeg cannot be started or fails on the file; with SoundCheck::Decode also
    // when the sound cannot be decoded through to its end, and then `changed` tells whether its
    // format changed.
    Result<std::optional<HeldLengths>> read_held_lengths(const std::filesystem::path& ffmpeg,
        const std::filesystem::path& media, const MediaStreams& streams, SoundCheck check,
        bool& changed)
    {
        // The picture is copied, packet by packet, into FFmpeg's listing of it on standard output,
        // and so is the sound, decoded: its frames are the samples it plays, without an MP3
        // encoder's delay and padding. A packet the file holds only in part (a file cut short) is
        // left out, as in the edits. The sound's filters are never set up again, so that a
        // change of its format stops FFmpeg and says so; without decoding, its packets are
        // listed as they are.
        std::vector<std::string> args = { "-hide_banner" };
        args.insert(args.end(), std::begin(kFfmpegLogOptions), std::end(kFfmpegLogOptions));
        args.insert(args.end(), { "-fflags", "+discardcorrupt" });
        if (check == SoundCheck::Decode)
            args.insert(args.end(), { "-reinit_filter:a", "0" });
        args.insert(args.end(), { "-i", ffmpeg_input(platform::path_bytes(media)) });
        if (streams.picture)
            args.insert(args.end(), { "-map", "0:" + std::to_string(*streams.picture) });
        args.insert(args.end(), { "-map", "0:a:0?", "-c", "copy" });
        if (check == SoundCheck::Decode)
            args.insert(args.end(), { "-c:a", "pcm_s16le" });
        args.insert(args.end(), { "-f", "framecrc", "-" });
        PacketListing packets;
        auto run = run_tool_to_end(
            ffmpeg, args, {}, -1, [&](std::string_view bytes) { packets.take(bytes); });
        if (!run)
            return std::optional<HeldLengths> {};
        if (auto stopped = ffmpeg_stop_cause(run->signal, run->err))
            return Error { *stopped };
        if (run->exit_code != 0) {
            if (check == SoundCheck::Decode)
                changed = run->err.find(kSoundFormatChanged) != std::string::npos;
            return std::optional<HeldLengths> {};
        }
        return std::optional(packets.finish());
    }

} // namespace

Result<HeldLengths> held_lengths(const std::filesystem::path& ffmpeg,
    const std::filesystem::path& media, const MediaStreams& streams)
{
    bool changed = false;
    if (!streams.sound_codec.empty()) {
        if (auto held = TRY(read_held_lengths(ffmpeg, media, streams, SoundCheck::Decode, changed)))
            return *held;
    }
    // A sound whose format changes, or one FFmpeg cannot decode, is read again without decoding.
    HeldLengths held = TRY(read_held_lengths(ffmpeg, media, streams, SoundCheck::Skip, changed))
                           .value_or(HeldLengths {});
    held.sound_changes_format = changed;
    return held;
}

Result<bool> picture_holds_a_frame(const std::filesystem::path& ffmpeg,
    const std::filesystem::path& media, const MediaStreams& streams)
{
    if (!streams.picture)
        return false;
    std::vector<std::string> args = { "-hide_banner" };
    args.insert(args.end(), std::begin(kFfmpegLogOptions), std::end(kFfmpegLogOptions));
    args.insert(args.end(),
        { "-i", ffmpeg_input(platform::path_bytes(media)), "-map",
            "0:" + std::to_string(*streams.picture), "-c", "copy", "-frames:v", "1", "-f",
            "framecrc", "-" });
    PacketListing packets;
    auto run = run_tool_to_end(
        ffmpeg, args, {}, -1, [&](std::string_view bytes) { packets.take(bytes); });
    if (!run)
        return true;
    if (auto stopped = ffmpeg_stop_cause(run->signal, run->err))
        return Error { *stopped };
    return run->exit_code != 0 || packets.finish().picture.has_value();
}

Result<bool> has_video_stream(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& media)
{
    return TRY(probe_media(ffmpeg, media)).picture.has_value();
}

} // namespace meldo
