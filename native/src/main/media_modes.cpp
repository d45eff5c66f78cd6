#include "main/media_modes.h"

#include "core/format.h"
#include "engine/job.h"
#include "main/console.h"
#include "media/burn.h"
#include "media/cut.h"
#include "runtime/ffmpeg_input.h"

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

int run_cut_mode(const std::vector<std::string>& args)
{
    auto file = file_argument(args, "--cut");
    if (!file)
        return 1;
    const std::string& path = *file;
    constexpr std::string_view kLabel = "без пауз";
    // The recording is opened once: the transcription and the cut read that very file. An
    // output that will be refused is told before the transcription, which can take an hour.
    JobRequest request = job_request_defaults("cut", path);
    auto recording = open_recording(path, kFileNotFound);
    if (!recording) {
        print_failure(transcription_failure(recording.error(), path));
        return 1;
    }
    if (auto output = check_kept_segments_output(*recording, kLabel); !output) {
        print_failure("Ошибка обрезки: " + output.error().message);
        return 1;
    }
    request.recording = *recording;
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
    auto recording = open_recording(path, kFileNotFound);
    if (!recording) {
        print_failure(transcription_failure(recording.error(), path));
        return 1;
    }
    // A recording without a picture, or an output that will be refused, is told before the
    // transcription, which can take most of an hour.
    if (auto picture = check_has_picture(*recording); !picture) {
        print_failure("Ошибка: " + picture.error().message);
        return 1;
    }
    if (auto output = check_burned_subtitles_output(*recording); !output) {
        print_failure("Ошибка: " + output.error().message);
        return 1;
    }
    request.recording = *recording;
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
