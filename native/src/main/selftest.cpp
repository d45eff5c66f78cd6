#include "main/selftest.h"

#include "core/format.h"
#include "engine/job.h"
#include "engine/job_table.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "runtime/runtime_paths.h"

#include <cstdint>

namespace meldo {

namespace {

    constexpr std::string_view kJobId = "selftest";
    constexpr std::string_view kReportName = "tovrin-selftest.log";
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    constexpr std::size_t kPhrasesShown = 3;

    // The list in its debug form: ["FFmpeg: /a/b", ...]. Each entry is a component's name and a
    // path, which cannot hold a NUL, so the path quoting gives exactly that form.
    std::string quoted_list(const std::vector<std::string>& items)
    {
        std::string text = "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += platform::quote_path(std::filesystem::path(items[i]));
        }
        return text + "]";
    }

} // namespace

std::string build_selftest_report(const std::vector<std::string>& files, int& exit_code)
{
    std::uint32_t failures = 0;
    RuntimeInfo info = check_components(runtime_paths());
    std::string report = "runtime: " + info.root + " ok=" + (info.ok ? "true" : "false")
        + " missing=" + quoted_list(info.missing) + "\n";

    for (const std::string& file : files) {
        JobRequest request = job_request_defaults(std::string(kJobId), file);
        request.diarize = true;
        request.format_keys = { "all" };
        auto result = run_job(request, discard_progress);
        if (!result) {
            report += "FAIL " + one_line(file) + ": " + one_line(result.error().message) + "\n";
            ++failures;
            continue;
        }
        const TranscriptionResult& done = result.value();
        report += "OK   " + one_line(file) + ": " + fixed_decimals(done.duration, 1) + " c записи, "
            + fixed_decimals(done.elapsed, 1) + " c обработки, "
            + std::to_string(done.segments.size()) + " фраз\n";
        for (std::size_t i = 0; i < done.segments.size() && i < kPhrasesShown; ++i) {
            const Segment& phrase = done.segments[i];
            report += "     [" + clock_hms(phrase.start) + "] " + phrase.text + "\n";
        }
        for (const std::string& output : done.outputs)
            report += "     -> " + one_line(output) + "\n";
    }
    // A runtime folder that lacks a component fails the test, files or none.
    exit_code = failures == 0 && info.ok ? 0 : 1;
    return report;
}

int run_selftest(const std::vector<std::string>& files)
{
    int exit_code = 0;
    std::string report = build_selftest_report(files, exit_code);
    // Stopped by a signal, the run has no report to give: its jobs were cut short, and the
    // report of the last whole run stays as it was.
    if (is_job_table_closed())
        return 1;
    if (auto exe = platform::executable_path()) {
        const std::filesystem::path path = exe->parent_path() / kReportName;
        std::string bytes = std::string(kBom) + report;
        // An earlier run's report must not pass for this one's: it goes, or where its folder
        // keeps it, is emptied, only when it is the user's own file at that very name; a link
        // or a FIFO there, which another user may have planted, is neither followed nor opened.
        if (!platform::write_file_atomic(path, bytes) && !platform::remove_file(path))
            (void)platform::write_file(path, "");
    }
    return exit_code;
}

} // namespace meldo
