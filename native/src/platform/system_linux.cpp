#include "platform/system.h"

#include "core/text.h"
#include "platform/launcher.h"
#include "platform/working_paths.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace meldo::platform {

std::string os_cause(int error_number)
{
    return std::string(strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string signal_cause(int signal)
{
    const char* name = sigabbrev_np(signal);
    std::string text = name ? "SIG" + std::string(name) : "сигнал " + std::to_string(signal);
    if (const char* description = strsignal(signal))
        text += " (" + std::string(description) + ")";
    return text;
}

bool is_fault_signal(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> executable_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty())
        return std::nullopt;
    return path;
}

void use_user_locale_for_messages()
{
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void ignore_stop_signals()
{
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
}

std::uint64_t processor_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<std::uint64_t>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint64_t>(online) : 0;
}

void end_process_after(std::chrono::milliseconds limit, int exit_code)
{
    try {
        std::thread([limit, exit_code] {
            std::this_thread::sleep_for(limit);
            remove_working_paths();
            std::_Exit(exit_code);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to keep the time: the process ends when its work does.
    }
}

namespace {

    // The write end of the pipe that carries each stop signal's number to its thread.
    int g_stop_pipe = -1;

    // The first stop signal that came; 0 while none has.
    std::atomic<int> g_stop_signal { 0 };

    // The first stop signal that came before handle_stop_signals; 0 while none has.
    std::atomic<int> g_early_stop_signal { 0 };

    void on_early_stop_signal(int signal)
    {
        int none = 0;
        g_early_stop_signal.compare_exchange_strong(none, signal);
    }

    // The stop signals, except one the process was started to ignore (under nohup), which stays
    // ignored.
    void handle_stop_signals_with(void (*handler)(int))
    {
        struct sigaction action = {};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
            struct sigaction before = {};
            if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signal, &action, nullptr);
        }
    }

    void on_stop_signal(int signal)
    {
        int saved = errno;
        auto number = static_cast<unsigned char>(signal);
        ssize_t written = ::write(g_stop_pipe, &number, 1);
        (void)written;
        errno = saved;
    }

} // namespace

// The signal may come on any thread, the toolkit's own included, so the handler only passes the
// number on through a pipe; the thread at its other end does the work.
void handle_stop_signals(
    std::chrono::milliseconds deadline, std::function<void(int signal)> on_stop)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        handle_stop_signals_with(SIG_DFL);
        return;
    }
    try {
        std::thread([read_end = ends[0], deadline, on_stop] {
            for (;;) {
                unsigned char number = 0;
                ssize_t got = ::read(read_end, &number, 1);
                if (got == 1) {
                    int none = 0;
                    if (!g_stop_signal.compare_exchange_strong(none, number))
                        continue; // stopping already
                    end_process_after(deadline, 128 + number);
                    on_stop(number);
                } else if (got == 0 || errno != EINTR) {
                    return;
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to hear them: the signals end the process as before.
        ::close(ends[0]);
        ::close(ends[1]);
        handle_stop_signals_with(SIG_DFL);
        return;
    }
    g_stop_pipe = ends[1];
    handle_stop_signals_with(on_stop_signal);
    // One that came before is taken at once, on this thread, so that the run starts as a
    // stopped one.
    int early = g_early_stop_signal.exchange(0);
    int none = 0;
    if (early && g_stop_signal.compare_exchange_strong(none, early)) {
        end_process_after(deadline, 128 + early);
        on_stop(early);
    }
}

void keep_early_stop_signals()
{
    handle_stop_signals_with(on_early_stop_signal);
    let_stop_signals_through();
}

int stop_signal() { return g_stop_signal.load(); }

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

void release_free_memory() { malloc_trim(0); }

void keep_freed_memory_for_reuse()
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

} // namespace meldo::platform
