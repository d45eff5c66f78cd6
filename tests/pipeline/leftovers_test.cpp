// What a run cut short leaves behind: a job's clean-up killed half-way is finished by the next
// run, a clean-up never takes a folder that was marked anew while it looked, Ctrl+C, SIGTERM and
// a hung-up terminal end a command-line mode with nothing of it left (and stop nothing once its
// output is in place), and a killed run's working
// files go with the next run while those of a living one, in any process namespace, and the
// person's own stay.

#include "media_test_support.h"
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

// The threads the process runs now.
std::size_t thread_count(pid_t pid)
{
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec))
        ++count;
    return count;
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
    fs::create_directories(rt.tmp());
    ASSERT_TRUE(platform::FolderLock::create(folder).value());
    const fs::path reached = rt.work().parent_path() / "reached";
    const fs::path gate = rt.work().parent_path() / "gate";

    // The next run's clean-up has opened that mark and is held before its lock...
    pid_t program = start_program(program_path(), { "--cut", source.string() }, out,
        { std::string("LD_PRELOAD=") + MELDO_HOLD_LOCK,
            "HOLD_LOCK_NAME=" + std::string(platform::kFolderMarkName),
            "HOLD_LOCK_REACHED=" + reached.string(), "HOLD_LOCK_UNTIL=" + gate.string() });
    ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
    // ...while another run removes the folder and a third marks a folder of the same name.
    fs::remove_all(folder);
    auto live = platform::FolderLock::create(folder).value();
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
        "case \"$last\" in /dev/fd/4) : > \"$last\"; exec sleep 600;; esac\n"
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

        EXPECT_EQ(read_file(out), "Остановлено: новый файл не записан\n");
        EXPECT_EQ(names_in(rt.work()), before);
        EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> {});
        std::error_code ignored;
        fs::remove_all(rt.tmp(), ignored);
    }
}

TEST_F(Leftovers, a_stop_that_comes_once_the_output_is_in_place_stops_nothing)
{
    // Each run is held right after its output has taken its place; the signal comes then.
    const fs::path reached = rt.work().parent_path() / "reached";
    const fs::path gate = rt.work().parent_path() / "gate";
    const fs::path video = rt.work() / "clip.mp4";
    make_video(video, 3, Sound::With);
    const fs::path wav = rt.work() / "out.wav";
    struct Case {
        int signal;
        std::vector<std::string> args;
        fs::path output;
    };
    for (const Case& c : {
             Case { SIGTERM, { "--cut", source.string() }, rt.work() / "talk — без пауз.mp3" },
             Case { SIGHUP, { "--subs", video.string() }, rt.work() / "clip — с субтитрами.mp4" },
             Case { SIGINT, { "--say", "win:ru", wav.string(), "Привет" }, wav },
         }) {
        SCOPED_TRACE(c.args.front());
        fs::remove(reached);
        fs::remove(gate);
        auto expected = names_in(rt.work());
        expected.push_back(c.output.filename().string());
        std::sort(expected.begin(), expected.end());

        pid_t program = start_program(program_path(), c.args, out,
            { std::string("LD_PRELOAD=") + MELDO_HOLD_AFTER_RENAME,
                "HOLD_RENAMED_TO=" + c.output.filename().string(),
                "HOLD_REACHED=" + reached.string(), "HOLD_UNTIL=" + gate.string() });
        ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
        // The stop has been taken once the thread that keeps its deadline runs.
        const auto threads = thread_count(program);
        kill(program, c.signal);
        EXPECT_TRUE(wait_until([&] { return thread_count(program) > threads; }));
        write_file(gate, "");

        EXPECT_EQ(wait_for_exit(program), 0);
        const std::string said = read_file(out);
        EXPECT_TRUE(said.starts_with("Готово: ")) << said;
        EXPECT_TRUE(said.ends_with(c.output.string() + "\n")) << said;
        EXPECT_GT(fs::file_size(c.output), 44u);
        EXPECT_EQ(names_in(rt.work()), expected);
        EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> {});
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

namespace {

// Holds a run of the program at a tool: the tool in place (see install_held_tool) writes the file
// "reached" into the folder that HOLD_AT names in the run's environment, and goes on only once the
// file "go" is there.
struct Hold {
    explicit Hold(const fs::path& folder)
        : folder(folder)
    {
        fs::create_directories(folder);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // A test that ends early lets its run go on, so that the run ends too.
    ~Hold() { let_go(); }

    std::string env() const { return "HOLD_AT=" + folder.string(); }
    bool wait_reached() const
    {
        return wait_until([&] { return fs::exists(folder / "reached"); });
    }
    void let_go() const { write_file(folder / "go", ""); }

    fs::path folder;
};

// `real`, run through a script at `at` that holds the runs whose arguments match the shell
// pattern `when` (the arguments joined by blanks) where HOLD_AT is set.
void install_held_tool(const fs::path& at, const fs::path& real, std::string_view when)
{
    fs::create_directories(at.parent_path());
    fs::remove(at);
    write_file(at,
        "#!/bin/sh\n"
        "case \"$*\" in "
            + std::string(when)
            + ")\n"
              "    if [ -n \"$HOLD_AT\" ]; then\n"
              "        : > \"$HOLD_AT/reached\"\n"
              "        while [ ! -e \"$HOLD_AT/go\" ]; do sleep 0.01; done\n"
              "    fi;;\n"
              "esac\n"
              "exec "
            + real.string() + " \"$@\"\n");
    fs::permissions(at, fs::perms::owner_all);
}

std::vector<std::string> names_starting(const fs::path& folder, std::string_view start)
{
    std::vector<std::string> found;
    for (const auto& name : names_in(folder)) {
        if (name.starts_with(start))
            found.push_back(name);
    }
    return found;
}

// The one working file whose name starts so, as a run leaves it: the file and its lock file.
// Empty when the folder holds anything else of that start.
std::vector<std::string> working_file_starting(const fs::path& folder, std::string_view start)
{
    auto names = names_starting(folder, start);
    if (names.size() != 2 || names[1] != names[0] + ".lock")
        return {};
    return names;
}

bool all_exist(const fs::path& folder, const std::vector<std::string>& names)
{
    return std::all_of(names.begin(), names.end(),
        [&](const std::string& name) { return fs::exists(folder / name); });
}

bool none_exists(const fs::path& folder, const std::vector<std::string>& names)
{
    return std::none_of(names.begin(), names.end(),
        [&](const std::string& name) { return fs::exists(folder / name); });
}

// A copy with subtitles is where an edit's FFmpeg runs longest: held there, the run has its
// subtitles in the temporary folder and its partial output beside the video.
struct HeldBurns : Leftovers {
    void SetUp() override
    {
        Leftovers::SetUp();
        install_held_tool(rt.root() / "engines" / "ffmpeg" / "ffmpeg", kSystemFfmpegPath,
            "*subtitles=*/dev/fd/4");
    }

    fs::path video(const std::string& name)
    {
        fs::path path = rt.work() / name;
        make_video(path, 3, Sound::With);
        return path;
    }
};

} // namespace

namespace {

// A share's locks (see tests/tools/share_locks.c) and a mode: each pair a case of its own, which
// ctest may run beside the others.
struct HeldBurnsOnShares : HeldBurns,
                           ::testing::WithParamInterface<std::tuple<std::string, std::string>> { };

} // namespace

TEST_P(HeldBurnsOnShares, on_a_network_share_each_mode_writes_its_output_and_takes_what_it_may)
{
    // Each mode, with what a killed run of it left beside its output and in the temporary folder:
    // a working file and its lock file each.
    struct Mode {
        std::vector<std::string> args;
        std::string output; // in work()
        std::string script; // its working file in the temporary folder
        std::vector<std::string> streams;
    };
    const fs::path clip = video("clip.mp4");
    const Mode modes[] = {
        { { "--cut", source.string() }, "talk — без пауз.mp3", "cut.tovrin-999999-5.txt",
            { "audio mp3" } },
        { { "--subs", clip.string() }, "clip — с субтитрами.mp4", "subs.tovrin-999999-5.srt",
            { "video h264 yuv420p", "audio aac" } },
        { { "--say", "win:ru", (rt.work() / "said.wav").string(), "Привет" }, "said.wav",
            "say.tovrin-999999-5.txt", { "audio pcm_s16le" } },
    };
    const Mode& mode = *std::find_if(std::begin(modes), std::end(modes),
        [](const Mode& m) { return m.args.front() == "--" + std::get<1>(GetParam()); });
    // Without locks a killed run's files cannot be told from a living one's: they stay.
    const std::string& locks = std::get<0>(GetParam());
    const bool leftovers_go = locks != "none";

    const std::string partial = mode.output + ".tovrin-999999-5.tmp";
    const std::vector<std::string> beside = { partial, partial + ".lock" };
    const std::vector<std::string> in_tmp = { mode.script, mode.script + ".lock" };
    fs::create_directories(rt.tmp());
    for (const auto& name : beside)
        write_file(rt.work() / name, "x");
    for (const auto& name : in_tmp)
        write_file(rt.tmp() / name, "x");
    auto work_after = names_in(rt.work());
    if (leftovers_go)
        std::erase_if(work_after, [&](const std::string& name) {
            return std::find(beside.begin(), beside.end(), name) != beside.end();
        });
    work_after.push_back(mode.output);
    std::sort(work_after.begin(), work_after.end());

    ASSERT_EQ(
        run(mode.args, { std::string("LD_PRELOAD=") + MELDO_SHARE_LOCKS, "SHARE_LOCKS=" + locks }),
        0)
        << read_file(out);
    const fs::path output = rt.work() / mode.output;
    const std::string line = read_file(out);
    EXPECT_TRUE(line.starts_with("Готово: ") && line.ends_with(output.string() + "\n")) << line;
    EXPECT_EQ(probed_streams(output), mode.streams);
    EXPECT_EQ(names_in(rt.work()), work_after);
    EXPECT_EQ(names_in(rt.tmp()), leftovers_go ? std::vector<std::string> {} : in_tmp);
}

INSTANTIATE_TEST_SUITE_P(EachShare, HeldBurnsOnShares,
    ::testing::Combine(
        ::testing::Values("cifs", "nfs", "none"), ::testing::Values("cut", "subs", "say")),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param); });

TEST_F(HeldBurns, a_second_copy_in_a_process_namespace_of_its_own_spares_a_running_edit)
{
    SKIP_UNLESS_ROOT("to run a copy in a process namespace of its own");
    const fs::path video = this->video("long.mp4");
    const Hold burn(rt.work().parent_path() / "burn");
    const pid_t first
        = start_program(program_path(), { "--subs", video.string() }, out, { burn.env() });
    ASSERT_TRUE(burn.wait_reached());
    const auto srt = working_file_starting(rt.tmp(), "subs.tovrin-");
    const auto partial = working_file_starting(rt.work(), "long — с субтитрами.mp4.tovrin-");
    ASSERT_EQ(srt.size(), 2u) << testing::PrintToString(names_in(rt.tmp()));
    ASSERT_EQ(partial.size(), 2u) << testing::PrintToString(names_in(rt.work()));
    // What a killed run of the same process id left, one file with its lock file and one
    // without, as an earlier version left them: the id says nothing about who holds a file.
    const std::string id = std::to_string(first);
    const std::vector<std::string> killed_run = { "subs.tovrin-" + id + "-99.srt",
        "subs.tovrin-" + id + "-99.srt.lock", "long — с субтитрами.mp4.tovrin-" + id + "-98.tmp" };
    write_file(rt.tmp() / killed_run[0], "1\n");
    write_file(rt.tmp() / killed_run[1], "");
    write_file(rt.work() / killed_run[2], "x");

    // The second copy, in a process namespace where no process has the first one's id, cuts a
    // recording of the same folder with the same temporary folder.
    const fs::path second_out = rt.work().parent_path() / "second.txt";
    ASSERT_EQ(wait_for_exit(start_program("/usr/bin/unshare",
                  { "--pid", "--fork", "--mount-proc", program_path().string(), "--cut",
                      source.string() },
                  second_out)),
        0)
        << read_file(second_out);
    EXPECT_TRUE(read_file(second_out).starts_with("Готово: ")) << read_file(second_out);
    EXPECT_TRUE(all_exist(rt.tmp(), srt));
    EXPECT_TRUE(all_exist(rt.work(), partial));
    EXPECT_EQ(names_in(rt.tmp()), srt);
    EXPECT_FALSE(fs::exists(rt.work() / killed_run[2]));

    burn.let_go();
    ASSERT_EQ(wait_for_exit(first), 0) << read_file(out);
    const fs::path output = rt.work() / "long — с субтитрами.mp4";
    EXPECT_EQ(read_file(out), "Готово: " + output.string() + "\n");
    EXPECT_GT(fs::file_size(output), 0u);
    EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> {});
    EXPECT_EQ(names_in(rt.work()),
        (std::vector<std::string> {
            "long — с субтитрами.mp4", "long.mp4", "talk — без пауз.mp3", "talk.wav" }));
}

TEST_F(
    HeldBurns, a_killed_edit_s_files_go_with_the_next_run_while_a_living_one_s_and_a_person_s_stay)
{
    const fs::path killed_video = video("killed.mp4");
    const fs::path living_video = video("living.mp4");
    const Hold killed_at(rt.work().parent_path() / "killed");
    const Hold living_at(rt.work().parent_path() / "living");

    // A run killed while FFmpeg burns leaves its subtitles and its partial output.
    const auto work_before = names_in(rt.work());
    const pid_t killed = start_program(
        program_path(), { "--subs", killed_video.string() }, out, { killed_at.env() });
    ASSERT_TRUE(killed_at.wait_reached());
    kill(killed, SIGKILL);
    ASSERT_EQ(wait_for_exit(killed), 128 + SIGKILL);
    const auto killed_tmp
        = working_file_starting(rt.tmp(), "subs.tovrin-" + std::to_string(killed) + "-");
    const auto killed_work = working_file_starting(rt.work(), "killed — с субтитрами.mp4.tovrin-");
    ASSERT_EQ(killed_tmp.size(), 2u) << testing::PrintToString(names_in(rt.tmp()));
    EXPECT_EQ(names_in(rt.tmp()), killed_tmp);
    ASSERT_EQ(killed_work.size(), 2u) << testing::PrintToString(names_in(rt.work()));
    EXPECT_EQ(names_in(rt.work()).size(), work_before.size() + 2);

    // Another run is at the same step, and the person keeps files of their own in both folders.
    const fs::path living_out = rt.work().parent_path() / "living.txt";
    const pid_t living = start_program(
        program_path(), { "--subs", living_video.string() }, living_out, { living_at.env() });
    ASSERT_TRUE(living_at.wait_reached());
    const auto living_tmp
        = working_file_starting(rt.tmp(), "subs.tovrin-" + std::to_string(living) + "-");
    const auto living_work = working_file_starting(rt.work(), "living — с субтитрами.mp4.tovrin-");
    ASSERT_EQ(living_tmp.size(), 2u);
    ASSERT_EQ(living_work.size(), 2u);
    const std::vector<std::string> persons_tmp
        = { "subs.srt", "cut-notes.txt", "мой.tmp", "say.tovrin.txt", "x.tovrin-1-2" };
    // Beside the recordings, names like the working files' but not of their shape.
    const std::vector<std::string> persons_work
        = { "killed — с субтитрами.mp4.bak", "x.12-3.tmp", "notes.tovrin-x-1.tmp",
              "notes.tovrin-2024-05.txt", "photo.tovrin-12-3.jpg", "clip.mp4.tovrin-007-1.tmp",
              "clip.mp4.tovrin-7-1.tmp.bak", ".tovrin-7-1.tmp", "clip.mp4.tovrin-7-1.lock" };
    for (const auto& name : persons_tmp)
        write_file(rt.tmp() / name, "моё");
    for (const auto& name : persons_work)
        write_file(rt.work() / name, "моё");

    // The next run takes what the killed run left, and nothing else.
    ASSERT_EQ(run({ "--cut", source.string() }), 0) << read_file(out);
    EXPECT_TRUE(none_exists(rt.tmp(), killed_tmp));
    EXPECT_TRUE(none_exists(rt.work(), killed_work));
    EXPECT_TRUE(all_exist(rt.tmp(), living_tmp));
    EXPECT_TRUE(all_exist(rt.work(), living_work));
    for (const auto& name : persons_tmp)
        EXPECT_EQ(read_file(rt.tmp() / name), "моё") << name;
    for (const auto& name : persons_work)
        EXPECT_EQ(read_file(rt.work() / name), "моё") << name;

    living_at.let_go();
    ASSERT_EQ(wait_for_exit(living), 0) << read_file(living_out);
    EXPECT_TRUE(fs::exists(rt.work() / "living — с субтитрами.mp4"));
    auto persons = persons_tmp;
    std::sort(persons.begin(), persons.end());
    EXPECT_EQ(names_in(rt.tmp()), persons);
}

TEST_F(Leftovers, a_killed_system_voice_leaves_only_its_text_which_the_next_run_takes)
{
    // espeak-ng, held while it speaks where the run asks for it.
    const fs::path bin = rt.work().parent_path() / "bin";
    install_held_tool(bin / "espeak-ng", "/usr/bin/espeak-ng", "*");
    const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
    const Hold killed_at(rt.work().parent_path() / "killed");
    const Hold living_at(rt.work().parent_path() / "living");
    auto say = [&](const std::string& wav) {
        return std::vector<std::string> { "--say", "win:ru", (rt.work() / wav).string(), "Привет",
            "мир" };
    };

    const auto work_before = names_in(rt.work());
    const pid_t killed
        = start_program(program_path(), say("killed.wav"), out, { path, killed_at.env() });
    ASSERT_TRUE(killed_at.wait_reached());
    kill(killed, SIGKILL);
    ASSERT_EQ(wait_for_exit(killed), 128 + SIGKILL);
    // Nothing beside the output; in the temporary folder, the text it spoke.
    EXPECT_EQ(names_in(rt.work()), work_before);
    const auto killed_text
        = working_file_starting(rt.tmp(), "say.tovrin-" + std::to_string(killed) + "-");
    ASSERT_EQ(killed_text.size(), 2u) << testing::PrintToString(names_in(rt.tmp()));
    EXPECT_EQ(names_in(rt.tmp()), killed_text);

    const fs::path living_out = rt.work().parent_path() / "living.txt";
    const pid_t living
        = start_program(program_path(), say("living.wav"), living_out, { path, living_at.env() });
    ASSERT_TRUE(living_at.wait_reached());
    const auto living_text
        = working_file_starting(rt.tmp(), "say.tovrin-" + std::to_string(living) + "-");
    ASSERT_EQ(living_text.size(), 2u);
    write_file(rt.tmp() / "say-notes.txt", "моё");

    ASSERT_EQ(run(say("next.wav"), { path }), 0) << read_file(out);
    EXPECT_TRUE(none_exists(rt.tmp(), killed_text));
    EXPECT_TRUE(all_exist(rt.tmp(), living_text));

    living_at.let_go();
    ASSERT_EQ(wait_for_exit(living), 0) << read_file(living_out);
    EXPECT_GT(fs::file_size(rt.work() / "living.wav"), 44u);
    EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> { "say-notes.txt" });
}

TEST_F(Leftovers, a_working_file_taken_before_its_lock_is_given_up_for_a_new_one)
{
    // The lock file of a system voice's text is made; before the program locks it, another run's
    // clean-up finds it unheld and removes it.
    const fs::path reached = rt.work().parent_path() / "reached";
    const fs::path gate = rt.work().parent_path() / "gate";
    const fs::path wav = rt.work() / "out.wav";
    const pid_t program
        = start_program(program_path(), { "--say", "win:ru", wav.string(), "Привет", "мир" }, out,
            { std::string("LD_PRELOAD=") + MELDO_HOLD_LOCK, "HOLD_LOCK_NAME=/say.tovrin-",
                "HOLD_LOCK_REACHED=" + reached.string(), "HOLD_LOCK_UNTIL=" + gate.string() });
    ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
    const auto lock = names_in(rt.tmp());
    for (const auto& name : lock)
        fs::remove(rt.tmp() / name);
    write_file(gate, "");
    ASSERT_EQ(lock.size(), 1u);
    EXPECT_TRUE(lock[0].starts_with("say.tovrin-") && lock[0].ends_with(".txt.lock")) << lock[0];

    // The program notices, and speaks through a text file that is there.
    ASSERT_EQ(wait_for_exit(program), 0) << read_file(out);
    EXPECT_TRUE(read_file(out).starts_with("Готово: ")) << read_file(out);
    EXPECT_GT(fs::file_size(wav), 44u);
    EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> {});
}
