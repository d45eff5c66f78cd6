#include "media/edit_source.h"

#include "core/result.h"
#include "engine/tool_runner.h"
#include "media/ffmpeg_render.h"
#include "platform/paths.h"
#include "runtime/ffmpeg_error.h"
#include "runtime/ffmpeg_input.h"

#include <iterator>

namespace meldo {

namespace {

    // The copy's sound: 16-bit PCM at 48 kHz, in two channels (one where the recording's are
    // only counted), the most common form of the edits' sources, which every output takes.
    constexpr std::string_view kCopyRate = "48000";

    Result<platform::WorkingFile> write_steady_copy(const std::filesystem::path& ffmpeg,
        const std::filesystem::path& recording, const MediaStreams& streams,
        const std::filesystem::path& tmp)
    {
        const std::string failure
            = "Не удалось записать во временную папку " + platform::display_text(tmp);
        auto copy = TRY(make_ffmpeg_working_file(tmp, kSoundCopy, failure));
        std::vector<std::string> args = { "-hide_banner" };
        args.insert(args.end(), std::begin(kFfmpegLogOptions), std::end(kFfmpegLogOptions));
        args.insert(args.end(),
            { "-y", "-fflags", "+discardcorrupt", "-i",
                ffmpeg_input(platform::path_bytes(recording)) });
        if (streams.picture)
            args.insert(args.end(), { "-map", "0:" + std::to_string(*streams.picture) });
        // No filter that keeps time: where the format changes, FFmpeg sets the conversion up
        // afresh and each frame keeps the time the recording gives it.
        args.insert(args.end(),
            { "-map", "0:a:0", "-c:v", "copy", "-c:a", "pcm_s16le", "-ar",
                std::string(kCopyRate) });
        if (streams.sound_channels_unnamed)
            args.insert(args.end(), { "-af", sound_folded_to_mono() });
        else
            args.insert(args.end(), { "-ac", "2" });
        args.insert(args.end(),
            { "-sn", "-dn", "-map_chapters", "-1", "-f", "matroska",
                std::string(platform::kPassedFilePath) });
        auto run = TRY(run_tool_to_end(ffmpeg, args, {}, copy.descriptor()));
        if (auto cause = ffmpeg_write_failure(run.err))
            return fail(failure, *cause);
        if (auto stopped = ffmpeg_stop_cause(run.signal, run.err))
            return Error { *stopped };
        if (run.exit_code != 0)
            return Error { last_error_line(run.err) };
        return copy;
    }

} // namespace

Result<EditSource> open_edit_source(const std::filesystem::path& ffmpeg,
    const std::filesystem::path& recording, const std::filesystem::path& tmp)
{
    EditSource source;
    source.path = recording;
    source.streams = TRY(probe_media(ffmpeg, recording));
    source.held = TRY(held_lengths(ffmpeg, recording, source.streams));
    if (source.held.sound_changes_format) {
        source.copy = TRY(write_steady_copy(ffmpeg, recording, source.streams, tmp));
        source.path = source.copy->path();
        source.input_options = { "-copyts" };
        // Its streams last as long as the recording's, on the same times.
        source.streams = TRY(probe_media(ffmpeg, source.path));
    }
    if (source.held.read_through && !source.held.picture)
        source.streams.picture.reset();
    return source;
}

} // namespace meldo
