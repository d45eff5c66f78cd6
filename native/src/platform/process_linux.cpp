#include "platform/process.h"

#include "platform/child_posix.h"
#include "platform/files.h"
#include "platform/system.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    using child::close_fd;
    using child::raise_above_standard;

    int decode_status(int status)
    {
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }

    pid_t wait_retrying(pid_t pid, int* status, int flags)
    {
        pid_t result;
        do {
            result = waitpid(pid, status, flags);
        } while (result < 0 && errno == EINTR);
        return result;
    }

    // A descriptor that becomes readable when the process ends; -1 on kernels without pidfds.
    int open_pidfd(pid_t pid)
    {
#ifdef SYS_pidfd_open
        return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
        return -1;
#endif
    }

} // namespace

// --- Pipe ----------------------------------------------------------------------------------

Pipe::Pipe(Pipe&& other) noexcept
    : m_native(std::exchange(other.m_native, -1))
{
}

Pipe& Pipe::operator=(Pipe&& other) noexcept
{
    if (this != &other) {
        close();
        m_native = std::exchange(other.m_native, -1);
    }
    return *this;
}

Pipe::~Pipe() { close(); }

void Pipe::close()
{
    if (m_native != -1)
        ::close(static_cast<int>(m_native));
    m_native = -1;
}

void Pipe::read_each(const std::function<void(std::string_view)>& take)
{
    if (!is_open())
        return;
    int fd = static_cast<int>(m_native);
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0)
            take(std::string_view(chunk, static_cast<std::size_t>(got)));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close();
}

std::optional<std::string> Pipe::read_exactly(std::size_t count)
{
    if (!is_open())
        return std::nullopt;
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        ssize_t part = read(static_cast<int>(m_native), bytes.data() + got, count - got);
        if (part > 0)
            got += static_cast<std::size_t>(part);
        else if (part < 0 && errno == EINTR)
            continue;
        else
            return std::nullopt;
    }
    return bytes;
}

Result<void> Pipe::write_all(std::string_view bytes)
{
    if (!is_open())
        return Error { os_cause(EBADF) };
    // SIGPIPE goes to the writing thread: blocked here, a reader that has gone gives EPIPE, and
    // the signal it leaves pending is taken back before the mask is restored.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (!bytes.empty()) {
        ssize_t put = write(static_cast<int>(m_native), bytes.data(), bytes.size());
        if (put >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    if (error == EPIPE && !was_pending) {
        timespec none = {};
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error)
        return Error { os_cause(error) };
    return {};
}

std::optional<std::string> Pipe::read_exactly(std::size_t count, HeldFile& handed)
{
    handed = HeldFile();
    if (!is_open() || count == 0)
        return std::nullopt;
    // The file comes with the first byte.
    char first = 0;
    iovec part { &first, 1 };
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(static_cast<int>(m_native), &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // Every descriptor that came is taken, so that none stays open unasked for; the first is
    // kept.
    for (cmsghdr* header = got < 0 ? nullptr : CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count_here = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count_here; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (handed.is_open())
                ::close(fd);
            else
                handed = HeldFile::adopt(fd, {});
        }
    }
    if (got != 1)
        return std::nullopt;
    auto rest = read_exactly(count - 1);
    if (!rest)
        return std::nullopt;
    return first + *rest;
}

Result<void> Pipe::write_all(std::string_view bytes, int handed)
{
    if (handed < 0)
        return write_all(bytes);
    if (!is_open() || bytes.empty())
        return Error { os_cause(!is_open() ? EBADF : EINVAL) };
    char first = bytes.front();
    iovec part { &first, 1 };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &handed, sizeof handed);
    ssize_t sent;
    do {
        // A reader that has gone gives EPIPE, never the signal.
        sent = sendmsg(static_cast<int>(m_native), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return Error { os_cause(errno) };
    return write_all(bytes.substr(1));
}

// --- Process -------------------------------------------------------------------------------

struct Process::Impl {
    pid_t pid = -1;
    int pidfd = -1;
    Pipe in;
    Pipe out;
    Pipe err;
    bool reaped = false;
    int exit_code = 0;
    int signal = 0;

    ~Impl()
    {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            wait_retrying(pid, nullptr, 0);
        }
        close_fd(pidfd);
    }
};

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

bool Process::is_started() const { return m_impl != nullptr; }

std::string passed_file_path(std::size_t index)
{
    return "/dev/fd/" + std::to_string(child::kPassedDescriptor + index);
}

namespace {

    // Whether a tool can open a passed file by its /dev/fd path: the system makes those paths
    // from /proc, which a sandbox or a minimal container may lack.
    Result<void> check_passed_file_paths(int fd)
    {
        struct stat open_file;
        struct stat named;
        const std::string own = "/dev/fd/" + std::to_string(fd);
        if (::fstat(fd, &open_file) == 0 && ::stat(own.c_str(), &named) == 0
            && open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino)
            return {};
        return Error { "в системе нет /dev/fd (не смонтирована /proc), файл не передать "
                       "программе" };
    }

} // namespace

Result<Process> Process::spawn(const SpawnOptions& options)
{
    // Everything the child needs is built here: after fork it may not allocate. A relative
    // program path is made absolute first, since the child may change its folder before exec.
    std::error_code absolute_error;
    std::filesystem::path absolute = std::filesystem::absolute(options.exe, absolute_error);
    child::Argv argv(absolute_error ? options.exe.string() : absolute.string(), options.args);
    std::string dir = options.working_dir.string();

    // in[0] becomes the tool's standard input; in[1] is its write end, when it has one.
    int in[2] = { -1, -1 };
    int out[2] = { -1, -1 };
    int err[2] = { -1, -1 };
    int report[2] = { -1, -1 };
    // Copies of the passed files and of the folder, all above the numbers the passed files take
    // in the child, so that putting them in place overwrites none.
    std::vector<int> passed;
    int folder = -1;
    auto close_all = [&] {
        for (int* fd :
            { &in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &report[0], &report[1], &folder })
            close_fd(*fd);
        for (int& fd : passed)
            close_fd(fd);
    };
    auto failed = [&](int error) {
        close_all();
        return Error { os_cause(error) };
    };

    if (!options.passed_files.empty()) {
        if (auto missing = check_passed_file_paths(options.passed_files.front()); !missing)
            return std::move(missing).take_error();
    }
    const int lowest = child::kPassedDescriptor + static_cast<int>(options.passed_files.size());
    for (int file : options.passed_files) {
        int copy = fcntl(file, F_DUPFD_CLOEXEC, lowest);
        if (copy < 0)
            return failed(errno);
        passed.push_back(copy);
    }
    if (options.working_folder >= 0
        && (folder = fcntl(options.working_folder, F_DUPFD_CLOEXEC, lowest)) < 0)
        return failed(errno);
    bool input_made = options.input == ToolInput::Pipe ? pipe2(in, O_CLOEXEC) == 0
        : options.input == ToolInput::Socket
        ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) == 0
        : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
    if (!input_made || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0
        || pipe2(report, O_CLOEXEC) != 0)
        return failed(errno);
    for (int* fd : { &in[0], &out[0], &out[1], &err[0], &err[1], &report[0], &report[1] }) {
        if (!child::raise_above(*fd, lowest))
            return failed(errno);
    }

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return failed(errno);
    if (pid == 0)
        child::exec_child(argv.exe(), argv.data(),
            { .in = in[0],
                .out = out[1],
                .err = err[1],
                .passed = passed.data(),
                .passed_count = passed.size(),
                .dir_fd = folder,
                .report = report[1],
                .dir = dir.empty() ? nullptr : dir.c_str(),
                .starter = parent });

    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);
    close_fd(folder);
    for (int& fd : passed)
        close_fd(fd);

    if (int child_error = child::read_exec_report(report[0])) {
        wait_retrying(pid, nullptr, 0);
        close_all();
        return Error { os_cause(child_error) };
    }

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->pidfd = open_pidfd(pid);
    impl->in = Pipe(std::exchange(in[1], -1));
    impl->out = Pipe(out[0]);
    impl->err = Pipe(err[0]);
    return Process(std::move(impl));
}

Result<std::optional<int>> Process::try_wait()
{
    assert(m_impl);
    if (m_impl->reaped)
        return std::optional<int>(m_impl->exit_code);
    int status = 0;
    pid_t result = wait_retrying(m_impl->pid, &status, WNOHANG);
    if (result < 0)
        return Error { os_cause(errno) };
    if (result == 0)
        return std::optional<int>();
    m_impl->reaped = true;
    m_impl->exit_code = decode_status(status);
    m_impl->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return std::optional<int>(m_impl->exit_code);
}

int Process::end_signal() const { return m_impl && m_impl->reaped ? m_impl->signal : 0; }

void Process::wait_for_end(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    assert(m_impl);
    if (m_impl->reaped)
        return;
    auto deadline = Clock::now() + limit;
    auto left = [&] {
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
            std::chrono::milliseconds(0));
    };

    if (m_impl->pidfd >= 0) {
        for (;;) {
            pollfd watch = { m_impl->pidfd, POLLIN, 0 };
            int ready = poll(&watch, 1, static_cast<int>(left().count()));
            if (ready >= 0)
                return;
            if (errno != EINTR)
                break;
        }
        std::this_thread::sleep_for(left());
        return;
    }

    // Without pidfds: look in short steps. WNOWAIT leaves the ended process unreaped, so this
    // stays safe beside a kill() from another thread.
    for (;;) {
        siginfo_t info = {};
        int result
            = waitid(P_PID, static_cast<id_t>(m_impl->pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0 && info.si_pid != 0)
            return;
        auto remaining = left();
        if (remaining.count() == 0)
            return;
        if (result != 0 && errno != EINTR) {
            std::this_thread::sleep_for(remaining);
            return;
        }
        std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(5)));
    }
}

void Process::kill()
{
    if (!m_impl || m_impl->reaped)
        return;
        // Until it is reaped the pid cannot be reused, so signalling it by pid is safe; unless the
        // system reaped it behind our back (a failed try_wait), which the pidfd still tells apart.
#ifdef SYS_pidfd_send_signal
    if (m_impl->pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, m_impl->pidfd, SIGKILL, nullptr, 0);
        return;
    }
#endif
    ::kill(m_impl->pid, SIGKILL);
}

Pipe Process::take_stdout()
{
    assert(m_impl);
    return std::move(m_impl->out);
}

Pipe Process::take_stderr()
{
    assert(m_impl);
    return std::move(m_impl->err);
}

Pipe Process::take_stdin()
{
    assert(m_impl);
    return std::move(m_impl->in);
}

void Process::let_go()
{
    if (!m_impl)
        return;
    if (!m_impl->reaped && wait_retrying(m_impl->pid, nullptr, WNOHANG) == 0) {
        pid_t pid = m_impl->pid;
        try {
            std::thread([pid] { wait_retrying(pid, nullptr, 0); }).detach();
        } catch (const std::system_error&) {
            // No thread to reap it: the ended tool stays a zombie until the program ends.
        }
    }
    m_impl->reaped = true;
    m_impl.reset();
}

// --- The starter's channel, in a helper program -------------------------------------------

Result<StarterChannel> take_starter_channel()
{
    if (isatty(0) || isatty(1))
        return Error { "не запущено программой: ввод или вывод — терминал" };
    int from_starter = fcntl(0, F_DUPFD_CLOEXEC, 3);
    int to_starter = from_starter < 0 ? -1 : fcntl(1, F_DUPFD_CLOEXEC, 3);
    int nothing = to_starter < 0 ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(2, 1) < 0) {
        int error = errno;
        for (int* fd : { &from_starter, &to_starter, &nothing })
            close_fd(*fd);
        return Error { os_cause(error) };
    }
    close_fd(nothing);
    return StarterChannel { Pipe(from_starter), Pipe(to_starter) };
}

// --- run_to_end ----------------------------------------------------------------------------

void read_both_to_end(Pipe out_pipe, Pipe err_pipe, std::string& out, std::string& err)
{
    read_both_to_end(
        std::move(out_pipe), std::move(err_pipe),
        [&](std::string_view bytes) { out.append(bytes); },
        [&](std::string_view bytes) { err.append(bytes); });
}

void read_both_to_end(Pipe out_pipe, Pipe err_pipe,
    const std::function<void(std::string_view)>& take_out,
    const std::function<void(std::string_view)>& take_err)
{
    Pipe pipes[2] = { std::move(out_pipe), std::move(err_pipe) };
    const std::function<void(std::string_view)>* sinks[2] = { &take_out, &take_err };
    char chunk[65536];
    while (pipes[0].is_open() || pipes[1].is_open()) {
        pollfd watch[2];
        int which[2];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].is_open()) {
                watch[count] = { static_cast<int>(pipes[i].native()), POLLIN, 0 };
                which[count++] = i;
            }
        }
        if (poll(watch, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (watch[k].revents == 0)
                continue;
            int i = which[k];
            ssize_t got = read(watch[k].fd, chunk, sizeof chunk);
            if (got > 0)
                (*sinks[i])(std::string_view(chunk, static_cast<std::size_t>(got)));
            else if (got == 0 || errno != EINTR)
                pipes[i].close();
        }
    }
    for (auto& pipe : pipes)
        pipe.close();
}

Result<FinishedRun> run_to_end(const std::filesystem::path& exe,
    const std::vector<std::string>& args, const std::filesystem::path& working_dir)
{
    Process process = TRY(Process::spawn({ exe, args, working_dir }));

    FinishedRun run;
    read_both_to_end(process.take_stdout(), process.take_stderr(), run.out, run.err);
    for (;;) {
        std::optional<int> state = TRY(process.try_wait());
        if (state) {
            run.exit_code = *state;
            run.signal = process.end_signal();
            return run;
        }
        process.wait_for_end(std::chrono::hours(1));
    }
}

} // namespace meldo::platform
