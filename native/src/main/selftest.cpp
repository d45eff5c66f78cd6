#include "main/selftest.h"

#include "engine/job.h"
#include "engine/runtime_paths.h"
#include "engine/tool_runner.h"
#include "platform/files.h"
#include "platform/system.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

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
        text += quote_path(std::filesystem::path(items[i]));
    }
    return text + "]";
}

std::string two_digits(std::uint64_t value)
{
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

} // namespace

std::string format_tenths(double value)
{
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, 1);
    if (error != std::errc())
        return "0.0";
    return std::string(buffer, end);
}

std::string selftest_clock(double seconds)
{
    std::uint64_t whole = 0;
    // Whole seconds toward zero; a time too large for the count stays at its largest value.
    if (seconds >= 18446744073709551616.0)
        whole = std::numeric_limits<std::uint64_t>::max();
    else if (seconds > 0)
        whole = static_cast<std::uint64_t>(seconds);
    return two_digits(whole / 3600) + ":" + two_digits(whole % 3600 / 60) + ":"
        + two_digits(whole % 60);
}

std::string build_selftest_report(const std::vector<std::string>& files, int& exit_code)
{
    std::uint32_t failures = 0;
    RuntimeInfo info = check_components(runtime_paths());
    std::string report = "runtime: " + info.root + " ok=" + (info.ok ? "true" : "false")
        + " missing=" + quoted_list(info.missing) + "\n";

    for (const std::string& file : files) {
        JobRequest request = job_request_defaults(std::string(kJobId), file);
        request.diarize = true;
        request.format_keys = {"all"};
        auto result = run_job(request, discard_progress);
        if (!result) {
            report += "FAIL " + file + ": " + result.error().message + "\n";
            ++failures;
            continue;
        }
        const TranscriptionResult& done = result.value();
        report += "OK   " + file + ": " + format_tenths(done.duration) + " c записи, "
            + format_tenths(done.elapsed) + " c обработки, "
            + std::to_string(done.segments.size()) + " фраз\n";
        for (std::size_t i = 0; i < done.segments.size() && i < kPhrasesShown; ++i) {
            const Segment& phrase = done.segments[i];
            report += "     [" + selftest_clock(phrase.start) + "] " + phrase.text + "\n";
        }
        for (const std::string& output : done.outputs)
            report += "     -> " + output + "\n";
    }
    exit_code = failures == 0 ? 0 : 1;
    return report;
}

int run_selftest(const std::vector<std::string>& files)
{
    int exit_code = 0;
    std::string report = build_selftest_report(files, exit_code);
    if (auto exe = platform::executable_path()) {
        std::string bytes = std::string(kBom) + report;
        (void)platform::write_file_atomic(exe->parent_path() / kReportName, bytes);
    }
    return exit_code;
}

} // namespace meldo
