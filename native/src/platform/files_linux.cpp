#include "platform/files.h"

#include "platform/file_lock_posix.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

Result<void> create_private_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Error { os_cause(ec.value()) };
    if (::chmod(folder.c_str(), S_IRWXU) != 0)
        return last_error();
    return {};
}

Result<void> make_file_private(const std::filesystem::path& path)
{
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
        return last_error();
    return {};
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

    // A name in an open folder.
    struct NameIn {
        int folder;
        const char* name;
    };

    // rename() that fails with EEXIST instead of replacing. Some file systems (network ones) refuse
    // the flag; a hard link then does the same, and where links are refused too, a look first.
    int move_without_replacing(NameIn from, NameIn to)
    {
        if (::renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        if (::linkat(from.folder, from.name, to.folder, to.name, 0) == 0) {
            ::unlinkat(from.folder, from.name, 0);
            return 0;
        }
        if (errno == EEXIST)
            return -1;
        struct stat info;
        if (::fstatat(to.folder, to.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::renameat(from.folder, from.name, to.folder, to.name);
    }

    // Whether the name leads to the open file `fd` itself, not to a link or another file.
    bool names_file(NameIn at, int fd)
    {
        struct stat named;
        struct stat open_file;
        return ::fstatat(at.folder, at.name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && ::fstat(fd, &open_file) == 0 && named.st_dev == open_file.st_dev
            && named.st_ino == open_file.st_ino;
    }

    int open_folder(const std::filesystem::path& folder)
    {
        return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }

    // A working file's name carries the program's mark, so that a user's own "x.12-3.tmp" beside
    // an output is never taken for one.
    constexpr std::string_view kWorkingMark = ".tovrin-";
    constexpr std::string_view kLockExtension = ".lock";

    // A number as the program writes one: digits, without a leading zero.
    bool is_number(std::string_view text)
    {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos
            && (text.size() == 1 || text.front() != '0');
    }

    // Whether `name` is a working file's name of one of `names`.
    bool is_working_name(std::string_view name, std::span<const WorkingName> names)
    {
        for (const WorkingName& shape : names) {
            if (!name.ends_with(shape.extension))
                continue;
            std::string_view stem = name.substr(0, name.size() - shape.extension.size());
            auto mark = stem.rfind(kWorkingMark);
            if (mark == std::string_view::npos || mark == 0
                || (!shape.base.empty() && stem.substr(0, mark) != shape.base))
                continue;
            std::string_view numbers = stem.substr(mark + kWorkingMark.size());
            auto dash = numbers.find('-');
            if (dash != std::string_view::npos && is_number(numbers.substr(0, dash))
                && is_number(numbers.substr(dash + 1)))
                return true;
        }
        return false;
    }

    std::filesystem::path lock_file_of(const std::filesystem::path& working_file)
    {
        return working_file.native() + std::string(kLockExtension);
    }

    // A working file beside an output, or its lock file: never an output itself.
    bool is_beside_output_working_name(std::string_view name)
    {
        if (name.ends_with(kLockExtension))
            name.remove_suffix(kLockExtension.size());
        return is_working_name(name, { &kBesideOutput, 1 });
    }

    // The number in a new working file's name: random, so that no one can take this run's names
    // before it does.
    std::uint32_t random_number()
    {
        static std::atomic<std::uint32_t> counter { 0 };
        std::uint32_t number = 0;
        if (::getrandom(&number, sizeof number, GRND_NONBLOCK) != sizeof number)
            number = counter++ ^ static_cast<std::uint32_t>(::clock());
        return number;
    }

    // Whether a file is there that belongs to another user. Root's clean-up never takes such a
    // file, though the system would let it: in a shared folder it may be another user's own.
    bool owned_by_another_user(const std::filesystem::path& path)
    {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
    }

    // A file as the system knows it, whatever name or link leads to it.
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
    };

    std::optional<FileId> file_id(const std::filesystem::path& path)
    {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        return FileId { info.st_dev, info.st_ino };
    }

    bool is_file(const std::filesystem::path& path, const std::optional<FileId>& id)
    {
        auto at = id ? file_id(path) : std::nullopt;
        return at && at->device == id->device && at->inode == id->inode;
    }

    // Removes the working file `path` and its lock file when no living process holds the lock.
    // The working file is locked too, for the moment it is removed: one without a lock file
    // was left, or is still held, by an earlier version of the program, which locked the file
    // itself. Such a file is given a lock file first, so that no run makes a working file of
    // that name meanwhile, and is taken only when its own lock can be had too. `kept`, a file
    // that merely bears such a name (an output just written), stays, and so does its lock file.
    bool remove_unheld_working_file(
        const std::filesystem::path& path, const std::optional<FileId>& kept)
    {
        const std::filesystem::path lock_path = lock_file_of(path);
        if (is_file(path, kept) || is_file(lock_path, kept) || owned_by_another_user(path)
            || owned_by_another_user(lock_path))
            return false;
        int lock = lock_unheld_file(lock_path);
        if (lock < 0 && errno == ENOENT)
            lock = create_locked_file(lock_path, WithoutLocks::Fail);
        if (lock < 0)
            return false;
        bool removed = remove_unheld_file(path);
        removed |= remove_if_named(lock_path, lock);
        ::close(lock);
        return removed;
    }

    std::uint64_t sweep_working_files(const std::filesystem::path& folder,
        std::span<const WorkingName> names, const std::optional<FileId>& kept)
    {
        const std::filesystem::path listed = folder.empty() ? "." : folder;
        auto listing = FolderListing::open(listed);
        if (!listing)
            return 0;
        // A working file and its lock file are taken together; either may be there alone.
        std::set<std::string> files;
        while (auto name = listing->next()) {
            if (!*name)
                continue;
            std::string_view file = **name;
            if (file.ends_with(kLockExtension))
                file.remove_suffix(kLockExtension.size());
            if (is_working_name(file, names))
                files.emplace(file);
        }
        std::uint64_t removed = 0;
        for (const auto& file : files)
            removed += remove_unheld_working_file(listed / file, kept);
        return removed;
    }

    constexpr const char* kAccessAcl = "system.posix_acl_access";
    constexpr const char* kDefaultAcl = "system.posix_acl_default";

    // The extended attribute `name` of the file at `path`, links followed; empty when it has none.
    std::string attribute_of(const std::filesystem::path& path, const char* name)
    {
        std::string value;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
            if (size <= 0)
                return {};
            value.resize(static_cast<std::size_t>(size));
            size = ::getxattr(path.c_str(), name, value.data(), value.size());
            if (size >= 0) {
                value.resize(static_cast<std::size_t>(size));
                return value;
            }
            if (errno != ERANGE) // else it grew meanwhile
                return {};
        }
        return {};
    }

    // Gives the file `fd` the mode and access list of the file `replaced` at `path` that it is to
    // take the place of, and its owner and group where this process may set them (root may set
    // both; others a group they belong to), so that a file its owner made private stays private,
    // and stays its owner's. Only the permission bits are taken, never the set-id ones. A group
    // that cannot be kept gets what everyone else gets: the new file's group may hold people that
    // the old one's did not. An owner that cannot be kept leaves this process the owner, which
    // may read and write what it wrote.
    void take_access_of(int fd, const struct stat& replaced, const std::filesystem::path& path)
    {
        // The owner first: a change of owner clears set-id bits, and would any mode set before.
        if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
        // The list before the mode: with a list, the mode's group bits bound every entry but the
        // owner's, so that a group not kept narrows them all.
        if (std::string acl = attribute_of(path, kAccessAcl); !acl.empty())
            (void)::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0);
        mode_t mode = replaced.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
        struct stat now;
        bool known = ::fstat(fd, &now) == 0;
        if (!known || now.st_gid != replaced.st_gid)
            mode = (mode & ~S_IRWXG) | ((mode & S_IRWXO) << 3);
        if (known && now.st_uid != replaced.st_uid)
            mode |= S_IRUSR | S_IWUSR;
        (void)::fchmod(fd, mode);
    }

    // The bits that the process's umask takes from a new file's mode.
    mode_t current_umask()
    {
        // "Umask:\t0022", read without changing it, which no other thread could be kept from.
        auto status = read_file("/proc/self/status");
        constexpr std::string_view kField = "\nUmask:\t";
        std::size_t at = status ? status->find(kField) : std::string::npos;
        if (at == std::string::npos)
            return 022;
        return static_cast<mode_t>(std::strtoul(status->c_str() + at + kField.size(), nullptr, 8));
    }

    // Gives the new file `fd` in `folder` the mode that the system gives a file made with 0666:
    // shaped by the folder's default access list where it has one (the file has inherited its
    // entries, narrowed by the mode it was made with), else 0666 less the umask.
    void give_new_file_mode(int fd, const std::filesystem::path& folder)
    {
        // The list as the system stores it: a 4-byte version, then 8-byte entries of a 2-byte
        // tag, 2-byte permissions and a 4-byte id, all little-endian.
        const std::string acl = attribute_of(folder.empty() ? "." : folder, kDefaultAcl);
        if (acl.size() < 4) {
            (void)::fchmod(fd, 0666 & ~current_umask());
            return;
        }
        enum : unsigned { kOwner = 0x01, kGroup = 0x04, kMask = 0x10, kOthers = 0x20 };
        unsigned owner = 0, group = 0, mask = 0, others = 0;
        bool masked = false;
        for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
            auto byte = [&](std::size_t i) { return static_cast<unsigned char>(acl[at + i]); };
            unsigned tag = byte(0) | byte(1) << 8;
            unsigned permissions = (byte(2) | byte(3) << 8) & 06;
            if (tag == kOwner)
                owner = permissions;
            else if (tag == kGroup)
                group = permissions;
            else if (tag == kMask)
                mask = permissions, masked = true;
            else if (tag == kOthers)
                others = permissions;
        }
        (void)::fchmod(fd, owner << 6 | (masked ? mask : group) << 3 | others);
    }

    // Links may be chained; the system follows 40.
    constexpr int kMostLinks = 40;

    // Follows the link `link` only where the system would for this process: in a folder that
    // everyone may write and that is sticky (/tmp), a link of this user's or of the folder's
    // owner's, so that no one else can make the program write where a link of theirs leads.
    Result<void> check_link_may_be_followed(const std::filesystem::path& link)
    {
        const std::filesystem::path folder = link.parent_path();
        struct stat link_info;
        struct stat folder_info;
        if (::lstat(link.c_str(), &link_info) != 0
            || ::stat(folder.empty() ? "." : folder.c_str(), &folder_info) != 0)
            return last_error();
        const bool shared = (folder_info.st_mode & S_ISVTX) && (folder_info.st_mode & S_IWOTH);
        if (!shared || link_info.st_uid == ::geteuid() || link_info.st_uid == folder_info.st_uid)
            return {};
        return Error { "ссылку " + display_text(link)
            + " в общей папке оставил другой пользователь, по ней файл не записывается" };
    }

    // The file a link at `path` leads to, through every link on the way, so that replacing it
    // keeps the links; the path itself otherwise. The file need not be there (a link left
    // dangling), but its folder must. A link is followed only where the system would follow it,
    // and never to a working file of the program's, which its clean-up would take.
    Result<std::filesystem::path> replacement_target(const std::filesystem::path& path)
    {
        std::filesystem::path at = path;
        for (int links = 0;; ++links) {
            std::error_code ec;
            if (!std::filesystem::is_symlink(at, ec))
                break;
            if (links == kMostLinks)
                return Error { os_cause(ELOOP) };
            TRY(check_link_may_be_followed(at));
            std::filesystem::path to = std::filesystem::read_symlink(at, ec);
            if (ec)
                return Error { os_cause(ec.value()) };
            at = at.parent_path() / to; // an absolute `to` replaces the whole
        }
        if (at == path)
            return path;
        // Left as the link says ("x/../y"), for the system to follow as it would follow the link.
        const std::filesystem::path folder = at.parent_path();
        struct stat info;
        if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0)
            return errno == ENOENT
                ? Error { "ссылка ведёт в папку, которой нет: " + display_text(folder) }
                : last_error();
        if (is_beside_output_working_name(at.filename().native()))
            return Error { "ссылка ведёт на рабочий файл программы: " + display_text(at) };
        return at;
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
        // What killed runs left goes first: once the new file is in place, nothing is left to do
        // that a stop could cut short.
        remove_unheld_working_files_beside(path);
        step(WriteStep::Open);
        WorkingFile file = TRY(WorkingFile::create_beside(path));
        step(WriteStep::Write);
        TRY(file.append(bytes));
        TRY(file.sync());
        step(WriteStep::Open);
        return file.move_to(path, old_file);
    }

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path target = TRY(replacement_target(path));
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
    std::filesystem::path target = TRY(replacement_target(path));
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

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat first;
    struct stat second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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
    std::filesystem::path target = TRY(replacement_target(path));
    TRY(write_through_working_file(
        target, bytes, WorkingFile::OldFile::ReplacedAtOnce, failed_step));
    return {};
}

Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    return write_through_working_file(path, bytes, WorkingFile::OldFile::Kept);
}

WorkingFile::WorkingFile(int fd, WorkingPath path, int lock, WorkingPath lock_path, int folder)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_lock(lock)
    , m_lock_path(std::move(lock_path))
    , m_folder(folder)
{
}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_lock(std::exchange(other.m_lock, -1))
    , m_lock_path(std::move(other.m_lock_path))
    , m_folder(std::exchange(other.m_folder, -1))
{
}

WorkingFile& WorkingFile::operator=(WorkingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_lock = std::exchange(other.m_lock, -1);
        m_lock_path = std::move(other.m_lock_path);
        m_folder = std::exchange(other.m_folder, -1);
    }
    return *this;
}

WorkingFile::~WorkingFile() { discard(); }

void WorkingFile::discard()
{
    if (m_fd >= 0) {
        remove_if_named(path(), m_fd);
        ::close(std::exchange(m_fd, -1));
        m_path = WorkingPath();
    }
    // The lock after the file, so that a clean-up never finds the file unlocked.
    if (m_lock >= 0) {
        remove_if_named(m_lock_path.path(), m_lock);
        ::close(std::exchange(m_lock, -1));
        m_lock_path = WorkingPath();
    }
    if (m_folder >= 0)
        ::close(std::exchange(m_folder, -1));
}

Result<WorkingFile> WorkingFile::create(
    const std::filesystem::path& folder, const WorkingName& name)
{
    // The file is made, renamed and looked at in this folder, whatever its path leads to later.
    int into = open_folder(folder);
    if (into < 0)
        return last_error();
    // A random number makes a name that no other run, and no one who may write the folder, has
    // taken: a name found taken is passed over.
    const std::string prefix
        = std::string(name.base) + std::string(kWorkingMark) + std::to_string(::getpid()) + "-";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string file_name
            = prefix + std::to_string(random_number()) + std::string(name.extension);
        // The lock first, the file then: a clean-up that finds the file finds its lock held.
        // Each is listed before it is made, so that a forced end meanwhile still removes it.
        WorkingPath lock_path(folder / (file_name + std::string(kLockExtension)));
        int lock = create_locked_file(lock_path.path(), WithoutLocks::GoOn);
        if (lock < 0) {
            error = errno;
            if (error == EEXIST || error == EAGAIN)
                continue;
            break;
        }
        WorkingPath path(folder / file_name);
        // Only this user may open it until it has its final access (create_beside), so that
        // no one keeps a descriptor that reads what is written later.
        int fd = ::openat(
            into, file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return WorkingFile(fd, std::move(path), lock, std::move(lock_path), into);
        error = errno;
        remove_if_named(lock_path.path(), lock);
        ::close(lock);
        if (error != EEXIST)
            break;
    }
    ::close(into);
    return Error { os_cause(error) };
}

Result<WorkingFile> WorkingFile::create_beside(const std::filesystem::path& path)
{
    std::filesystem::path target = TRY(replacement_target(path));
    std::string base = target.filename().native();
    if (base.size() > 200)
        base = "meldo";
    WorkingFile file = TRY(create(target.parent_path(), { base, kBesideOutput.extension }));
    // Before its first byte, so that what is written is never open to more people than the
    // file it replaces, or than a new file would be.
    struct stat replaced;
    if (::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        take_access_of(file.m_fd, replaced, target);
    else
        give_new_file_mode(file.m_fd, target.parent_path());
    return file;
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

Result<std::uint64_t> WorkingFile::size() const
{
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        return last_error();
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> WorkingFile::sync()
{
    if (::fsync(m_fd) != 0)
        return last_error();
    return {};
}

Result<bool> WorkingFile::move_to(const std::filesystem::path& target, OldFile old_file)
{
    const std::string name = path().filename().native();
    const std::string target_name = target.filename().native();
    // Whoever may write the folder may put another file, or a link, in the working file's place:
    // only this file is ever given the target's name.
    auto swapped = [&] {
        return Error { "рабочий файл " + display_text(path()) + " подменён другим файлом" };
    };
    Error failed;
    // The file stays open, and its lock held, until it has its new name; a close reports what a
    // network file system could not write, so a copy of the descriptor is closed for that.
    int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    int into = -1;
    if (copy < 0 || ::close(copy) != 0) {
        failed = last_error();
    } else if (!names_file({ m_folder, name.c_str() }, m_fd)) {
        failed = swapped();
    } else if ((into = open_folder(target.parent_path())) < 0) {
        failed = last_error();
    } else if (old_file == OldFile::RemovedFirst && ::unlinkat(into, target_name.c_str(), 0) != 0
        && errno != ENOENT && errno != EISDIR) {
        failed = last_error();
    } else if (old_file == OldFile::Kept
            ? move_without_replacing({ m_folder, name.c_str() }, { into, target_name.c_str() }) != 0
            : ::renameat(m_folder, name.c_str(), into, target_name.c_str()) != 0) {
        if (old_file == OldFile::Kept && errno == EEXIST) {
            ::close(into);
            discard();
            return false;
        }
        failed = last_error();
    } else if (!names_file({ into, target_name.c_str() }, m_fd)) {
        // Swapped between the look and the rename.
        failed = swapped();
    } else {
        ::close(into);
        ::close(std::exchange(m_fd, -1));
        m_path = WorkingPath();
        discard(); // the lock
        return true;
    }
    if (into >= 0)
        ::close(into);
    discard();
    return failed;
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

std::uint64_t remove_unheld_working_files(
    const std::filesystem::path& folder, std::span<const WorkingName> names)
{
    return sweep_working_files(folder, names, std::nullopt);
}

std::uint64_t remove_unheld_working_files_beside(const std::filesystem::path& path)
{
    auto target = replacement_target(path);
    if (!target)
        return 0;
    return sweep_working_files(target->parent_path(), { &kBesideOutput, 1 }, file_id(*target));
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
    WorkingFile moving = std::move(file); // dropped on failure
    TRY(check_output_writable(path));
    std::filesystem::path target = TRY(replacement_target(path));
    TRY(moving.move_to(target));
    return {};
}

} // namespace meldo::platform
