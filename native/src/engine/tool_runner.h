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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// What a tool is handed besides its arguments: open files of the caller's, which it finds as
// platform::passed_file_path(0), (1), ..., and a folder held open to run in (-1: the program's
// own), so that names in its arguments are names in that very folder. See
// platform::SpawnOptions.
struct ToolFiles {
    std::vector<int> passed;
    int folder = -1;
};

// A program and its arguments, each passed to the tool as one argument (no shell, no quoting).
// Paths inside arguments are already text.
struct ToolCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    ToolFiles files = {};
};

// The lines of a tool's output that its caller reads. Asked about every complete line of either
// stream as it arrives (decoded, without its line feed and a carriage return before it), on the
// stream's reader thread, so it must be a plain function that keeps no state.
using ToolLineFilter = bool (*)(std::string_view line);

struct ToolOutcome {
    bool success = false; // the exit code was 0
    // The signal that ended the tool (the system's out-of-memory killer, a person's kill), 0
    // when it exited by itself. Output of a tool that a signal ended is only a part of it.
    int signal = 0;
    // Standard output, one line feed, standard error; each decoded as UTF-8 with every
    // ill-formed sequence replaced by U+FFFD. Of each stream, every line that the filter accepts
    // is kept, in place, and of the other lines only the last 64 KiB (which hold any failure
    // text), so that a tool that writes without end cannot fill the memory.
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
// `success` is false and the caller decides. Without a filter only the tails are kept.
Result<ToolOutcome> run_tool(std::string_view job_id, const ToolCommand& command,
    const ToolTick& tick, ToolLineFilter keep = nullptr);

// Takes a tool's standard output piece by piece as it arrives, on the calling thread.
using ToolOutputTaker = std::function<void(std::string_view)>;

// platform::run_to_end for a tool of no job: it cannot be cancelled, but closing the job table
// kills it, and once the table is closed it is killed as soon as it starts (it then ends with
// exit code 137, like any killed tool). Fails as platform::run_to_end does. Given a taker, the
// standard output goes to it and not into the answer.
Result<platform::FinishedRun> run_tool_to_end(const std::filesystem::path& exe,
    const std::vector<std::string>& args, const ToolFiles& files = {},
    const ToolOutputTaker& take_out = {});

// The cause of a failure when a signal ended the tool, which says nothing about its input:
// "<tool> остановлен сигналом SIGKILL (Killed)".
std::string stopped_by_signal(std::string_view tool, int signal);

// The same for FFmpeg, which also names a stop signal that it caught (SIGTERM, SIGINT) and
// ended on by itself, as it says on its error output (see ffmpeg_caught_signal), `signal` being
// the one that ended it. Nothing when FFmpeg ended without a signal.
std::optional<std::string> ffmpeg_stop_cause(int signal, std::string_view error_output);

// How much of the lines that the filter passes over is kept, per stream.
inline constexpr std::size_t kToolErrorTail = 64 * 1024;

// A line longer than this is kept only by its end, as one of the lines passed over: no tool
// prints a phrase or a turn of that length.
inline constexpr std::size_t kToolLongestLine = 1024 * 1024;

} // namespace meldo
