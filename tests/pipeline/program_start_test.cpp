// The program's start. A stop signal at any moment of it ends a command-line mode as a stop ends
// it later, also while the executable loads the program's library; the window's program ends
// at once while the toolkit waits on a display that takes the connection and never answers,
// leaving nothing for the next start to take for a crash. An executable whose library is
// missing, damaged or another user's says so in one line.

#include "commands/kept_record.h"
#include "media_test_support.h"
#include "platform/process.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meldo;
using namespace meldo::test;

namespace {

// An X server's listening socket that answers nobody, on the abstract name clients try first;
// the display's number.
struct SilentDisplay {
    int socket = -1;
    int number = 0;

    SilentDisplay()
    {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (number = 7000 + ::getpid() % 2000; number < 9999; ++number) {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            name.copy(address.sun_path + 1, name.size());
            socklen_t size = offsetof(sockaddr_un, sun_path) + 1 + name.size();
            if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0
                && ::listen(socket, 4) == 0)
                return;
        }
    }
    ~SilentDisplay() { ::close(socket); }

    // The next client's connection, held open and never answered; -1 when none came.
    int wait_for_client() const
    {
        pollfd waiting { socket, POLLIN, 0 };
        auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit);
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1)
            return -1;
        return ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// The program's exit code (128 plus a signal), or -1 when it had not ended within the limit; it
// is then killed.
int exit_within_limit(pid_t program)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(program, &status, WNOHANG) == program)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10'000);
    }
    ::kill(program, SIGKILL);
    wait_for_exit(program);
    return -1;
}

} // namespace

TEST(ProgramStart, a_stop_signal_ends_a_start_that_waits_for_its_display)
{
    SilentDisplay display;
    ASSERT_GE(display.socket, 0);
    TempDir home;
    pid_t program = start_program(program_path(), {}, home / "out",
        { "DISPLAY=:" + std::to_string(display.number), "GDK_BACKEND=x11",
            "APPDATA=" + home.path().string(), "XDG_CONFIG_HOME=" + home.path().string(),
            "TOVRIN_TMP=" + (home / "tmp").string() });
    int client = display.wait_for_client();
    ASSERT_GE(client, 0) << "the program never reached for its display";

    ::kill(program, SIGTERM);
    EXPECT_EQ(exit_within_limit(program), 128 + SIGTERM);
    ::close(client);
    EXPECT_FALSE(fs::exists(home / "Tovrin" / "meldo" / "kept"));
}

namespace {

// The libraries the process has mapped, by file name, but for those the system maps before any
// code of the executable runs: the executable itself, the system's loader with its cache, and the
// C library.
std::vector<std::string> libraries_mapped(pid_t pid, const fs::path& executable)
{
    std::set<std::string> found;
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const fs::path file = line.substr(slash);
        const std::string name = file.filename().string();
        if (file != executable && !name.starts_with("ld-linux") && !name.starts_with("ld.so.")
            && !name.starts_with("libc.so"))
            found.insert(name);
    }
    return { found.begin(), found.end() };
}

// Each command-line mode, with a copy of the program whose self-test report lands in the test's
// own folder.
struct EarlyStops : ::testing::TestWithParam<std::string> {
    TestRuntime rt;
    TempDir bin;
    fs::path program;

    struct Mode {
        std::vector<std::string> args;
        fs::path output;
        std::string stopped; // what a stopped run prints
        std::string done; // how the line of a run that ended before the stop begins
    };

    void SetUp() override
    {
        rt.script(kAsrToolName, recogniser_script("phrase 0.6 1.4 привет\n"));
        program = copy_program(bin.path());
    }

    Mode mode()
    {
        const std::string stopped = "Остановлено: новый файл не записан\n";
        const std::string& name = GetParam();
        if (name == "cut")
            return { { "--cut", rt.tone("talk.wav").string() }, rt.work() / "talk — без пауз.mp3",
                stopped, "Готово: " };
        if (name == "subs") {
            make_video(rt.work() / "clip.mp4", 2, Sound::With);
            return { { "--subs", (rt.work() / "clip.mp4").string() },
                rt.work() / "clip — с субтитрами.mp4", stopped, "Готово: " };
        }
        if (name == "say")
            return { { "--say", "win:ru", (rt.work() / "said.wav").string(), "Привет" },
                rt.work() / "said.wav", stopped, "Готово: " };
        // The self-test prints nothing, stopped or not.
        return { { "--selftest", rt.tone("talk.wav").string() }, bin / "tovrin-selftest.log", "",
            "" };
    }
};

} // namespace

TEST_P(EarlyStops, a_stop_at_any_moment_of_the_start_ends_the_mode_as_a_stop_does_later)
{
    const Mode mode = this->mode();
    const auto before = names_in(rt.work());
    const fs::path out = bin / "out.txt";
    // The loading of the program's libraries took its first 80 ms; each run is stopped at its own
    // moment of the first 150, a hundred moments spread over them.
    constexpr int kRuns = 100;
    constexpr double kSpreadMs = 150;
    std::mt19937 random(std::random_device {}());
    std::uniform_real_distribution<double> within(0, kSpreadMs / kRuns);
    const int signals[] = { SIGINT, SIGTERM, SIGHUP };
    int unguarded = 0;
    for (int run = 0; run < kRuns; ++run) {
        const int signal = signals[run % 3];
        const double delay_ms = run * kSpreadMs / kRuns + within(random);
        SCOPED_TRACE(std::string(strsignal(signal)) + " " + std::to_string(delay_ms)
            + " ms after the start");

        const pid_t started = start_program(program, mode.args, out);
        std::this_thread::sleep_until(
            std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(delay_ms));
        // The libraries first: a process found unguarded afterwards had mapped no more then.
        const auto libraries = libraries_mapped(started, program);
        const SignalHandling handling = signal_handling(started, signal);
        const bool guarded = handling.held || handling.caught || handling.ended;
        ::kill(started, signal);
        const int code = wait_for_exit(started);
        const std::string said = read_file(out);

        if (!guarded) {
            // Only the moment the system takes to start the executable is unguarded: the stop may
            // end the process there, before any code of it runs.
            ++unguarded;
            EXPECT_EQ(libraries, std::vector<std::string> {})
                << "the stop came unguarded after the program had loaded these";
        }
        std::vector<std::string> added;
        for (const auto& name : names_in(rt.work())) {
            if (!std::binary_search(before.begin(), before.end(), name))
                added.push_back(name);
        }
        if (code == 0) {
            // The run had ended before the stop came.
            EXPECT_TRUE(said.starts_with(mode.done)) << said;
            EXPECT_TRUE(fs::exists(mode.output));
            if (mode.output.parent_path() == rt.work()) {
                EXPECT_EQ(added, std::vector<std::string> { mode.output.filename().string() });
            }
        } else {
            EXPECT_EQ(code, 128 + signal) << said;
            if (guarded || !said.empty()) {
                EXPECT_EQ(said, mode.stopped);
            }
            EXPECT_FALSE(fs::exists(mode.output));
            EXPECT_EQ(added, std::vector<std::string> {});
        }
        EXPECT_EQ(names_in(rt.tmp()), std::vector<std::string> {});
        if (HasFailure())
            break;
        for (const auto& name : added)
            fs::remove(rt.work() / name);
        std::error_code ignored;
        fs::remove(mode.output, ignored);
    }
    std::printf(
        "[ figure ] %d of %d stops came before the executable held them\n", unguarded, kRuns);
}

INSTANTIATE_TEST_SUITE_P(EachMode, EarlyStops, ::testing::Values("cut", "subs", "say", "selftest"),
    [](const auto& info) { return info.param; });

namespace {

// A copy of the program in a folder of its own, and what its executable answers.
struct Launcher : ::testing::Test {
    TempDir dir;
    fs::path program = copy_program(dir.path());
    fs::path library = dir / program_library_path().filename();

    // Exit code, standard output, standard error.
    std::tuple<int, std::string, std::string> run()
    {
        auto run = platform::run_to_end(program, { "--say" });
        EXPECT_TRUE(run) << run.error().message;
        return run ? std::tuple { run->exit_code, run->out, run->err } : std::tuple { -1, "", "" };
    }

    // With what `make` puts at the library's name, the program refuses to start, for `cause`.
    void expect_refusal(const std::function<void()>& make, const std::string& cause)
    {
        std::error_code ignored;
        fs::remove_all(library, ignored);
        make();
        auto [code, out, err] = run();
        EXPECT_EQ(code, 127);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "Не удалось запустить программу: " + cause + "\n");
    }
};

} // namespace

TEST_F(Launcher, without_a_whole_library_of_its_own_beside_it_the_program_says_so_in_one_line)
{
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string cause;
    };
    const Case cases[] = {
        { "missing", [&] { fs::remove(library); },
            "рядом с ней нет её библиотеки " + library.string() },
        { "a link that leads nowhere",
            [&] {
                fs::remove(library);
                fs::create_symlink(elsewhere / "absent.so", library);
            },
            "рядом с ней нет её библиотеки " + library.string() },
        { "damaged",
            [&] {
                write_file(library,
                    "\x7f"
                    "ELF, but only the start of it");
            },
            library.string() + ": file too short" },
        { "another library", [&] { fs::copy_file(MELDO_HOLD_AFTER_RENAME, library); },
            "в библиотеке " + library.string() + " нет входа tovrin_meldo_main" },
        { "a folder", [&] { fs::create_directory(library); },
            "её библиотека " + library.string() + " — не обычный файл" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refusal(c.make, c.cause);
    }

    // The program's own library reached through a link of the same owner runs.
    fs::remove_all(library);
    fs::copy_file(program_library_path(), elsewhere / "program.so");
    fs::create_symlink(elsewhere / "program.so", library);
    auto [code, out, err] = run();
    EXPECT_EQ(code, 1) << err;
    EXPECT_EQ(out, "Ошибка: Нечего озвучивать: текст пустой\n");
}

TEST_F(Launcher, in_a_folder_that_others_may_write_another_user_s_library_is_never_run)
{
    SKIP_UNLESS_ROOT("to give a file to another user");
    constexpr uid_t kOther = 4321;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    // The program's own library, under another name, and the other user's copy of it.
    const fs::path own = dir / "own.so";
    const fs::path theirs = dir / "theirs.so";
    fs::rename(library, own);
    fs::copy_file(own, theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    struct Case {
        const char* what;
        std::function<void()> make; // at the library's name
    };
    const Case cases[] = {
        { "their file",
            [&] {
                fs::copy_file(theirs, library, fs::copy_options::overwrite_existing);
                EXPECT_EQ(::chown(library.c_str(), kOther, kOther), 0);
            } },
        { "their link to the program's own",
            [&] {
                fs::create_symlink(own, library);
                EXPECT_EQ(::lchown(library.c_str(), kOther, kOther), 0);
            } },
        { "a link of the program's owner to their file",
            [&] { fs::create_symlink(theirs, library); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refusal(
            c.make, "её библиотека " + library.string() + " принадлежит другому пользователю");
    }
}
