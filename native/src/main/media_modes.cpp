#include "main/media_modes.h"

#include "core/format.h"
#include "engine/job.h"
#include "main/console.h"
#include "media/burn.h"
#include "media/cut.h"
#include "runtime/ffmpeg_input.h"
#include "runtime/runtime_paths.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace meldo {

namespace {

    constexpr std::uint64_t kModeSubLine = 42;

    // The file a mode is given; without one, the line that says how to give it.
    std::optional<std::string> file_argument(
        const std::vector<std::string>& args, std::string_view mode)
    {
        if (args.empty() || args.front().empty()) {
            print_line("Укажите файл: tovrin-meldo " + std::string(mode) + " ФАЙЛ");
            return std::nullopt;
        }
        return args.front();
    }

    // A file that is not there is named: the person may have mistyped it.
    std::string transcription_failure(const Error& error, const std::string& path)
    {
        std::string line = "Ошибка распознавания: " + error.message;
        if (error.message == kFileNotFound)
            line += ": " + path;
        return line;
    }

} // namespace

namespace {

    // The recording opened once for the mode's transcription and its edit, and what would
    // refuse the edit (`check_output`) told before the transcription, which can take an hour.
    // A runtime folder that lacks a component is left to the job to name, as it names it first.
    // Prints the failure line and answers nothing on failure.
    template <class CheckOutput>
    std::optional<platform::HeldFile> open_for_edit(
        JobRequest& request, std::string_view failure, const CheckOutput& check_output)
    {
        if (!check_components(request.paths).ok)
            return platform::HeldFile();
        auto recording = open_recording(request.input_path, kFileNotFound);
        if (!recording) {
            print_failure(transcription_failure(recording.error(), request.input_path));
            return std::nullopt;
        }
        if (auto checked = check_output(*recording); !checked) {
            print_failure(std::string(failure) + checked.error().message);
            return std::nullopt;
        }
        request.recording = *recording;
        return std::move(*recording);
    }

} // namespace

int run_cut_mode(const std::vector<std::string>& args)
{
    auto file = file_argument(args, "--cut");
    if (!file)
        return 1;
    const std::string& path = *file;
    constexpr std::string_view kLabel = "без пауз";
    JobRequest request = job_request_defaults("cut", path);
    auto recording
        = open_for_edit(request, "Ошибка обрезки: ", [&](const platform::HeldFile& source) {
              return check_kept_segments_output(source, kLabel);
          });
    if (!recording)
        return 1;
    auto job = run_job(request, discard_progress);
    if (!job) {
        print_failure(transcription_failure(job.error(), path));
        return 1;
    }
    auto edit = render_kept_segments(*recording, job->segments, Fillers::Drop, kLabel);
    if (!edit) {
        print_failure("Ошибка обрезки: " + edit.error().message);
        return 1;
    }
    // Both "c" after the numbers are the Latin letter.
    print_line("Готово: " + one_decimal(edit->before) + " c -> " + one_decimal(edit->after)
        + " c, пустых фраз убрано " + std::to_string(edit->removed_fillers) + ", файл "
        + edit->path);
    return 0;
}

int run_subs_mode(const std::vector<std::string>& args)
{
    auto file = file_argument(args, "--subs");
    if (!file)
        return 1;
    const std::string& path = *file;
    JobRequest request = job_request_defaults("subs", path);
    // A recording without a picture is refused as an output that cannot be written is.
    auto recording
        = open_for_edit(request, "Ошибка: ", [](const platform::HeldFile& source) -> Result<void> {
              TRY(check_has_picture(source));
              TRY(check_burned_subtitles_output(source));
              return {};
          });
    if (!recording)
        return 1;
    auto job = run_job(request, discard_progress);
    if (!job) {
        print_failure(transcription_failure(job.error(), path));
        return 1;
    }
    // The mode's line length holds whatever the user's subtitle setting says.
    auto edit = render_burned_subtitles(*recording, job->segments, kModeSubLine);
    if (!edit) {
        print_failure("Ошибка: " + edit.error().message);
        return 1;
    }
    print_line("Готово: " + edit->path);
    return 0;
}

} // namespace meldo
