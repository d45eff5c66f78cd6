#pragma once
// Runs one external tool for a transcription job: starts it with standard input empty, drains
// both output streams on two reader threads, registers it with its job so that a cancel can
// end it, and looks at it every 300 ms, calling the stage's tick while it runs. Tools of no job
// (media edits, the system voices) run to their end through run_tool_to_end(), listed in the
// job table so that the window's close ends them too.
//
// Threads: run_tool() and run_tool_to_end() block the calling thread until the tool has ended;
// the tick is called on that thread. Cancels and the close come from other threads through
// the job table.

#include "core/result.h"
#include "platform/process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// A program and its arguments, each passed to the tool as one argument (no shell, no quoting).
// Paths inside arguments are already text.
struct ToolCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

struct ToolOutcome {
    bool success = false; // the exit code was 0
    // Standard output, one line feed, standard error (its last 64 KiB, which hold any failure
    // text); each decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD.
    std::string output;
};

// Called once per look at a tool that still runs, before the pause; may be empty.
using ToolTick = std::function<void()>;

// The pause between two looks at a running tool. A tool that ends is noticed at once; the
// pause bounds the delay of a cancel and sets the rate of ticks.
inline constexpr std::chrono::milliseconds kToolPollPeriod { 300 };

// Fails with "__canceled__" when the job is cancelled before the start, while the tool runs
// (the tool is killed) or right after it ended; with "Не удалось запустить \"<program>\": <cause>"
// when it cannot be started; with the system's text alone when the tool's state cannot be
// asked (the tool is killed and no longer registered). A non-zero exit code is no failure:
// `success` is false and the caller decides.
Result<ToolOutcome> run_tool(
    std::string_view job_id, const ToolCommand& command, const ToolTick& tick);

// platform::run_to_end for a tool of no job: it cannot be cancelled, but closing the job table
// kills it, and once the table is closed it is killed as soon as it starts (it then ends with
// exit code 137, like any killed tool). Fails as platform::run_to_end does.
Result<platform::FinishedRun> run_tool_to_end(const std::filesystem::path& exe,
    const std::vector<std::string>& args, const std::filesystem::path& working_dir = {});

// The body of a reader thread: every byte until the pipe's end (a read error ends it quietly);
// the pipe is closed afterwards.
std::string read_pipe_to_end(platform::Pipe pipe, std::size_t keep_last = SIZE_MAX);

// How much of a tool's standard error is kept.
inline constexpr std::size_t kToolErrorTail = 64 * 1024;

// A path as a quoted string literal for messages: in double quotes, with \\ \" \t \r \n escaped
// and any other invisible character as \u{hex}. Bytes that are not UTF-8 become U+FFFD.
std::string quote_path(const std::filesystem::path& path);

} // namespace meldo
