#include "media/ffmpeg_render.h"

#include "engine/tool_runner.h"
#include "media/ffmpeg_error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/working_paths.h"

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

} // namespace

Result<void> render_into_place(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
    const std::filesystem::path& output, std::string_view failure,
    const std::filesystem::path& working_dir)
{
    // A folder the user may not write, or an output the user made read-only, is told before
    // FFmpeg works for minutes, and in the user's terms: the output's name, not the working
    // file's.
    auto cannot_write = [&](const Error& cause) {
        return fail("Не удалось записать файл: " + platform::display_text(output), cause.message);
    };
    if (auto writable = platform::check_output_writable(output); !writable)
        return cannot_write(writable.error());

    // What a run killed half-way left beside the output goes first.
    platform::remove_abandoned_temp_files(output.parent_path());
    const platform::WorkingPath listed(platform::temporary_path_beside(output));
    const std::filesystem::path& partial = listed.path();
    args.push_back(platform::path_bytes(partial));
    auto run = run_tool_to_end(ffmpeg, args, working_dir);
    if (!run)
        return fail("Не удалось запустить обработку", run.error().message);

    std::error_code ignored;
    if (run->exit_code != 0 || !platform::path_exists(partial)) {
        std::filesystem::remove(partial, ignored);
        return fail(failure,
            with_name_replaced(last_error_line(run->err), platform::path_bytes(partial),
                platform::display_text(output)));
    }
    if (auto moved = platform::move_into_place(partial, output); !moved) {
        std::filesystem::remove(partial, ignored);
        return cannot_write(moved.error());
    }
    return {};
}

} // namespace meldo
