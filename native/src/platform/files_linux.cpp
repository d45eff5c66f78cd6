#include "platform/files.h"

#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace meldo::platform {

namespace {

    Error last_error() { return Error { os_cause(errno) }; }

    bool write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

} // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path)
{
    auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    // The clock that stamps files, read before the look: a change after the look gets at least
    // this time.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileStamp stamp { static_cast<std::uint64_t>(info.st_dev),
        static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
        nanoseconds(info.st_mtim), nanoseconds(info.st_ctim) };
    stamp.settled = stamp.changed_ns < nanoseconds(now);
    return stamp;
}

Result<void> read_file_into(
    const std::filesystem::path& path, std::string& buffer, std::uint64_t max_bytes)
{
    buffer.clear();
    // Without blocking, so that a FIFO in the file's place cannot hold the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        Error error = last_error();
        ::close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return Error { os_cause(S_ISDIR(info.st_mode) ? EISDIR
                : S_ISREG(info.st_mode)               ? EFBIG
                                                      : EINVAL) };
    }
    // Reads on past the size seen at the start, since the file may grow meanwhile.
    std::size_t chunk = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
    for (;;) {
        std::size_t had = buffer.size();
        buffer.resize(had + chunk);
        ssize_t n = ::read(fd, buffer.data() + had, chunk);
        if (n < 0 && errno == EINTR) {
            buffer.resize(had);
            continue;
        }
        if (n < 0) {
            Error error = last_error();
            buffer.resize(had);
            ::close(fd);
            return error;
        }
        buffer.resize(had + static_cast<std::size_t>(n));
        if (n == 0)
            break;
        if (buffer.size() > max_bytes) {
            buffer.clear();
            ::close(fd);
            return Error { os_cause(EFBIG) };
        }
        chunk = 65536;
    }
    ::close(fd);
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes)
{
    std::string data;
    TRY(read_file_into(path, data, max_bytes));
    return data;
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    if (!write_all(fd, bytes)) {
        Error error = last_error();
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0)
        return last_error();
    return {};
}

namespace {

    enum class Replace { Yes, No };

    // rename() that fails with EEXIST instead of replacing. Some file systems (network ones) refuse
    // the flag; a hard link then does the same, and where links are refused too, a look first.
    int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
    {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return 0;
        }
        if (errno == EEXIST)
            return -1;
        struct stat info;
        if (::lstat(to.c_str(), &info) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::rename(from.c_str(), to.c_str());
    }

    // A temporary file's name carries the program's mark, so that a user's own "x.12-3.tmp"
    // beside an output is never taken for one.
    constexpr std::string_view kTempMark = ".tovrin-";
    constexpr std::string_view kTempSuffix = ".tmp";

    // "<name>.tovrin-<pid>-<n>.tmp": the process id of a temporary file's writer, or 0 for other
    // names.
    pid_t temp_file_writer(std::string_view name)
    {
        if (!name.ends_with(kTempSuffix))
            return 0;
        name.remove_suffix(kTempSuffix.size());
        auto mark = name.rfind(kTempMark);
        if (mark == std::string_view::npos)
            return 0;
        name.remove_prefix(mark + kTempMark.size());
        auto dash = name.find('-');
        if (dash == std::string_view::npos)
            return 0;
        auto digits = [](std::string_view text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        };
        std::string_view pid = name.substr(0, dash);
        if (!digits(pid) || !digits(name.substr(dash + 1)) || pid.size() > 9)
            return 0;
        return static_cast<pid_t>(std::stol(std::string(pid)));
    }

    // "<name>.tovrin-<pid>-<n>.tmp" beside `path`: a name no other write uses at the same time. A
    // name near the system's limit leaves no room for the suffix: such a file's temporary takes a
    // short name of its own.
    std::filesystem::path temporary_beside(const std::filesystem::path& path)
    {
        static std::atomic<unsigned> counter { 0 };
        std::string base = path.filename().native();
        if (base.size() > 200)
            base = "meldo";
        return path.parent_path()
            / (base + std::string(kTempMark) + std::to_string(::getpid()) + "-"
                + std::to_string(counter++) + std::string(kTempSuffix));
    }

    // The file a link leads to, so that replacing it keeps the link; the path itself otherwise.
    std::filesystem::path replacement_target(const std::filesystem::path& path)
    {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec))
            return path;
        auto target = std::filesystem::canonical(path, ec);
        return ec ? path : target;
    }

    // Refuses what stands at an output's name when it is not a regular file: a folder, a FIFO,
    // a socket or a device is neither opened (a FIFO would hold the writer until someone reads
    // it) nor replaced.
    Result<void> check_is_file(const struct stat& info)
    {
        switch (info.st_mode & S_IFMT) {
        case S_IFREG:
            return {};
        case S_IFDIR:
            return Error { os_cause(EISDIR) };
        case S_IFIFO:
            return Error { "это именованный канал, а не обычный файл" };
        case S_IFSOCK:
            return Error { "это сокет, а не обычный файл" };
        default:
            return Error { "это устройство, а не обычный файл" };
        }
    }

    // Writes and flushes a temporary file beside `path`, then moves it into place. With Replace::No
    // an existing file of that name stays and the answer is false.
    Result<bool> write_through_temporary(const std::filesystem::path& path, std::string_view bytes,
        Replace replace, WriteStep* failed_step = nullptr)
    {
        auto step = [&](WriteStep at) {
            if (failed_step)
                *failed_step = at;
        };
        WorkingPath listed(temporary_beside(path));
        const std::filesystem::path& temp = listed.path();
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            step(WriteStep::Open);
            return last_error();
        }
        bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
        int saved = errno;
        if (::close(fd) != 0 && written) {
            written = false;
            saved = errno;
        }
        step(WriteStep::Write);
        if (written) {
            int moved = replace == Replace::Yes ? ::rename(temp.c_str(), path.c_str())
                                                : move_without_replacing(temp, path);
            if (moved == 0) {
                remove_abandoned_temp_files(path.parent_path());
                return true;
            }
            saved = errno;
            step(WriteStep::Open);
        }
        ::unlink(temp.c_str());
        if (written && saved == EEXIST && replace == Replace::No)
            return false;
        return Error { os_cause(saved) };
    }

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path target = replacement_target(path);
    struct stat info;
    if (::stat(target.c_str(), &info) == 0)
        TRY(check_is_file(info));
    TRY(write_through_temporary(target, bytes, Replace::Yes));
    return {};
}

Result<void> check_output_writable(const std::filesystem::path& path)
{
    auto writable = [](const std::filesystem::path& entry, int mode) -> Result<void> {
        const char* name = entry.empty() ? "." : entry.c_str();
        if (::faccessat(AT_FDCWD, name, mode, AT_EACCESS) != 0)
            return last_error();
        return {};
    };
    std::filesystem::path target = replacement_target(path);
    struct stat info;
    if (::stat(target.c_str(), &info) == 0) {
        TRY(check_is_file(info));
        // The system lets root write any file, so the mode itself is asked: a file without a
        // single write bit is one that its owner made read-only.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return Error { os_cause(EACCES) };
        TRY(writable(target, W_OK));
    }
    return writable(target.parent_path(), W_OK | X_OK);
}

bool read_access_denied(const std::filesystem::path& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM);
}

Result<void> write_output_file(
    const std::filesystem::path& path, std::string_view bytes, WriteStep* failed_step)
{
    if (auto writable = check_output_writable(path); !writable) {
        if (failed_step)
            *failed_step = WriteStep::Open;
        return writable.error();
    }
    TRY(write_through_temporary(replacement_target(path), bytes, Replace::Yes, failed_step));
    return {};
}

Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    return write_through_temporary(path, bytes, Replace::No);
}

ReplacingFile::ReplacingFile(int fd, WorkingPath temp, std::filesystem::path path)
    : m_fd(fd)
    , m_temp(std::move(temp))
    , m_path(std::move(path))
{
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_temp(std::move(other.m_temp))
    , m_path(std::move(other.m_path))
{
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_temp = std::move(other.m_temp);
        m_path = std::move(other.m_path);
    }
    return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard()
{
    if (m_fd < 0)
        return;
    ::close(std::exchange(m_fd, -1));
    ::unlink(m_temp.path().c_str());
}

Result<ReplacingFile> ReplacingFile::create(const std::filesystem::path& path)
{
    WorkingPath temp(temporary_beside(path));
    int fd = ::open(temp.path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    return ReplacingFile(fd, std::move(temp), path);
}

Result<void> ReplacingFile::append(std::string_view bytes)
{
    if (!write_all(m_fd, bytes))
        return last_error();
    return {};
}

Result<void> ReplacingFile::write_at(std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_error();
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> ReplacingFile::read_at(std::uint64_t offset, std::span<char> into) const
{
    while (!into.empty()) {
        ssize_t n = ::pread(m_fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_error();
        if (n == 0)
            return Error { os_cause(EIO) };
        into = into.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> ReplacingFile::commit(OldFile old_file)
{
    int fd = std::exchange(m_fd, -1);
    int saved = 0;
    if (::close(fd) != 0)
        saved = errno;
    else if (old_file == OldFile::RemovedFirst && ::unlink(m_path.c_str()) != 0 && errno != ENOENT
        && errno != EISDIR)
        saved = errno;
    else if (::rename(m_temp.path().c_str(), m_path.c_str()) != 0)
        saved = errno;
    if (saved == 0) {
        m_temp = WorkingPath();
        remove_abandoned_temp_files(m_path.parent_path());
        return {};
    }
    ::unlink(m_temp.path().c_str());
    m_temp = WorkingPath();
    return Error { os_cause(saved) };
}

bool is_abandoned_temp_file(std::string_view name)
{
    pid_t writer = temp_file_writer(name);
    return writer > 0 && process_is_gone(static_cast<std::uint64_t>(writer));
}

void remove_abandoned_temp_files(const std::filesystem::path& folder)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        if (is_abandoned_temp_file(entry->d_name))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

Result<FolderListing> FolderListing::open(const std::filesystem::path& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return last_error();
    return FolderListing(dir);
}

FolderListing::FolderListing(FolderListing&& other) noexcept
    : m_dir(std::exchange(other.m_dir, nullptr))
{
}

FolderListing::~FolderListing()
{
    if (m_dir)
        ::closedir(static_cast<DIR*>(m_dir));
}

std::optional<Result<std::string>> FolderListing::next()
{
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(static_cast<DIR*>(m_dir));
        if (!entry) {
            if (errno == 0)
                return std::nullopt;
            return Result<std::string>(last_error());
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            return Result<std::string>(std::string(name));
    }
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& path)
{
    return temporary_beside(replacement_target(path));
}

Result<void> move_into_place(
    const std::filesystem::path& temporary, const std::filesystem::path& path)
{
    TRY(check_output_writable(path));
    std::filesystem::path target = replacement_target(path);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return last_error();
    remove_abandoned_temp_files(target.parent_path());
    return {};
}

} // namespace meldo::platform
