#include "media/ffmpeg_render.h"

#include "engine/job.h"
#include "engine/tool_runner.h"
#include "media/ffmpeg_caps.h"
#include "platform/paths.h"
#include "runtime/ffmpeg_error.h"

#include <algorithm>

namespace meldo {

namespace {

    // FFmpeg names the file it failed to write ("<working file>: No space left on device"):
    // the user knows it by the output's name.
    std::string with_name_replaced(std::string line, std::string_view from, std::string_view to)
    {
        for (auto at = line.find(from); at != std::string::npos;
             at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
        return line;
    }

    // A file this much shorter than expected is one FFmpeg did not finish.
    double allowed_shortfall(double expected_seconds)
    {
        return 0.5 + 0.01 * std::max(expected_seconds, 0.0);
    }

    bool holds_expected(const MediaStreams& streams, const ExpectedOutput& expected)
    {
        if (expected.sound && streams.sound_codec.empty())
            return false;
        if (expected.picture && !streams.picture)
            return false;
        // A length FFmpeg cannot tell is no sign of a short file; the streams were there.
        if (expected.seconds && streams.seconds)
            return *streams.seconds >= *expected.seconds - allowed_shortfall(*expected.seconds);
        return true;
    }

} // namespace

Result<platform::WorkingFile> make_ffmpeg_working_file(
    const std::filesystem::path& tmp, const platform::WorkingName& name, std::string_view failure)
{
    std::error_code ignored;
    std::filesystem::create_directories(tmp, ignored);
    clear_working_files(tmp, kMediaWorkingNames);
    auto file = platform::WorkingFile::create(tmp, name);
    if (!file)
        return fail(failure, file.error().message);
    return file;
}

Result<platform::WorkingFile> write_ffmpeg_script(const std::filesystem::path& tmp,
    const platform::WorkingName& name, std::string_view text, std::string_view failure)
{
    auto script = TRY(make_ffmpeg_working_file(tmp, name, failure));
    if (auto written = script.append(text); !written)
        return fail(failure, written.error().message);
    return script;
}

Error with_unencodable_size_named(Error failed, const std::filesystem::path& ffmpeg,
    const MediaStreams& source, std::string_view failure)
{
    const auto& size = source.picture_size;
    if (!source.picture || !size || !failed.message.starts_with(failure))
        return failed;
    auto caps = ffmpeg_caps(ffmpeg);
    if (!caps || h264_encodes_size(ffmpeg, *caps, *size))
        return failed;
    return fail(failure,
        "кадр размером " + std::to_string(size->width) + "×" + std::to_string(size->height)
            + " не поддерживается кодировщиком H.264");
}

Result<MediaStreams> render_into_place(const std::filesystem::path& ffmpeg,
    std::vector<std::string> args, const std::filesystem::path& output, std::string_view failure,
    const ExpectedOutput& expected, const std::filesystem::path& working_dir)
{
    // A folder the user may not write, or an output the user made read-only, is told before
    // FFmpeg works for minutes, and in the user's terms: the output's name, not the working
    // file's.
    auto cannot_write = [&](std::string_view cause) {
        return fail("Не удалось записать файл: " + platform::display_text(output), cause);
    };
    if (auto writable = platform::check_output_writable(output); !writable)
        return cannot_write(writable.error().message);

    // FFmpeg writes into a file made here, which it truncates, through the descriptor this run
    // holds: a name in the user's folder may be swapped for a link by anyone who may write there.
    auto working = platform::WorkingFile::create_beside(output);
    if (!working)
        return cannot_write(working.error().message);
    // What a run killed half-way left beside the output goes first.
    platform::remove_unheld_working_files_beside(output);
    args.push_back(std::string(platform::kPassedFilePath));
    auto run = run_tool_to_end(ffmpeg, args, working_dir, working->descriptor());
    if (!run)
        return fail("Не удалось запустить обработку", run.error().message);

    auto name_output = [&](std::string text) {
        return with_name_replaced(
            std::move(text), platform::kPassedFilePath, platform::display_text(output));
    };
    if (auto cause = ffmpeg_write_failure(run->err))
        return cannot_write(name_output(*cause));
    if (auto stopped = ffmpeg_stop_cause(run->signal, run->err))
        return fail(failure, *stopped);
    // The file is there from the start: one that FFmpeg left empty it never wrote.
    auto size = working->size();
    if (run->exit_code != 0 || !size || *size == 0)
        return fail(failure, name_output(last_error_line(run->err)));
    auto probed = probe_media(ffmpeg, *working);
    if (!probed)
        return fail(failure, probed.error().message);
    const MediaStreams& written = *probed;
    if (!holds_expected(written, expected))
        return fail(failure, "FFmpeg записал неполный файл");
    if (auto moved = platform::move_into_place(*working, output); !moved)
        return cannot_write(moved.error().message);
    return written;
}

} // namespace meldo
