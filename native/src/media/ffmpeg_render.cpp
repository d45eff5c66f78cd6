#include "media/ffmpeg_render.h"

#include "engine/tool_runner.h"
#include "media/ffmpeg_error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/working_paths.h"

namespace meldo {

Result<void> render_into_place(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
    const std::filesystem::path& output, std::string_view failure,
    const std::filesystem::path& working_dir)
{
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
        return fail(failure, last_error_line(run->err));
    }
    if (auto moved = platform::move_into_place(partial, output); !moved) {
        std::filesystem::remove(partial, ignored);
        return fail(failure, moved.error().message);
    }
    return {};
}

} // namespace meldo
