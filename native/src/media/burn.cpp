#include "media/burn.h"

#include "core/text.h"
#include "engine/tool_runner.h"
#include "export/subtitles.h"
#include "media/edit_paths.h"
#include "media/edit_source.h"
#include "media/ffmpeg_caps.h"
#include "media/ffmpeg_render.h"
#include "media/steady_picture.h"
#include "media/video_probe.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/ffmpeg_error.h"
#include "runtime/ffmpeg_input.h"
#include "runtime/runtime_paths.h"

#include <algorithm>
#include <iterator>

namespace meldo {

namespace {

    constexpr std::string_view kNoPicture
        = "Это аудиозапись без картинки — вшивать субтитры не во что";
    constexpr std::string_view kFailure = "Не удалось вшить субтитры";

    // Sound that MP4 holds and common players play; anything else (PCM from MOV or AVI, FLAC,
    // Vorbis, MP2, MP3 below 16 kHz, which MP4 does not take) is encoded to AAC. An empty codec
    // means no sound: nothing to copy either way.
    bool mp4_holds_sound(const MediaStreams& streams)
    {
        constexpr std::string_view kKept[] = { "", "aac", "mp3", "ac3", "eac3", "alac", "opus" };
        if (streams.sound_codec == "mp3" && streams.sound_rate > 0
            && streams.sound_rate < kLowestMp4Mp3Rate)
            return false;
        return std::ranges::find(kKept, streams.sound_codec) != std::end(kKept);
    }

} // namespace

std::string subtitles_filter(std::string_view srt_name)
{
    std::string filter = "subtitles=";
    filter.append(srt_name).append(":force_style='").append(kSubtitleStyle).append("'");
    return filter;
}

Result<void> check_has_picture(const std::filesystem::path& path)
{
    // Absolute, so that a name such as "ftp:talk.mp3" names the file, never a protocol.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    auto probed = probe_media(runtime_paths().ffmpeg, absolute);
    if (!probed)
        return fail(kFailure, probed.error().message);
    const MediaStreams& streams = *probed;
    if (streams.sound_codec.empty())
        return {};
    // A picture track without a frame (a call recorded with the camera off) is no picture.
    if (streams.picture) {
        auto framed = picture_holds_a_frame(runtime_paths().ffmpeg, absolute, streams);
        if (!framed)
            return fail(kFailure, framed.error().message);
        if (*framed)
            return {};
    }
    return Error { std::string(kNoPicture) };
}

Result<EditResult> render_burned_subtitles(
    const std::filesystem::path& path, const std::vector<Segment>& segments, std::uint64_t sub_line)
{
    RuntimePaths paths = runtime_paths();
    TRY(check_input_readable(path));
    if (!platform::path_exists(path))
        return Error { "Исходный файл не найден" };

    // FFmpeg runs in the temporary folder, so every path it is given must be absolute.
    std::error_code ignored;
    std::filesystem::path recording = std::filesystem::absolute(path, ignored);
    std::filesystem::path ffmpeg = std::filesystem::absolute(paths.ffmpeg, ignored);
    auto opened = open_edit_source(ffmpeg, recording, paths.tmp);
    if (!opened)
        return fail(kFailure, opened.error().message);
    const EditSource& source = *opened;
    const MediaStreams& streams = source.streams;
    if (!streams.picture)
        return Error { std::string(kNoPicture) };

    auto srt = TRY(write_ffmpeg_script(paths.tmp, kSubtitlesScript, build_srt(segments, sub_line),
        "Не удалось подготовить субтитры"));

    std::filesystem::path output = edit_output_path(recording, "видео", "с субтитрами", "mp4");
    TRY(check_output_is_not_source(output, recording));
    FfmpegCaps caps = TRY(ffmpeg_caps(ffmpeg));
    // The copy lasts as long as the longer of its two streams, as far as the source holds them;
    // the picture is held on its steady grid all that time, so that every cue is drawn on screen
    // for its whole time, over a still, a picture that ends early or one with a hole.
    const HeldLengths& held = source.held;
    std::optional<double> seconds = held.picture;
    if (held.sound)
        seconds = std::max(seconds.value_or(0), *held.sound);
    double rate = steady_frame_rate(streams);
    std::optional<double> frames;
    if (seconds)
        frames = grid_steps(*seconds, rate);
    std::vector<std::string> args = { "-hide_banner" };
    args.insert(args.end(), std::begin(kFfmpegLogOptions), std::end(kFfmpegLogOptions));
    // A packet the source holds only in part (a file cut short) is not copied. A picture that
    // changes size is held at its first within the filters (see steady_picture.h).
    args.insert(args.end(), { "-y", "-fflags", "+discardcorrupt", "-reinit_filter:v", "0" });
    args.insert(args.end(), source.input_options.begin(), source.input_options.end());
    args.insert(args.end(),
        {
            "-i",
            ffmpeg_input(platform::path_bytes(source.path)),
            "-map",
            "0:" + std::to_string(*streams.picture),
            "-map",
            "0:a:0?",
            "-vf",
            steady_picture(streams, rate, frames) + ","
                + subtitles_filter(srt.path().filename().native()),
        });
    std::ranges::copy(h264_output_args(caps), std::back_inserter(args));
    if (mp4_holds_sound(streams))
        args.insert(args.end(), { "-c:a", "copy" });
    else
        args.insert(args.end(), { "-c:a", "aac", "-b:a", "192k" });
    // No time-code track of a camera's MOV, which the muxer would otherwise make up again.
    args.insert(args.end(), { "-write_tmcd", "0", "-f", "mp4" });
    ExpectedOutput expected {
        .picture = true, .sound = !streams.sound_codec.empty(), .seconds = seconds
    };
    auto rendered = render_into_place(ffmpeg, args, output, kFailure, expected, paths.tmp);
    if (!rendered)
        return with_unencodable_size_named(rendered.error(), ffmpeg, streams, kFailure);

    EditResult result;
    result.path = platform::display_text(output);
    result.before = segments.empty() ? 0.0 : segments.back().end;
    result.after = result.before;
    return result;
}

} // namespace meldo
