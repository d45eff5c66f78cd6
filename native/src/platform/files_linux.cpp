#include "platform/files.h"

#include "platform/file_lock_posix.h"
#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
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

    // A working file's name carries the program's mark, so that a user's own "x.12-3.tmp" beside
    // an output is never taken for one.
    constexpr std::string_view kWorkingMark = ".tovrin-";
    constexpr std::string_view kBesideExtension = ".tmp";

    bool is_digits(std::string_view text)
    {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    }

    // Whether `name` is shaped as a working file's: "<base>.tovrin-<pid>-<n>.<extension>", the
    // extension of lower-case letters and digits.
    bool is_working_file_name(std::string_view name)
    {
        auto mark = name.rfind(kWorkingMark);
        if (mark == std::string_view::npos)
            return false;
        name.remove_prefix(mark + kWorkingMark.size());
        auto dot = name.find('.');
        auto dash = name.find('-');
        if (dot == std::string_view::npos || dash > dot)
            return false;
        std::string_view extension = name.substr(dot + 1);
        return is_digits(name.substr(0, dash)) && is_digits(name.substr(dash + 1, dot - dash - 1))
            && !extension.empty() && extension.size() <= 8
            && extension.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789")
            == std::string_view::npos;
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

    // Writes and flushes a working file beside `path`, then moves it into place. With
    // OldFile::Kept an existing file of that name stays and the answer is false.
    Result<bool> write_through_working_file(const std::filesystem::path& path,
        std::string_view bytes, WorkingFile::OldFile old_file, WriteStep* failed_step = nullptr)
    {
        auto step = [&](WriteStep at) {
            if (failed_step)
                *failed_step = at;
        };
        step(WriteStep::Open);
        WorkingFile file = TRY(WorkingFile::create_beside(path));
        step(WriteStep::Write);
        TRY(file.append(bytes));
        TRY(file.sync());
        step(WriteStep::Open);
        bool moved = TRY(file.move_to(path, old_file));
        if (moved)
            remove_unheld_working_files(path.parent_path());
        return moved;
    }

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path target = replacement_target(path);
    struct stat info;
    if (::stat(target.c_str(), &info) == 0)
        TRY(check_is_file(info));
    TRY(write_through_working_file(target, bytes, WorkingFile::OldFile::ReplacedAtOnce));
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
    TRY(write_through_working_file(
        replacement_target(path), bytes, WorkingFile::OldFile::ReplacedAtOnce, failed_step));
    return {};
}

Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    return write_through_working_file(path, bytes, WorkingFile::OldFile::Kept);
}

WorkingFile::WorkingFile(int fd, WorkingPath path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

WorkingFile& WorkingFile::operator=(WorkingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

WorkingFile::~WorkingFile() { discard(); }

void WorkingFile::discard()
{
    if (m_fd < 0)
        return;
    remove_if_named(path(), m_fd);
    ::close(std::exchange(m_fd, -1));
    m_path = WorkingPath();
}

Result<WorkingFile> WorkingFile::create(
    const std::filesystem::path& folder, std::string_view base, std::string_view extension)
{
    // The process id and a counter make a name no other run uses at the same time, except one in
    // another process namespace: a name found taken is passed over.
    static std::atomic<unsigned> counter { 0 };
    const std::string prefix
        = std::string(base) + std::string(kWorkingMark) + std::to_string(::getpid()) + "-";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Listed before it is made, so that a forced end meanwhile still removes it.
        WorkingPath listed(folder / (prefix + std::to_string(counter++) + std::string(extension)));
        int fd = create_locked_file(listed.path());
        if (fd >= 0)
            return WorkingFile(fd, std::move(listed));
        error = errno;
        if (error != EEXIST && error != EAGAIN)
            break;
    }
    return Error { os_cause(error) };
}

Result<WorkingFile> WorkingFile::create_beside(const std::filesystem::path& path)
{
    std::filesystem::path target = replacement_target(path);
    std::string base = target.filename().native();
    if (base.size() > 200)
        base = "meldo";
    return create(target.parent_path(), base, kBesideExtension);
}

Result<void> WorkingFile::append(std::string_view bytes)
{
    if (!write_all(m_fd, bytes))
        return last_error();
    return {};
}

Result<void> WorkingFile::write_at(std::uint64_t offset, std::string_view bytes)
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

Result<void> WorkingFile::read_at(std::uint64_t offset, std::span<char> into) const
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

Result<void> WorkingFile::sync()
{
    if (::fsync(m_fd) != 0)
        return last_error();
    return {};
}

Result<bool> WorkingFile::move_to(const std::filesystem::path& target, OldFile old_file)
{
    const std::filesystem::path& from = path();
    // The file stays open, and locked, until it has its new name; a close reports what a network
    // file system could not write, so a copy of the descriptor is closed for that.
    int saved = 0;
    if (::close(::dup(m_fd)) != 0)
        saved = errno;
    else if (old_file == OldFile::RemovedFirst && ::unlink(target.c_str()) != 0 && errno != ENOENT
        && errno != EISDIR)
        saved = errno;
    else if (old_file == OldFile::Kept ? move_without_replacing(from, target) != 0
                                       : ::rename(from.c_str(), target.c_str()) != 0)
        saved = errno;
    if (saved == 0) {
        ::close(std::exchange(m_fd, -1));
        m_path = WorkingPath();
        return true;
    }
    discard();
    if (old_file == OldFile::Kept && saved == EEXIST)
        return false;
    return Error { os_cause(saved) };
}

bool remove_unheld_file(const std::filesystem::path& path)
{
    int fd = lock_unheld_file(path);
    if (fd < 0)
        return false;
    bool removed = remove_if_named(path, fd);
    ::close(fd);
    return removed;
}

std::uint64_t remove_unheld_working_files(const std::filesystem::path& folder)
{
    const std::filesystem::path listed = folder.empty() ? "." : folder;
    auto listing = FolderListing::open(listed);
    if (!listing)
        return 0;
    std::uint64_t removed = 0;
    while (auto name = listing->next()) {
        if (*name && is_working_file_name(**name))
            removed += remove_unheld_file(listed / **name);
    }
    return removed;
}

std::uint64_t remove_unheld_working_files_beside(const std::filesystem::path& path)
{
    return remove_unheld_working_files(replacement_target(path).parent_path());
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

Result<void> move_into_place(WorkingFile& file, const std::filesystem::path& path)
{
    if (auto writable = check_output_writable(path); !writable) {
        WorkingFile dropped = std::move(file);
        return writable.error();
    }
    std::filesystem::path target = replacement_target(path);
    TRY(file.move_to(target));
    remove_unheld_working_files(target.parent_path());
    return {};
}

} // namespace meldo::platform
