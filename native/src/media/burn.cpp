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

namespace {

    std::filesystem::path absolute_ffmpeg()
    {
        std::error_code ignored;
        return std::filesystem::absolute(runtime_paths().ffmpeg, ignored);
    }

    std::filesystem::path burned_output(const platform::HeldFile& source)
    {
        std::error_code ignored;
        return edit_output_path(
            std::filesystem::absolute(source.path(), ignored), "видео", "с субтитрами", "mp4");
    }

} // namespace

Result<void> check_has_picture(const platform::HeldFile& source)
{
    auto probed = probe_framed_media(absolute_ffmpeg(), source);
    if (!probed)
        return fail(kFailure, probed.error().message);
    if (!probed->sound_codec.empty() && !probed->picture)
        return Error { std::string(kNoPicture) };
    return {};
}

Result<std::filesystem::path> check_burned_subtitles_output(const platform::HeldFile& source)
{
    std::filesystem::path output = burned_output(source);
    TRY(check_edit_output(output, source));
    return output;
}

Result<EditResult> render_burned_subtitles(
    const std::filesystem::path& path, const std::vector<Segment>& segments, std::uint64_t sub_line)
{
    platform::HeldFile source = TRY(open_recording(path, "Исходный файл не найден"));
    return render_burned_subtitles(source, segments, sub_line);
}

Result<EditResult> render_burned_subtitles(
    const platform::HeldFile& source, const std::vector<Segment>& segments, std::uint64_t sub_line)
{
    RuntimePaths paths = runtime_paths();
    std::filesystem::path ffmpeg = absolute_ffmpeg();
    // FFmpeg runs in the user's own temporary folder and reads the subtitles there by name.
    platform::Folder tmp = TRY(open_own_temp(paths.tmp));
    auto opened = open_edit_source(ffmpeg, source, tmp);
    if (!opened)
        return fail(kFailure, opened.error().message);
    const EditSource& read = *opened;
    const MediaStreams& streams = read.streams;
    if (!streams.picture)
        return Error { std::string(kNoPicture) };

    auto srt = TRY(write_ffmpeg_script(
        tmp, kSubtitlesScript, build_srt(segments, sub_line), "Не удалось подготовить субтитры"));

    std::filesystem::path output = burned_output(source);
    TRY(check_output_is_not_source(output, source));
    FfmpegCaps caps = TRY(ffmpeg_caps(ffmpeg));
    // The copy lasts as long as the longer of its two streams, as far as the source holds them;
    // the picture is held on its steady grid all that time, so that every cue is drawn on screen
    // for its whole time, over a still, a picture that ends early or one with a hole.
    const HeldLengths& held = read.held;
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
    args.insert(args.end(), read.input_options.begin(), read.input_options.end());
    args.insert(args.end(),
        {
            "-i",
            platform::passed_file_path(0),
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
    auto rendered = render_into_place(
        ffmpeg, args, output, kFailure, expected, { { read.descriptor() }, tmp.fd() });
    if (!rendered)
        return with_unencodable_size_named(rendered.error(), ffmpeg, streams, kFailure);

    EditResult result;
    result.path = platform::display_text(output);
    result.before = segments.empty() ? 0.0 : segments.back().end;
    result.after = result.before;
    return result;
}

} // namespace meldo
