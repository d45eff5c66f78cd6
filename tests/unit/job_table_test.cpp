#include "engine/job_table.h"

#include "stand_in_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace meldo {
namespace {

    using namespace std::chrono_literals;
    namespace fs = std::filesystem;

    // Each test starts real sleeping tools and registers them the way a tool run does.
    class JobTable : public ::testing::Test {
    protected:
        SharedTool start_sleeper()
        {
            auto started = platform::Process::spawn({ m_sleeper, {}, {} });
            EXPECT_TRUE(started) << started.error().message;
            auto handle = std::make_shared<ToolHandle>(std::move(started).value());
            m_started.push_back(handle);
            return handle;
        }

        // The exit code once the tool has ended within a few seconds, else nothing.
        static std::optional<int> ended(
            const SharedTool& tool, std::chrono::milliseconds limit = 5s)
        {
            std::lock_guard guard(tool->lock);
            tool->process.wait_for_end(limit);
            return tool->process.try_wait().value();
        }

        void TearDown() override
        {
            for (const char* id : { "a", "b", "c" })
                remove_job(id);
            for (auto& tool : m_started) {
                std::lock_guard guard(tool->lock);
                tool->process.kill();
            }
        }

        test::TempDir m_dir;
        fs::path m_sleeper = test::install_stand_in(m_dir.path(), "sleeper", "sleep 60000\n");
        std::vector<SharedTool> m_started;
    };

    TEST_F(JobTable, cancel_marks_the_job_and_kills_its_tool)
    {
        enter_job("a");
        EXPECT_FALSE(is_cancelled("a"));
        auto tool = start_sleeper();
        set_job_child("a", tool);

        request_cancel("a");
        EXPECT_TRUE(is_cancelled("a"));
        EXPECT_EQ(ended(tool), 128 + SIGKILL);

        request_cancel("a"); // a second cancel changes nothing
        EXPECT_TRUE(is_cancelled("a"));
    }

    TEST_F(JobTable, unknown_ids_are_ignored)
    {
        request_cancel("nobody");
        EXPECT_FALSE(is_cancelled("nobody"));

        // Without an entry a tool is not stored, so a later entry's cancel cannot reach it.
        auto tool = start_sleeper();
        set_job_child("a", tool);
        enter_job("a");
        request_cancel("a");
        EXPECT_EQ(ended(tool, 300ms), std::nullopt);
    }

    TEST_F(JobTable, entering_an_id_again_replaces_the_entry_without_ending_its_tool)
    {
        enter_job("a");
        auto first = start_sleeper();
        set_job_child("a", first);
        request_cancel("b");
        EXPECT_EQ(ended(first, 100ms), std::nullopt);

        enter_job("a");
        EXPECT_FALSE(is_cancelled("a"));
        request_cancel("a");
        EXPECT_TRUE(is_cancelled("a"));
        EXPECT_EQ(ended(first, 300ms), std::nullopt);
    }

    TEST_F(JobTable, unregistering_or_removing_lets_go_without_ending_the_tool)
    {
        enter_job("a");
        auto tool = start_sleeper();
        set_job_child("a", tool);
        set_job_child("a", nullptr);
        request_cancel("a");
        EXPECT_EQ(ended(tool, 300ms), std::nullopt);

        enter_job("b");
        set_job_child("b", tool);
        remove_job("b");
        EXPECT_FALSE(is_cancelled("b"));
        kill_all_jobs();
        EXPECT_EQ(ended(tool, 300ms), std::nullopt);
    }

    TEST_F(JobTable, kill_all_cancels_every_job_and_kills_every_tool)
    {
        kill_all_jobs(); // an empty table

        std::vector<SharedTool> tools;
        for (const char* id : { "a", "b", "c" }) {
            enter_job(id);
            tools.push_back(start_sleeper());
            set_job_child(id, tools.back());
        }
        enter_job("idle"); // a job between tools
        kill_all_jobs();

        for (const char* id : { "a", "b", "c", "idle" })
            EXPECT_TRUE(is_cancelled(id)) << id;
        for (const auto& tool : tools)
            EXPECT_EQ(ended(tool), 128 + SIGKILL);
        remove_job("idle");
    }

    TEST_F(JobTable, tools_of_no_job_end_with_kill_all_and_after_the_close_at_once)
    {
        meldo::JobTable table;
        auto loose = start_sleeper();
        auto removed = start_sleeper();
        EXPECT_TRUE(table.add_loose(loose));
        EXPECT_TRUE(table.add_loose(removed));
        table.remove_loose(removed);
        table.kill_all();
        EXPECT_EQ(ended(loose), 128 + SIGKILL);
        EXPECT_EQ(ended(removed, 300ms), std::nullopt);
        EXPECT_FALSE(table.is_closed());

        table.enter("a");
        auto job_tool = start_sleeper();
        table.set_child("a", job_tool);
        auto open_loose = start_sleeper();
        EXPECT_TRUE(table.add_loose(open_loose));
        table.close();
        EXPECT_TRUE(table.is_closed());
        EXPECT_TRUE(table.is_cancelled("a"));
        EXPECT_EQ(ended(job_tool), 128 + SIGKILL);
        EXPECT_EQ(ended(open_loose), 128 + SIGKILL);

        // Whatever comes after the close ends at once.
        table.enter("b");
        EXPECT_TRUE(table.is_cancelled("b"));
        auto late = start_sleeper();
        EXPECT_FALSE(table.add_loose(late));
        EXPECT_EQ(ended(late), 128 + SIGKILL);
    }

    TEST_F(JobTable, the_last_holder_letting_go_leaves_the_tool_running)
    {
        auto tool = test::install_stand_in(m_dir.path(), "pid", "write-pid arg:1\nsleep 60000\n");
        fs::path pid_file = m_dir / "pid.txt";
        auto started = platform::Process::spawn({ tool, { pid_file.string() }, {} });
        ASSERT_TRUE(started) << started.error().message;
        auto handle = std::make_shared<ToolHandle>(std::move(started).value());
        enter_job("a");
        set_job_child("a", handle);
        handle.reset();
        remove_job("a");

        pid_t pid = -1;
        for (int i = 0; i < 500 && pid < 0; ++i) {
            std::string text = test::read_file(pid_file);
            if (!text.empty())
                pid = static_cast<pid_t>(std::stol(text));
            else
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
        ::kill(pid, SIGKILL);
    }

} // namespace
} // namespace meldo
