#include "platform/private_folder.h"

#include "platform/folder_lock.h"
#include "platform/system.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Folders inside a record are one level deep; a deeper tree is nobody's record.
    constexpr int kMostDepth = 8;

    Error os_error(int error) { return Error { os_cause(error) }; }

    bool keeps_no_locks(int error)
    {
        return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
    }

    bool owned(const struct stat& info) { return info.st_uid == ::geteuid(); }

    std::string name_text(std::string_view name) { return std::string(name); }

    Result<void> write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                return os_error(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return {};
    }

    Result<void> sync_fd(int fd)
    {
        if (::fsync(fd) != 0)
            return os_error(errno);
        return {};
    }

    // A new owner-only file `name` in the folder `dir`, open for reading and writing; a file left
    // at that name (a working file of a write cut short) goes first.
    Result<int> create_new(int dir, const std::string& name)
    {
        ::unlinkat(dir, name.c_str(), 0);
        int fd
            = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return os_error(errno);
        return fd;
    }

    // The bytes of `from` into `to`, from the start, both open.
    Result<void> copy_bytes(int from, int to)
    {
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return os_error(errno);
            }
            if (got == 0)
                return {};
            TRY(write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))));
        }
    }

    Result<int> open_own_folder_at(int dir, const char* name)
    {
        int fd = ::openat(dir, name, kFolderFlags);
        if (fd < 0)
            return os_error(errno);
        struct stat info;
        if (::fstat(fd, &info) != 0 || !owned(info)) {
            ::close(fd);
            return Error { "папка принадлежит другому пользователю" };
        }
        return fd;
    }

    // Empties the open folder `dir`, its mark last; true when nothing is left in it.
    bool empty_folder(int dir, int depth)
    {
        int listing_fd = ::openat(dir, ".", kFolderFlags);
        DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
        if (!listing) {
            if (listing_fd >= 0)
                ::close(listing_fd);
            return false;
        }
        bool emptied = true;
        bool has_mark = false;
        while (dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (name == kFolderMarkName) {
                has_mark = true;
                continue;
            }
            struct stat info;
            if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !owned(info)) {
                emptied = false;
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                int sub = depth < kMostDepth ? ::openat(dir, entry->d_name, kFolderFlags) : -1;
                bool gone = sub >= 0 && empty_folder(sub, depth + 1);
                if (sub >= 0)
                    ::close(sub);
                emptied = gone && ::unlinkat(dir, entry->d_name, AT_REMOVEDIR) == 0 && emptied;
            } else {
                emptied = ::unlinkat(dir, entry->d_name, 0) == 0 && emptied;
            }
        }
        ::closedir(listing);
        if (has_mark && emptied)
            emptied = ::unlinkat(dir, kFolderMarkName.data(), 0) == 0;
        return emptied;
    }

} // namespace

// ---- HeldFile -----------------------------------------------------------------------------

HeldFile::HeldFile(HeldFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
    , m_reserved_end(other.m_reserved_end)
    , m_torn(other.m_torn)
{
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_reserved_end = other.m_reserved_end;
        m_torn = other.m_torn;
    }
    return *this;
}

HeldFile::~HeldFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> HeldFile::append(std::string_view bytes)
{
    // A part of a line that could not be taken back ends with a line break of its own.
    std::string with_break;
    if (m_torn) {
        with_break = "\n" + std::string(bytes);
        bytes = with_break;
    }
    std::uint64_t at = m_size;
    std::string_view left = bytes;
    while (!left.empty()) {
        ssize_t wrote = ::pwrite(m_fd, left.data(), left.size(), static_cast<off_t>(at));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            int error = wrote < 0 ? errno : ENOSPC;
            if (at != m_size && ::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
                // The part stays; the next line begins after it, and a reader passes over it.
                m_size = at;
                m_torn = true;
            }
            return os_error(error);
        }
        at += static_cast<std::uint64_t>(wrote);
        left.remove_prefix(static_cast<std::size_t>(wrote));
    }
    m_size = at;
    m_torn = false;
    return {};
}

Result<void> HeldFile::sync()
{
    if (::fdatasync(m_fd) != 0)
        return os_error(errno);
    return {};
}

Result<void> HeldFile::reserve(std::uint64_t bytes)
{
    if (::fallocate(
            m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_size), static_cast<off_t>(bytes))
        != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return {}; // a file system that sets nothing aside: writes take room as they come
        return os_error(errno);
    }
    m_reserved_end = std::max(m_reserved_end, m_size + bytes);
    return {};
}

// ---- MarkLock -----------------------------------------------------------------------------

MarkLock::MarkLock(MarkLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

MarkLock& MarkLock::operator=(MarkLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

MarkLock::~MarkLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// ---- HeldFolder ---------------------------------------------------------------------------

Result<HeldFolder> HeldFolder::open_private(const std::filesystem::path& path)
{
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error(errno);
    auto held = open_own(path);
    if (!held)
        return held.error();
    struct stat info;
    if (::fstat(held->m_fd, &info) != 0)
        return os_error(errno);
    if ((info.st_mode & 077) != 0 && ::fchmod(held->m_fd, 0700) != 0)
        return os_error(errno);
    return held;
}

Result<HeldFolder> HeldFolder::open_own(const std::filesystem::path& path)
{
    auto fd = open_own_folder_at(AT_FDCWD, path.c_str());
    if (!fd)
        return fd.error();
    return HeldFolder(*fd, path);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<HeldFolder> HeldFolder::open_folder(std::string_view name) const
{
    const std::string own = name_text(name);
    auto fd = open_own_folder_at(m_fd, own.c_str());
    if (!fd)
        return fd.error();
    return HeldFolder(*fd, m_path / own);
}

Result<std::optional<std::pair<HeldFolder, MarkLock>>> HeldFolder::make_marked_folder(
    std::string_view name) const
{
    using Made = std::optional<std::pair<HeldFolder, MarkLock>>;
    const std::string own = name_text(name);
    if (::mkdirat(m_fd, own.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return Made();
        return os_error(errno);
    }
    auto folder = open_folder(own);
    if (!folder)
        return folder.error();
    int mark = ::openat(folder->m_fd, kFolderMarkName.data(),
        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0) {
        int error = errno;
        ::unlinkat(m_fd, own.c_str(), AT_REMOVEDIR);
        if (error == EEXIST || error == ENOENT)
            return Made();
        return os_error(error);
    }
    MarkLock lock(mark);
    if (::flock(mark, LOCK_EX | LOCK_NB) != 0 && !keeps_no_locks(errno)) {
        // Another start found the new folder before its lock and takes it for a dead copy's,
        // empty: it removes it, and this start takes another name.
        return Made();
    }
    struct stat info;
    if (::fstat(mark, &info) != 0 || info.st_nlink == 0)
        return Made();
    return Made(std::pair { std::move(*folder), std::move(lock) });
}

std::pair<HeldFolder::Lock, std::optional<MarkLock>> HeldFolder::lock_mark() const
{
    int mark = ::openat(m_fd, kFolderMarkName.data(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0)
        return { Lock::NoMark, std::nullopt };
    MarkLock lock(mark);
    struct stat info;
    if (::fstat(mark, &info) != 0 || !S_ISREG(info.st_mode) || !owned(info))
        return { Lock::NoMark, std::nullopt };
    if (::flock(mark, LOCK_EX | LOCK_NB) != 0)
        return { keeps_no_locks(errno) ? Lock::NoLocks : Lock::HeldElsewhere, std::nullopt };
    // Its holder removed the mark on its way out between the open and the lock.
    if (::fstat(mark, &info) != 0 || info.st_nlink == 0)
        return { Lock::HeldElsewhere, std::nullopt };
    return { Lock::Taken, std::move(lock) };
}

Result<std::vector<std::string>> HeldFolder::names() const
{
    int listing_fd = ::openat(m_fd, ".", kFolderFlags);
    if (listing_fd < 0)
        return os_error(errno);
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        int error = errno;
        ::close(listing_fd);
        return os_error(error);
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

EntryInfo HeldFolder::info(std::string_view name) const
{
    struct stat info;
    if (::fstatat(m_fd, name_text(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    EntryInfo entry;
    entry.kind = S_ISREG(info.st_mode) ? EntryKind::File
        : S_ISDIR(info.st_mode)        ? EntryKind::Folder
                                       : EntryKind::Other;
    entry.own = owned(info);
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.modified_ns
        = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return entry;
}

Result<std::string> HeldFolder::read_file(std::string_view name, std::uint64_t max_bytes) const
{
    int fd
        = ::openat(m_fd, name_text(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return os_error(errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !owned(info)
        || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        ::close(fd);
        return Error { "это не обычный файл этого пользователя или он слишком велик" };
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return os_error(error);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

Result<void> HeldFolder::replace_file(std::string_view name, std::string_view bytes) const
{
    auto file = replace_with_open_file(name, bytes);
    if (!file)
        return file.error();
    return {};
}

Result<HeldFile> HeldFolder::replace_with_open_file(
    std::string_view name, std::string_view bytes) const
{
    const std::string target = name_text(name);
    const std::string working = target + ".new";
    auto fd = create_new(m_fd, working);
    if (!fd)
        return fd.error();
    HeldFile file(*fd, 0);
    auto written = write_all(*fd, bytes);
    if (written)
        written = sync_fd(*fd);
    if (written && ::renameat(m_fd, working.c_str(), m_fd, target.c_str()) != 0)
        written = os_error(errno);
    if (!written) {
        ::unlinkat(m_fd, working.c_str(), 0);
        return written.error();
    }
    (void)sync();
    file.m_size = bytes.size();
    file.m_reserved_end = file.m_size;
    return file;
}

Result<HeldFile> HeldFolder::open_for_adding(std::string_view name) const
{
    int fd = ::openat(m_fd, name_text(name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return os_error(errno);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !owned(info)) {
        ::close(fd);
        return Error { "это не обычный файл этого пользователя" };
    }
    HeldFile file(fd, static_cast<std::uint64_t>(info.st_size));
    // A last line cut short by a crash: what is added next begins on a line of its own.
    char last = '\n';
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        file.m_torn = true;
    return file;
}

Result<void> HeldFolder::move_file(
    std::string_view name, const HeldFolder& to, std::string_view to_name) const
{
    const std::string from = name_text(name);
    const std::string target = name_text(to_name);
    struct stat info;
    if (::fstatat(m_fd, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return os_error(errno);
    if (!S_ISREG(info.st_mode) || !owned(info))
        return Error { "это не обычный файл этого пользователя" };
    if (::renameat(m_fd, from.c_str(), to.m_fd, target.c_str()) == 0) {
        (void)to.sync();
        (void)sync();
        return {};
    }
    if (errno != EXDEV)
        return os_error(errno);

    // Another disk: a copy, complete and synced under a working name, then in place.
    int source = ::openat(m_fd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return os_error(errno);
    struct stat opened;
    if (::fstat(source, &opened) != 0 || opened.st_dev != info.st_dev
        || opened.st_ino != info.st_ino) {
        ::close(source);
        return Error { "файл заменили, пока его переносили" };
    }
    const std::string working = target + ".new";
    auto copy = create_new(to.m_fd, working);
    if (!copy) {
        ::close(source);
        return copy.error();
    }
    auto copied = copy_bytes(source, *copy);
    if (copied)
        copied = sync_fd(*copy);
    ::close(*copy);
    if (copied && ::renameat(to.m_fd, working.c_str(), to.m_fd, target.c_str()) != 0)
        copied = os_error(errno);
    if (!copied) {
        ::close(source);
        ::unlinkat(to.m_fd, working.c_str(), 0);
        return copied.error();
    }
    (void)to.sync();
    struct stat named;
    if (::fstatat(m_fd, from.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlinkat(m_fd, from.c_str(), 0);
    ::close(source);
    (void)sync();
    return {};
}

Result<void> HeldFolder::remove_file(std::string_view name) const
{
    if (::unlinkat(m_fd, name_text(name).c_str(), 0) != 0 && errno != ENOENT)
        return os_error(errno);
    return {};
}

Result<void> HeldFolder::remove_folder(std::string_view name) const
{
    const std::string own = name_text(name);
    auto sub = open_own_folder_at(m_fd, own.c_str());
    if (!sub)
        return sub.error();
    bool emptied = empty_folder(*sub, 1);
    ::close(*sub);
    if (!emptied)
        return Error { "в папке осталось то, что ей не принадлежит" };
    if (::unlinkat(m_fd, own.c_str(), AT_REMOVEDIR) != 0)
        return os_error(errno);
    return sync();
}

Result<void> HeldFolder::sync() const { return sync_fd(m_fd); }

} // namespace meldo::platform
