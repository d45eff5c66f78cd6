#include "main/media_modes.h"

#include "core/format.h"
#include "engine/job.h"
#include "main/console.h"
#include "media/burn.h"
#include "media/cut.h"

#include <cstdint>

namespace meldo {

namespace {

    constexpr std::uint64_t kModeSubLine = 42;

    std::string first_argument(const std::vector<std::string>& args)
    {
        return args.empty() ? std::string() : args.front();
    }

} // namespace

int run_cut_mode(const std::vector<std::string>& args)
{
    std::string path = first_argument(args);
    auto job = run_job(job_request_defaults("cut", path), discard_progress);
    if (!job) {
        print_failure("Ошибка распознавания: " + job.error().message);
        return 1;
    }
    auto edit = render_kept_segments(path, job->segments, Fillers::Drop, "без пауз");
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
    std::string path = first_argument(args);
    // A recording without a picture is refused before its transcription, which can take most
    // of an hour.
    if (auto picture = check_has_picture(path); !picture) {
        print_failure("Ошибка: " + picture.error().message);
        return 1;
    }
    auto job = run_job(job_request_defaults("subs", path), discard_progress);
    if (!job) {
        print_failure("Ошибка распознавания: " + job.error().message);
        return 1;
    }
    // The mode's line length holds whatever the user's subtitle setting says.
    auto edit = render_burned_subtitles(path, job->segments, kModeSubLine);
    if (!edit) {
        print_failure("Ошибка: " + edit.error().message);
        return 1;
    }
    print_line("Готово: " + edit->path);
    return 0;
}

} // namespace meldo
