#include "engine/tool_runner.h"

#include "core/text.h"
#include "engine/job_table.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace meldo {

namespace {

    // Characters that would not show, or would break the line, in a message.
    bool is_invisible(char32_t c)
    {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F)
            || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF
            || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF
            || (c >= 0xE0000 && c <= 0xE007F);
    }

    // The reader's answer is collected through a future; the thread is detached because a
    // cancelled run does not wait for it (a grandchild may hold the pipe open for long).
    std::future<std::string> start_reader(platform::Pipe pipe, std::size_t keep_last = SIZE_MAX)
    {
        std::promise<std::string> promise;
        auto answer = promise.get_future();
        try {
            std::thread([pipe = std::move(pipe), promise = std::move(promise),
                            keep_last]() mutable {
                promise.set_value(read_pipe_to_end(std::move(pipe), keep_last));
            }).detach();
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "%s:%d: cannot start a reader thread: %s\n", __FILE__, __LINE__,
                error.what());
            std::abort();
        }
        return answer;
    }

} // namespace

std::string quote_path(const std::filesystem::path& path)
{
    static const char* const kHex = "0123456789abcdef";
    std::string quoted = "\"";
    for (char32_t c : to_u32(platform::display_text(path))) {
        switch (c) {
        case U'"':
            quoted += "\\\"";
            break;
        case U'\\':
            quoted += "\\\\";
            break;
        case U'\t':
            quoted += "\\t";
            break;
        case U'\r':
            quoted += "\\r";
            break;
        case U'\n':
            quoted += "\\n";
            break;
        default:
            if (is_invisible(c)) {
                std::string digits;
                for (char32_t rest = c; rest != 0 || digits.empty(); rest >>= 4)
                    digits.insert(digits.begin(), kHex[rest & 0xF]);
                quoted += "\\u{" + digits + "}";
            } else {
                quoted += to_utf8(c);
            }
        }
    }
    quoted += '"';
    return quoted;
}

std::string read_pipe_to_end(platform::Pipe pipe, std::size_t keep_last)
{
    return pipe.read_to_end(keep_last);
}

Result<ToolOutcome> run_tool(
    std::string_view job_id, const ToolCommand& command, const ToolTick& tick)
{
    const Error canceled { std::string(kCanceled) };
    if (is_cancelled(job_id))
        return canceled;

    auto started = platform::Process::spawn({ command.program, command.args, {} });
    if (!started)
        return fail("Не удалось запустить " + quote_path(command.program), started.error().message);

    auto tool = std::make_shared<ToolHandle>(std::move(started).value());
    auto out_reader = start_reader(tool->process.take_stdout());
    auto err_reader = start_reader(tool->process.take_stderr(), kToolErrorTail);
    set_job_child(job_id, tool);

    int exit_code = 0;
    for (;;) {
        Result<std::optional<int>> state = [&] {
            std::lock_guard guard(tool->lock);
            return tool->process.try_wait();
        }();
        if (!state) {
            // The tool may still run: it must neither outlive the failed run nor stay where
            // a cancel would look for it.
            {
                std::lock_guard guard(tool->lock);
                tool->process.kill();
            }
            set_job_child(job_id, nullptr);
            return std::move(state).take_error();
        }
        if (state.value()) {
            exit_code = *state.value();
            break;
        }
        // A cancel that came before the tool was registered could not reach it; this one does.
        if (is_cancelled(job_id)) {
            std::lock_guard guard(tool->lock);
            tool->process.kill();
        }
        if (tick)
            tick();
        // Without the tool lock, so that a cancel can kill meanwhile; the end wakes it at once.
        tool->process.wait_for_end(kToolPollPeriod);
    }

    set_job_child(job_id, nullptr);
    if (is_cancelled(job_id))
        return canceled;

    // One decoded copy of each stream at a time: the raw bytes go as soon as they are decoded.
    std::string output = decode_utf8_lossy(out_reader.get());
    std::string err = err_reader.get();
    // The kept tail may begin inside a character; its first whole character starts the text.
    std::size_t first = 0;
    while (first < err.size() && first < 3
        && (static_cast<unsigned char>(err[first]) & 0xC0) == 0x80 && err.size() == kToolErrorTail)
        ++first;
    output += '\n';
    output += decode_utf8_lossy(std::string_view(err).substr(first));
    return ToolOutcome { exit_code == 0, std::move(output) };
}

Result<platform::FinishedRun> run_tool_to_end(const std::filesystem::path& exe,
    const std::vector<std::string>& args, const std::filesystem::path& working_dir)
{
    auto started = platform::Process::spawn({ exe, args, working_dir });
    if (!started)
        return std::move(started).take_error();
    auto tool = std::make_shared<ToolHandle>(std::move(started).value());
    platform::Pipe out = tool->process.take_stdout();
    platform::Pipe err = tool->process.take_stderr();
    job_table().add_loose(tool);

    platform::FinishedRun run;
    platform::read_both_to_end(std::move(out), std::move(err), run.out, run.err);
    for (;;) {
        Result<std::optional<int>> state = [&] {
            std::lock_guard guard(tool->lock);
            return tool->process.try_wait();
        }();
        if (!state || *state) {
            if (!state) {
                std::lock_guard guard(tool->lock);
                tool->process.kill();
            }
            job_table().remove_loose(tool);
            if (!state)
                return std::move(state).take_error();
            run.exit_code = **state;
            return run;
        }
        // Without the tool lock, so that the close can kill meanwhile; the end wakes it at once.
        tool->process.wait_for_end(std::chrono::hours(1));
    }
}

} // namespace meldo
