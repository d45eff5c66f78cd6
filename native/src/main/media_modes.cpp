#include "main/media_modes.h"

#include "core/format.h"
#include "engine/job.h"
#include "media/burn.h"
#include "media/cut.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace meldo {

namespace {

    constexpr std::uint64_t kModeSubLine = 42;

    // Without a standard output the line is lost silently; the mode's outcome does not change.
    // A line break inside (a file name may hold one) would split the one line in two.
    void print_line(const std::string& text)
    {
        std::string line = one_line(text);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    std::string first_argument(const std::vector<std::string>& args)
    {
        return args.empty() ? std::string() : args.front();
    }

} // namespace

std::string one_decimal(double value)
{
    if (std::isnan(value))
        return "NaN";
    return fixed_decimals(value, 1);
}

int run_cut_mode(const std::vector<std::string>& args)
{
    std::string path = first_argument(args);
    auto job = run_job(job_request_defaults("cut", path), discard_progress);
    if (!job) {
        print_line("Ошибка распознавания: " + job.error().message);
        return 1;
    }
    auto edit = render_kept_segments(path, job->segments, Fillers::Drop, "без пауз");
    if (!edit) {
        print_line("Ошибка обрезки: " + edit.error().message);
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
    auto job = run_job(job_request_defaults("subs", path), discard_progress);
    if (!job) {
        print_line("Ошибка распознавания: " + job.error().message);
        return 1;
    }
    // The mode's line length holds whatever the user's subtitle setting says.
    auto edit = render_burned_subtitles(path, job->segments, kModeSubLine);
    if (!edit) {
        print_line("Ошибка: " + edit.error().message);
        return 1;
    }
    print_line("Готово: " + edit->path);
    return 0;
}

} // namespace meldo
