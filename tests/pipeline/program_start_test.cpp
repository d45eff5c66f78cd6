// The window's program before its window exists: the toolkit may wait on a display that takes the
// connection and never answers, and a stop signal then ends the start at once, leaving nothing
// for the next start to take for a crash.

#include "commands/kept_record.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
