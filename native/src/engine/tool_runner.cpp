#include "engine/tool_runner.h"

#include "core/text.h"
#include "engine/job_table.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "runtime/ffmpeg_error.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace meldo {

namespace {

    bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    // What is kept of one stream while it arrives: the lines that the filter accepts, all of
    // them, and the last kToolErrorTail bytes of the others, each decoded as it completes.
    // Numbering the lines lets the two kinds be put back in their order at the end.
    class StreamLines {
    public:
        explicit StreamLines(ToolLineFilter keep)
            : m_keep(keep)
        {
        }

        void take(std::string_view bytes)
        {
            while (!bytes.empty()) {
                std::size_t end = bytes.find('\n');
                if (end == std::string_view::npos) {
                    add_to_line(bytes);
                    return;
                }
                add_to_line(bytes.substr(0, end + 1));
                end_line();
                bytes.remove_prefix(end + 1);
            }
        }

        // The kept lines in their order; a last line without a line feed stays without one.
        std::string finish()
        {
            if (!m_line.empty())
                end_line();
            std::size_t size = 0;
            for (const auto& line : m_kept)
                size += line.text.size();
            for (const auto& line : m_tail)
                size += line.text.size();
            std::string text;
            text.reserve(size);
            auto kept = m_kept.begin();
            auto other = m_tail.begin();
            while (kept != m_kept.end() || other != m_tail.end()) {
                bool take_kept = other == m_tail.end()
                    || (kept != m_kept.end() && kept->number < other->number);
                text += take_kept ? (kept++)->text : (other++)->text;
            }
            return text;
        }

    private:
        struct Line {
            std::uint64_t number;
            std::string text; // with its line feed, when it had one
        };

        void add_to_line(std::string_view part)
        {
            m_line += part;
            // A line without end is no phrase: only its end can still be wanted, for the tail.
            if (m_line.size() > kToolLongestLine) {
                m_line.erase(0, m_line.size() - kToolErrorTail);
                m_cut = true;
            }
        }

        void end_line()
        {
            // The filter sees a line whole or not at all.
            if (!m_cut && m_keep) {
                std::string text = decode_utf8_lossy(m_line);
                if (m_keep(line_content(text))) {
                    m_kept.push_back({ m_number, std::move(text) });
                    next_line();
                    return;
                }
            }
            std::string_view raw = m_line;
            // A line cut at the front begins with its first whole character.
            if (m_cut || raw.size() > kToolErrorTail) {
                if (raw.size() > kToolErrorTail)
                    raw.remove_prefix(raw.size() - kToolErrorTail);
                for (int i = 0; i < 3 && !raw.empty() && is_continuation_byte(raw.front()); ++i)
                    raw.remove_prefix(1);
            }
            m_tail.push_back({ m_number, decode_utf8_lossy(raw) });
            m_tail_bytes += m_tail.back().text.size();
            while (m_tail_bytes > kToolErrorTail && m_tail.size() > 1) {
                m_tail_bytes -= m_tail.front().text.size();
                m_tail.pop_front();
            }
            next_line();
        }

        void next_line()
        {
            ++m_number;
            m_line.clear();
            m_cut = false;
        }

        // Without its line feed and a carriage return before it.
        static std::string_view line_content(std::string_view text)
        {
            if (text.ends_with('\n'))
                text.remove_suffix(1);
            if (text.ends_with('\r'))
                text.remove_suffix(1);
            return text;
        }

        ToolLineFilter m_keep;
        std::string m_line; // the line that is still arriving
        bool m_cut = false; // it grew past kToolLongestLine and lost its front
        std::uint64_t m_number = 0;
        std::vector<Line> m_kept;
        std::deque<Line> m_tail;
        std::size_t m_tail_bytes = 0;
    };

    // The body of a reader thread: what is kept of the stream until the pipe's end (a read error
    // ends it quietly).
    std::string read_tool_stream(platform::Pipe pipe, ToolLineFilter keep)
    {
        StreamLines lines(keep);
        pipe.read_each([&](std::string_view bytes) { lines.take(bytes); });
        return lines.finish();
    }

    // The reader's answer is collected through a future; the thread is detached because a
    // cancelled run does not wait for it (a grandchild may hold the pipe open for long).
    std::future<std::string> start_reader(platform::Pipe pipe, ToolLineFilter keep)
    {
        std::promise<std::string> promise;
        auto answer = promise.get_future();
        try {
            std::thread([pipe = std::move(pipe), promise = std::move(promise), keep]() mutable {
                promise.set_value(read_tool_stream(std::move(pipe), keep));
            }).detach();
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "%s:%d: cannot start a reader thread: %s\n", __FILE__, __LINE__,
                error.what());
            std::abort();
        }
        return answer;
    }

} // namespace

Result<ToolOutcome> run_tool(
    std::string_view job_id, const ToolCommand& command, const ToolTick& tick, ToolLineFilter keep)
{
    const Error canceled { std::string(kCanceled) };
    if (is_cancelled(job_id))
        return canceled;

    auto started = platform::Process::spawn({ .exe = command.program,
        .args = command.args,
        .passed_files = command.files.passed,
        .working_folder = command.files.folder });
    if (!started)
        return fail("Не удалось запустить " + platform::quote_path(command.program),
            started.error().message);

    auto tool = std::make_shared<ToolHandle>(std::move(started).value());
    auto out_reader = start_reader(tool->process.take_stdout(), keep);
    auto err_reader = start_reader(tool->process.take_stderr(), keep);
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

    std::string output = out_reader.get();
    output += '\n';
    output += err_reader.get();
    return ToolOutcome { exit_code == 0, tool->process.end_signal(), std::move(output) };
}

std::string stopped_by_signal(std::string_view tool, int signal)
{
    return std::string(tool) + " остановлен сигналом " + platform::signal_cause(signal);
}

std::optional<std::string> ffmpeg_stop_cause(int signal, std::string_view error_output)
{
    if (signal == 0)
        signal = ffmpeg_caught_signal(error_output).value_or(0);
    if (signal == 0)
        return std::nullopt;
    return stopped_by_signal("FFmpeg", signal);
}

Result<platform::FinishedRun> run_tool_to_end(const std::filesystem::path& exe,
    const std::vector<std::string>& args, const ToolFiles& files, const ToolOutputTaker& take_out)
{
    auto started = platform::Process::spawn(
        { .exe = exe, .args = args, .passed_files = files.passed, .working_folder = files.folder });
    if (!started)
        return std::move(started).take_error();
    auto tool = std::make_shared<ToolHandle>(std::move(started).value());
    platform::Pipe out = tool->process.take_stdout();
    platform::Pipe err = tool->process.take_stderr();
    job_table().add_loose(tool);

    platform::FinishedRun run;
    platform::read_both_to_end(
        std::move(out), std::move(err),
        take_out ? take_out : [&](std::string_view bytes) { run.out.append(bytes); },
        [&](std::string_view bytes) { run.err.append(bytes); });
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
            run.signal = tool->process.end_signal();
            return run;
        }
        // Without the tool lock, so that the close can kill meanwhile; the end wakes it at once.
        tool->process.wait_for_end(std::chrono::hours(1));
    }
}

} // namespace meldo
