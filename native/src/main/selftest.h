#pragma once
// The self-test: checks the runtime folder, transcribes every given file with speaker
// separation into every format, and writes a plain-text report "tovrin-selftest.log" beside
// the executable (UTF-8 with a byte-order mark, lines ending in LF). Prints nothing.
//
// Runs on the calling thread, one job after the other; the report is written once, at the
// end, replacing an earlier one. A report that cannot be written is lost without a word, and the
// earlier one is removed (or emptied, where it cannot be removed) so that it does not pass for
// this run's; a run stopped by a signal (close_job_table) writes none, leaving the earlier one as
// it was.

#include "core/records.h"

#include <string>
#include <vector>

namespace meldo {

// Answers the exit code: 1 when the runtime folder lacks a component (files or none), when at
// least one file failed or when the run was stopped, else 0.
int run_selftest(const std::vector<std::string>& files);

// The report text without its byte-order mark, for the same files; runs the jobs.
std::string build_selftest_report(const std::vector<std::string>& files, int& exit_code);

} // namespace meldo
