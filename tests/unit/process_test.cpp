#include "platform/process.h"

#include "stand_in_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace meldo::platform {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    using test::TempDir;

    bool is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    // A zombie still answers kill(pid, 0); only a reaped process is gone.
    bool becomes_gone(pid_t pid, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (is_gone(pid))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    pid_t read_pid(const fs::path& file)
    {
        for (int i = 0; i < 500; ++i) {
            std::string text = test::read_file(file);
            if (!text.empty())
                return static_cast<pid_t>(std::stol(text));
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no pid in " << file;
        return -1;
    }

    TEST(Process, passes_each_argument_unchanged_without_a_shell)
    {
        TempDir dir;
        auto tool = test::install_stand_in(dir.path(), "echo", "out-args\n");
        std::vector<std::string> args
            = { "two words", "\"quoted\"", "$HOME", "a;b|c", "*", "", "Привет", "--x=1" };
        auto run = run_to_end(tool, args);
        ASSERT_TRUE(run) << run.error().message;
        std::string expected;
        for (const auto& arg : args)
            expected += arg + "\n";
        EXPECT_EQ(run->out, expected);
        EXPECT_EQ(run->err, "");
        EXPECT_EQ(run->exit_code, 0);
    }

    TEST(Process, runs_in_the_given_working_folder)
    {
        TempDir dir;
        auto tool = test::install_stand_in(dir.path(), "cwd", "out-cwd\n");
        auto run = run_to_end(tool, {}, dir.path());
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->out, fs::canonical(dir.path()).string() + "\n");
    }

    TEST(Process, start_failures_carry_the_systems_reason)
    {
        TempDir dir;
        test::write_file(dir / "plain.txt", "not a program");
        auto tool = test::install_stand_in(dir.path(), "fine", "");
        struct Case {
            fs::path exe;
            fs::path working_dir;
            std::string message;
        } cases[] = {
            { dir / "missing", {}, "No such file or directory (os error 2)" },
            { dir / "plain.txt", {}, "Permission denied (os error 13)" },
            { dir.path(), {}, "Permission denied (os error 13)" },
            { tool, dir / "no-such-folder", "No such file or directory (os error 2)" },
        };
        for (const auto& c : cases) {
            auto started = Process::spawn({ c.exe, {}, c.working_dir });
            ASSERT_FALSE(started) << c.exe;
            EXPECT_EQ(started.error().message, c.message) << c.exe;
        }
    }

    TEST(Process, run_to_end_drains_both_streams_of_a_chatty_tool)
    {
        TempDir dir;
        // Standard error first: a reader that drained only standard output would stall here.
        auto tool = test::install_stand_in(
            dir.path(), "chatty", "err-fill 3\nout-fill 3\nerr-raw end\nexit 5\n");
        auto run = run_to_end(tool, {});
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, 5);
        EXPECT_EQ(run->out.size(), 3u << 20);
        EXPECT_EQ(run->err.size(), (3u << 20) + 3);
        EXPECT_EQ(run->err.substr(run->err.size() - 3), "end");
    }

    TEST(Process, kill_ends_the_tool_and_the_end_is_seen_at_once)
    {
        TempDir dir;
        auto tool = test::install_stand_in(dir.path(), "sleeper", "sleep 60000\n");
        auto started = Process::spawn({ tool, {}, {} });
        ASSERT_TRUE(started) << started.error().message;
        Process& process = started.value();

        auto state = process.try_wait();
        ASSERT_TRUE(state);
        EXPECT_FALSE(state.value());

        process.kill();
        auto before = std::chrono::steady_clock::now();
        process.wait_for_end(30s);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
        state = process.try_wait();
        ASSERT_TRUE(state);
        ASSERT_TRUE(state.value());
        EXPECT_EQ(*state.value(), 128 + SIGKILL);

        // Asking again and killing a reaped tool change nothing.
        process.kill();
        EXPECT_EQ(*process.try_wait().value(), 128 + SIGKILL);
    }

    TEST(Process, destroying_a_running_process_kills_and_reaps_it)
    {
        TempDir dir;
        auto tool = test::install_stand_in(dir.path(), "sleeper", "write-pid arg:1\nsleep 60000\n");
        pid_t pid;
        {
            auto started = Process::spawn({ tool, { (dir / "pid").string() }, {} });
            ASSERT_TRUE(started) << started.error().message;
            pid = read_pid(dir / "pid");
        }
        EXPECT_TRUE(is_gone(pid));
    }

    TEST(Process, let_go_leaves_the_tool_running_and_reaps_it_when_it_ends)
    {
        TempDir dir;
        // The tool runs until the test lets it end.
        auto tool
            = test::install_stand_in(dir.path(), "short", "write-pid arg:1\nwait-for arg:2\n");
        auto started
            = Process::spawn({ tool, { (dir / "pid").string(), (dir / "go").string() }, {} });
        ASSERT_TRUE(started) << started.error().message;
        pid_t pid = read_pid(dir / "pid");
        started.value().let_go();
        EXPECT_FALSE(started.value().is_started());
        EXPECT_FALSE(is_gone(pid));
        test::write_file(dir / "go", "");
        EXPECT_TRUE(becomes_gone(pid, 10s));
    }

    TEST(Process, a_tool_does_not_outlive_the_thread_that_started_it)
    {
        TempDir dir;
        auto tool = test::install_stand_in(dir.path(), "sleeper", "write-pid arg:1\nsleep 60000\n");
        std::thread starter([&] {
            auto started = Process::spawn({ tool, { (dir / "pid").string() }, {} });
            ASSERT_TRUE(started) << started.error().message;
            read_pid(dir / "pid");
            started.value().let_go();
        });
        starter.join();
        EXPECT_TRUE(becomes_gone(read_pid(dir / "pid"), 10s));
    }

    TEST(Process, descriptors_of_the_program_do_not_leak_into_tools)
    {
        TempDir dir;
        auto tool = test::install_stand_in(dir.path(), "sleeper", "sleep 60000\n");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0); // deliberately without close-on-exec
        auto started = Process::spawn({ tool, {}, {} });
        ASSERT_TRUE(started) << started.error().message;
        close(fds[1]);
        // With the write end leaked into the tool, the pipe would stay open for a minute.
        pollfd watch = { fds[0], POLLIN, 0 };
        ASSERT_EQ(poll(&watch, 1, 5000), 1);
        char byte;
        EXPECT_EQ(read(fds[0], &byte, 1), 0);
        close(fds[0]);
    }

} // namespace
} // namespace meldo::platform
