#include "platform/child_posix.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace meldo::platform::child {

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool raise_above_standard(int& fd) { return raise_above(fd, 3); }

bool raise_above(int& fd, int lowest)
{
    if (fd >= lowest)
        return true;
    int raised = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (raised < 0)
        return false;
    ::close(fd);
    fd = raised;
    return true;
}

Argv::Argv(std::string exe, const std::vector<std::string>& args)
{
    m_texts.reserve(args.size() + 1);
    m_texts.push_back(std::move(exe));
    m_texts.insert(m_texts.end(), args.begin(), args.end());
    m_pointers.reserve(m_texts.size() + 1);
    for (auto& text : m_texts)
        m_pointers.push_back(text.data());
    m_pointers.push_back(nullptr);
}

[[noreturn]] void exec_child(const char* exe, char* const* argv, const ChildSetup& setup)
{
    int report_fd = setup.report;
    auto report = [&](int error) {
        ssize_t ignored = write(report_fd, &error, sizeof error);
        (void)ignored;
        _exit(127);
    };

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored SIGPIPE survives exec; a program expects the default.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);

    if (setup.starter != 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            report(errno);
        // The starter may have gone between fork and prctl; then no signal would ever come.
        if (getppid() != setup.starter)
            _exit(127);
    }

    if (dup2(setup.in, 0) < 0 || dup2(setup.out, 1) < 0 || dup2(setup.err, 2) < 0)
        report(errno);
    // Descriptors that other code opened without close-on-exec must not leak into the program.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The folder first: its descriptor may be one the passed files take.
    if (setup.dir_fd >= 0 && fchdir(setup.dir_fd) != 0)
        report(errno);
    if (setup.dir && setup.dir_fd < 0 && chdir(setup.dir) != 0)
        report(errno);
    // Every source lies above the numbers the passed files take, the report pipe too.
    for (std::size_t i = 0; i < setup.passed_count; ++i) {
        if (dup2(setup.passed[i], kPassedDescriptor + static_cast<int>(i)) < 0)
            report(errno);
    }
    execv(exe, argv);
    report(errno);
    _exit(127);
}

int read_exec_report(int& report_read)
{
    int child_error = 0;
    ssize_t got;
    do {
        got = read(report_read, &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    close_fd(report_read);
    if (got == static_cast<ssize_t>(sizeof child_error))
        return child_error;
    // A short report: the child died while writing it. Count it as a failed start.
    return got == 0 ? 0 : ECHILD;
}

} // namespace meldo::platform::child
