#include "engine/tool_runner.h"

#include "engine/job_table.h"
#include "engine/kept_tool.h"
#include "engine/tool_output.h"
#include "stand_in_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace meldo {
namespace {

    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;

    class ToolRunner : public ::testing::Test {
    protected:
        fs::path tool(const std::string& name, std::string_view script)
        {
            return test::install_stand_in(m_dir.path(), name, script);
        }

        void TearDown() override
        {
            for (const char* id : { "job", "a", "b", "c" })
                remove_job(id);
        }

        // Reaped processes are gone; the stand-ins write their pid first thing.
        static bool is_gone(const fs::path& pid_file)
        {
            std::string text = test::read_file(pid_file);
            if (text.empty())
                return false;
            return ::kill(static_cast<pid_t>(std::stol(text)), 0) != 0 && errno == ESRCH;
        }

        test::TempDir m_dir;
    };

    bool every_line(std::string_view) { return true; }
    bool phrase_line(std::string_view line) { return parse_asr_line(line).has_value(); }

    TEST_F(ToolRunner, joins_both_streams_decoded_as_utf8)
    {
        struct Case {
            const char* script;
            bool success;
            std::string output;
        } cases[] = {
            { "", true, "\n" },
            { "out-raw a\\r\\n\nout \\tb\nerr warn\nexit 3\n", false, "a\r\n\tb\n\nwarn\n" },
            { "out-raw ok\\xff\\xfeend\nerr-raw \\xd0\\x9f\\xd0", true,
                "ok\uFFFD\uFFFDend\nП\uFFFD" },
            { "err only\nexit 1\n", false, "\nonly\n" },
        };
        // Short outputs lie wholly within the kept tails, whichever lines a filter takes.
        for (const auto& c : cases) {
            for (ToolLineFilter keep : { ToolLineFilter(nullptr), every_line }) {
                auto outcome = run_tool("job", { tool("t", c.script), {} }, {}, keep);
                ASSERT_TRUE(outcome) << outcome.error().message;
                EXPECT_EQ(outcome->success, c.success) << c.script;
                EXPECT_EQ(outcome->output, c.output) << c.script;
            }
        }
    }

    TEST_F(ToolRunner, passes_the_arguments_as_given)
    {
        fs::path log = m_dir / "calls.txt";
        auto program = tool("sherpa", "log " + log.string() + "\n");
        auto outcome = run_tool("job", { program, { "--tokens=/a b/tokens.txt", "", "x\ny" } }, {});
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(test::read_file(log), "--- sherpa\n--tokens=/a b/tokens.txt\n\nx\\ny\n");
    }

    TEST_F(ToolRunner, a_tool_that_writes_megabytes_to_both_streams_does_not_stall)
    {
        auto program = tool("chatty", "err-fill 6\nout-fill 6\nerr-fill 2\nout end\n");
        // Every line wanted: both streams whole.
        auto outcome = run_tool("job", { program, {} }, {}, every_line);
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(outcome->success);
        EXPECT_EQ(outcome->output.size(), (6u << 20) + 4 + 1 + (8u << 20));
        // None wanted: of each stream, the last 64 KiB (whole lines of 1 KiB).
        outcome = run_tool("job", { program, {} }, {});
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_TRUE(outcome->output.starts_with(std::string(1023, 'x') + "\n"));
        EXPECT_EQ(outcome->output.size(), (4 + 63 * 1024) + 1 + kToolErrorTail);
    }

    TEST_F(ToolRunner, keeps_every_accepted_line_in_place_and_the_tail_of_the_others)
    {
        // Over 64 KiB of phrases on standard error, as the recogniser writes them, between
        // megabytes of other lines; an endless last line keeps only its end.
        auto program = tool("asr",
            "out first\nerr-fill 2\nphrases 3000\nerr-fill 1\nerr tail line\n"
            "out-fill 2\nout-raw "
                + std::string(kToolLongestLine + 10, 'y') + " -- 2: end\n");
        auto outcome = run_tool("job", { program, {} }, {}, phrase_line);
        ASSERT_TRUE(outcome) << outcome.error().message;
        const std::string& output = outcome->output;

        std::size_t err_start = output.find("\n0.600 -- 0.900: фраза 1\n");
        ASSERT_NE(err_start, std::string::npos);
        std::string_view out = std::string_view(output).substr(0, err_start);
        EXPECT_TRUE(out.ends_with(std::string(kToolErrorTail - 10, 'y') + " -- 2: end"));
        EXPECT_LE(out.size(), kToolErrorTail);

        std::string_view err = std::string_view(output).substr(err_start + 1);
        std::string phrases;
        for (int i = 0; i < 3000; ++i)
            phrases += std::to_string(i) + ".600 -- " + std::to_string(i) + ".900: фраза "
                + std::to_string(i + 1) + "\n";
        ASSERT_GT(phrases.size(), kToolErrorTail);
        EXPECT_TRUE(err.starts_with(phrases));
        std::string_view others = err.substr(phrases.size());
        EXPECT_TRUE(others.ends_with(std::string(1023, 'x') + "\ntail line\n"));
        EXPECT_LE(others.size(), kToolErrorTail);
    }

    TEST_F(ToolRunner, a_program_that_cannot_start_fails_with_its_quoted_path)
    {
        test::write_file(m_dir / "not-executable", "");
        std::string dir = m_dir.path().string();
        struct Case {
            fs::path program;
            std::string message;
        } cases[] = {
            { "/nonexistent/tools/ffmpeg",
                "Не удалось запустить \"/nonexistent/tools/ffmpeg\": No such file or directory "
                "(os error 2)" },
            { m_dir / "back\\slash \"q\"\ttab\r\nline\x01\x7f",
                "Не удалось запустить \"" + dir
                    + "/back\\\\slash \\\"q\\\"\\ttab\\r\\nline\\u{1}\\u{7f}\": No such file or "
                      "directory (os error 2)" },
            { m_dir / "Запись\xff",
                "Не удалось запустить \"" + dir
                    + "/Запись\uFFFD\": No such file or directory (os error 2)" },
            { m_dir / "not-executable",
                "Не удалось запустить \"" + dir
                    + "/not-executable\": Permission denied (os error 13)" },
        };
        for (const auto& c : cases) {
            auto outcome = run_tool("job", { c.program, {} }, {});
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, c.message);
        }
    }

    TEST_F(ToolRunner, a_cancel_before_the_start_starts_nothing)
    {
        fs::path marker = m_dir / "started";
        auto program = tool("t", "write-text " + marker.string() + " yes\n");
        enter_job("job");
        request_cancel("job");
        auto outcome = run_tool("job", { program, {} }, [] {});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, kCanceled);
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(fs::exists(marker));
    }

    TEST_F(ToolRunner, a_cancel_while_the_tool_runs_kills_it_and_fails_the_run)
    {
        fs::path pid_file = m_dir / "pid";
        auto program = tool("t", "write-pid " + pid_file.string() + "\nout partial\nsleep 60000\n");
        enter_job("job");
        int ticks = 0;
        bool canceled = false;
        auto started = Clock::now();
        auto outcome = run_tool("job", { program, {} }, [&] {
            // The tool is registered before the first tick; cancel once it has written its pid,
            // which a loaded machine may take longer than a tick to do.
            if (++ticks >= 2 && !canceled && !test::read_file(pid_file).empty()) {
                request_cancel("job");
                canceled = true;
            }
        });
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, kCanceled);
        EXPECT_LT(Clock::now() - started, 30s); // the tool would sleep for a minute
        EXPECT_TRUE(is_gone(pid_file));
        EXPECT_GE(ticks, 2);
    }

    TEST_F(ToolRunner, a_tool_whose_state_cannot_be_asked_fails_the_run_and_is_unregistered)
    {
        // With SIGCHLD ignored the system reaps the tool itself, so asking for its state fails.
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
        enter_job("job");
        bool registered = false;
        fs::path ticked = m_dir / "ticked";
        auto outcome
            = run_tool("job", { tool("t", "wait-for " + ticked.string() + "\n"), {} }, [&] {
                  registered = job_has_child("job");
                  test::write_file(ticked, "");
              });
        sigaction(SIGCHLD, &before, nullptr);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "No child processes (os error 10)");
        EXPECT_TRUE(registered);
        EXPECT_FALSE(job_has_child("job"));
    }

    TEST_F(ToolRunner, kill_all_ends_the_tools_of_three_jobs)
    {
        std::vector<std::future<Result<ToolOutcome>>> runs;
        for (const char* id : { "a", "b", "c" }) {
            enter_job(id);
            auto program = tool(id, "write-pid " + (m_dir / id).string() + ".pid\nsleep 60000\n");
            runs.push_back(std::async(std::launch::async, [id, program] {
                return run_tool(id, { program, {} }, {});
            }));
        }
        // Wait until every tool runs its script and is listed for its job: a loaded machine may
        // run the tool before the runner has listed it.
        for (const char* id : { "a", "b", "c" }) {
            ASSERT_TRUE(test::wait_until([&] {
                return !test::read_file(m_dir / (std::string(id) + ".pid")).empty()
                    && job_has_child(id);
            }));
        }

        kill_all_jobs();
        for (auto& run : runs) {
            ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
            auto outcome = run.get();
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, kCanceled);
        }
        for (const char* id : { "a", "b", "c" })
            EXPECT_TRUE(is_gone(m_dir / (std::string(id) + ".pid"))) << id;
    }

    TEST_F(ToolRunner, a_tool_of_no_job_runs_to_its_end_unless_every_tool_is_killed)
    {
        auto done = run_tool_to_end(tool("t", "out hello\nerr-raw warn\nexit 3\n"), {});
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(done->exit_code, 3);
        EXPECT_EQ(done->out, "hello\n");
        EXPECT_EQ(done->err, "warn");

        fs::path pid = m_dir / "loose.pid";
        auto program = tool("loose", "write-pid " + pid.string() + "\nsleep 60000\n");
        auto run
            = std::async(std::launch::async, [program] { return run_tool_to_end(program, {}); });
        while (test::read_file(pid).empty())
            std::this_thread::sleep_for(10ms);
        // The tool may run before the runner has listed it, and a kill before that misses it:
        // the kill is repeated until the run ends. Nothing else ends the tool.
        ASSERT_TRUE(test::wait_until([&] {
            kill_all_jobs();
            return run.wait_for(0s) == std::future_status::ready;
        }));
        auto killed = run.get();
        ASSERT_TRUE(killed) << killed.error().message;
        EXPECT_EQ(killed->exit_code, 128 + SIGKILL);
        EXPECT_TRUE(is_gone(pid));

        auto missing = run_tool_to_end(m_dir / "nothing-here", {});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    }

    TEST_F(ToolRunner, a_kept_tool_outlives_the_thread_that_started_it_until_every_tool_is_killed)
    {
        std::unique_ptr<KeptTool> kept;
        std::thread([&] {
            auto started = KeptTool::start("/bin/cat", {});
            ASSERT_TRUE(started) << started.error().message;
            kept = std::move(started).value();
        }).join();
        ASSERT_TRUE(kept);
        // What goes into its input comes back from its output.
        ASSERT_TRUE(kept->input().write_all("ping\n"));
        EXPECT_EQ(kept->output().read_exactly(5), "ping\n");

        kill_all_jobs();
        EXPECT_EQ(kept->output().read_exactly(1), std::nullopt);
        // Writing to the ended tool fails (once the system has closed its input) instead of
        // ending the program with SIGPIPE.
        Result<void> late;
        ASSERT_TRUE(test::wait_until([&] { return !(late = kept->input().write_all("late\n")); }));
        EXPECT_EQ(late.error().message, "Broken pipe (os error 32)");
        kept.reset();

        auto missing = KeptTool::start(m_dir / "nothing-here", {});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    }

    TEST_F(ToolRunner, ticks_come_about_every_poll_period_while_the_tool_runs)
    {
        // The tool runs until the sixth tick.
        fs::path sixth = m_dir / "sixth-tick";
        auto program = tool("t", "wait-for " + sixth.string() + "\n");
        std::vector<Clock::time_point> ticks;
        auto started = Clock::now();
        auto outcome = run_tool("job", { program, {} }, [&] {
            ticks.push_back(Clock::now());
            if (ticks.size() == 6)
                test::write_file(sixth, "");
        });
        auto ended = Clock::now();
        ASSERT_TRUE(outcome) << outcome.error().message;

        // Nominally at 0, 0.3, ... 1.5 s: six ticks.
        // A loaded machine may stretch the run, never the rate: at most one tick per period.
        EXPECT_GE(ticks.size(), 4u);
        EXPECT_LE(ticks.size(), static_cast<std::size_t>((ended - started) / 250ms) + 1);
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GE(ticks[i] - ticks[i - 1], 250ms) << "tick " << i;
        // How soon the first tick comes and the end is noticed depends on the machine's load:
        // the pipeline bench prints the ticks it sees.
    }

} // namespace
} // namespace meldo

namespace meldo {
namespace {

    // The process's peak resident memory, in bytes.
    std::size_t peak_memory()
    {
        std::string status = test::read_file("/proc/self/status");
        auto at = status.find("VmHWM:");
        return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
    }

} // namespace

TEST_F(ToolRunner, a_flood_of_other_lines_keeps_only_their_tail_in_memory)
{
    fs::path program = tool("flood",
        "out whole\nphrase 0.6 1 первая\nerr-fill 300\nphrase 1.2 2 вторая\n"
        "err-raw last words \\xd0\\x96\n");
    auto outcome = run_tool("job", { program, {} }, {}, phrase_line);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->output.starts_with("whole\n\n0.600 -- 1.000: первая\n"));
    EXPECT_TRUE(outcome->output.ends_with("\n1.200 -- 2.000: вторая\nlast words Ж"));
    EXPECT_LE(outcome->output.size(), 100u + kToolErrorTail);
    EXPECT_LT(peak_memory(), 150u << 20) << "peak resident memory";
}

} // namespace meldo
