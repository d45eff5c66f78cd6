// What a run cut short leaves behind: a job's clean-up killed half-way is finished by the next
// run, a clean-up never takes a folder that was marked anew while it looked, Ctrl+C, SIGTERM and
// a hung-up terminal end a command-line mode with nothing of it left, and a dead process's
// working files go with the next run while a living one's and the user's own stay.

#include "platform/folder_lock.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace meldo;
using namespace meldo::test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool has_name_starting(const fs::path& folder, std::string_view start)
{
    for (const auto& name : names_in(folder)) {
        if (name.starts_with(start))
            return true;
    }
    return false;
}

struct Leftovers : ::testing::Test {
    TestRuntime rt;
    fs::path source;
    fs::path out;

    void SetUp() override
    {
        rt.script(kAsrToolName, recogniser_script("phrase 0.6 1.4 привет\n"));
        source = rt.tone("talk.wav", 2);
        out = rt.work().parent_path() / "out.txt";
    }

    int run(const std::vector<std::string>& args, std::vector<std::string> env = {})
    {
        return wait_for_exit(start_program(program_path(), args, out, std::move(env)));
    }
};

} // namespace

TEST_F(Leftovers, a_job_clean_up_killed_at_any_step_is_finished_by_the_next_run)
{
    // The kill comes right after the converted audio goes, or right after the folder's mark.
    for (const char* last_removed : { "audio.wav", ".tovrin-meldo.lock" }) {
        SCOPED_TRACE(last_removed);
        int killed = run({ "--cut", source.string() },
            { std::string("LD_PRELOAD=") + MELDO_DIE_AFTER,
                std::string("DIE_AFTER=") + last_removed });
        ASSERT_EQ(killed, 128 + SIGKILL);
        ASSERT_TRUE(has_name_starting(rt.tmp(), "job_"))
            << testing::PrintToString(names_in(rt.tmp()));

        ASSERT_EQ(run({ "--cut", source.string() }), 0) << read_file(out);
        EXPECT_FALSE(has_name_starting(rt.tmp(), "job_"))
            << testing::PrintToString(names_in(rt.tmp()));
    }
}

TEST_F(Leftovers, a_clean_up_held_at_its_lock_spares_a_folder_marked_anew_meanwhile)
{
    // A killed run's folder, its mark unlocked.
    const fs::path folder = rt.tmp() / "job_cut";
    fs::create_directories(folder);
    ASSERT_TRUE(platform::FolderLock::mark(folder));
    const fs::path reached = rt.work().parent_path() / "reached";
    const fs::path gate = rt.work().parent_path() / "gate";

    // The next run's clean-up has opened that mark and is held before its lock...
    pid_t program = start_program(program_path(), { "--cut", source.string() }, out,
        { std::string("LD_PRELOAD=") + MELDO_HOLD_LOCK, "HOLD_LOCK_REACHED=" + reached.string(),
            "HOLD_LOCK_UNTIL=" + gate.string() });
    ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
    // ...while another run removes the folder and a third marks a folder of the same name.
    fs::remove_all(folder);
    fs::create_directory(folder);
    auto live = platform::FolderLock::mark(folder);
    ASSERT_TRUE(live);
    write_file(folder / "audio.wav", "идёт работа");
    write_file(gate, "");

    ASSERT_EQ(wait_for_exit(program), 0) << read_file(out);
    EXPECT_TRUE(read_file(out).starts_with("Готово: ")) << read_file(out);
    EXPECT_TRUE(live->still_in_place());
    EXPECT_EQ(read_file(folder / "audio.wav"), "идёт работа");
    EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> { "job_cut" });
}

TEST_F(Leftovers, ctrl_c_sigterm_or_a_hang_up_ends_a_mode_and_removes_its_files)
{
    // FFmpeg's cut writes its file beside the recording and then holds; so does the recogniser,
    // with the job's audio in the temporary folder.
    const fs::path ffmpeg = rt.root() / "engines" / "ffmpeg" / "ffmpeg";
    fs::remove(ffmpeg);
    write_file(ffmpeg,
        "#!/bin/sh\n"
        "for last; do :; done\n"
        "case \"$last\" in *.tmp) : > \"$last\"; exec sleep 600;; esac\n"
        "exec /usr/bin/ffmpeg \"$@\"\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);
    const fs::path gate = rt.work().parent_path() / "gate";

    struct Case {
        int signal;
        const char* held; // where the run is when the signal comes
    };
    for (Case c : { Case { SIGINT, "recogniser" }, Case { SIGTERM, "recogniser" },
             Case { SIGHUP, "recogniser" }, Case { SIGINT, "cut" }, Case { SIGTERM, "cut" },
             Case { SIGHUP, "cut" } }) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " during the " + c.held);
        const bool in_cut = std::string_view(c.held) == "cut";
        rt.script(kAsrToolName,
            in_cut ? recogniser_script("phrase 0.6 1.4 привет\n")
                   : "wait-for " + gate.string() + "\n");
        const auto before = names_in(rt.work());
        const auto recognised_before = rt.calls(kAsrToolName).size();

        pid_t program = start_program(program_path(), { "--cut", source.string() }, out);
        ASSERT_TRUE(wait_until([&] {
            return in_cut ? names_in(rt.work()).size() > before.size()
                          : rt.calls(kAsrToolName).size() > recognised_before;
        }));
        auto started = std::chrono::steady_clock::now();
        kill(program, c.signal);
        EXPECT_EQ(wait_for_exit(program), 128 + c.signal);
        std::printf("[ figure ] %s ended %.0f ms after the signal\n", c.held,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());

        EXPECT_EQ(read_file(out), "");
        EXPECT_EQ(names_in(rt.work()), before);
        EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> {});
        std::error_code ignored;
        fs::remove_all(rt.tmp(), ignored);
    }
}

TEST_F(Leftovers, under_nohup_a_hang_up_leaves_the_mode_running)
{
    const fs::path gate = rt.work().parent_path() / "gate";
    rt.script(
        kAsrToolName, recogniser_script("wait-for " + gate.string() + "\nphrase 0.6 1.4 привет\n"));
    pid_t program = start_program(
        "/usr/bin/nohup", { program_path().string(), "--cut", source.string() }, out);
    ASSERT_TRUE(wait_until([&] { return rt.calls(kAsrToolName).size() == 1; }));
    kill(program, SIGHUP);
    write_file(gate, "");
    EXPECT_EQ(wait_for_exit(program), 0);
    EXPECT_TRUE(read_file(out).starts_with("Готово: ")) << read_file(out);
}

TEST_F(Leftovers, a_dead_process_s_working_files_go_with_the_next_run_and_nothing_else)
{
    // A process that is gone, and one that lives.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    char dead[32], alive[32];
    std::snprintf(dead, sizeof dead, "%08x", static_cast<unsigned>(gone));
    std::snprintf(alive, sizeof alive, "%08x", static_cast<unsigned>(getpid()));
    const std::vector<std::string> dead_files = { std::string("cut-") + dead + "0000abcd.txt",
        std::string("subs-") + dead + "12345678.srt",
        "x.wav.tovrin-" + std::to_string(gone) + "-3.tmp" };
    const std::vector<std::string> kept_files
        = { std::string("cut-") + alive + "0000abcd.txt", "cut-notmine.txt", "subs-1234.srt",
              "x.wav.tovrin-" + std::to_string(getpid()) + "-3.tmp", "мой.tmp" };
    for (const auto& name : dead_files)
        write_file(rt.tmp() / name, "x");
    for (const auto& name : kept_files) {
        write_file(rt.tmp() / name, "x");
        write_file(rt.work() / name, "x");
    }
    write_file(rt.work() / ("talk — без пауз.mp3.tovrin-" + std::to_string(gone) + "-2.tmp"), "x");

    ASSERT_EQ(run({ "--cut", source.string() }), 0) << read_file(out);
    std::vector<std::string> kept(kept_files.begin(), kept_files.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(rt.tmp()), kept);
    kept.push_back("talk.wav");
    kept.push_back("talk — без пауз.mp3");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(rt.work()), kept);
}
