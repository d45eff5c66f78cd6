#include "platform/files.h"

#include "platform/file_lock_posix.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <algorithm>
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

    Result<void> write_all_at(int fd, std::uint64_t offset, std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return last_error();
            bytes.remove_prefix(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    // Closes `fd` and answers `error`.
    Error closed_with(int fd, Error error)
    {
        ::close(fd);
        return error;
    }

    // The name `path` ends in and the held folder it is in; a link at that name is the name
    // itself, never followed.
    Result<Placed> place_name(const std::filesystem::path& path, Purpose purpose)
    {
        std::filesystem::path name = path.filename();
        if (name.empty() || name == "." || name == "..")
            return Error { os_cause(EISDIR) };
        Folder folder = TRY(Folder::open(path.parent_path(), purpose));
        return Placed { std::move(folder), name.native() };
    }

    // A regular file `name` in `folder` opened for reading without blocking, never through a
    // link; -1 with errno otherwise (EISDIR, or EINVAL for anything else that is no file).
    int open_regular(const Folder& folder, const std::string& name, int flags = O_RDONLY)
    {
        int fd = ::openat(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat info;
        bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        int kind_error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        if (!regular) {
            errno = kind_error;
            return -1;
        }
        // Looked at again through the descriptor used: the name may lead elsewhere by now.
        fd = ::openat(
            folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
        return fd;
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

namespace {

    Result<void> read_placed_into(
        const Placed& placed, std::string& buffer, std::uint64_t max_bytes);

} // namespace

Result<void> read_file_into(
    const std::filesystem::path& path, std::string& buffer, std::uint64_t max_bytes)
{
    buffer.clear();
    return read_placed_into(TRY(place(path, Purpose::Read)), buffer, max_bytes);
}

Result<std::string> read_file(const Folder& folder, std::string_view name, std::uint64_t max_bytes)
{
    std::string data;
    TRY(read_placed_into({ folder, std::string(name) }, data, max_bytes));
    return data;
}

namespace {

    Result<void> read_placed_into(
        const Placed& placed, std::string& buffer, std::uint64_t max_bytes)
    {
        buffer.clear();
        // Without blocking, so that a FIFO in the file's place cannot hold the reader.
        int fd = ::openat(placed.folder.fd(), placed.name.c_str(),
            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return last_error();
        struct stat info;
        if (::fstat(fd, &info) != 0)
            return closed_with(fd, last_error());
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
            return closed_with(fd,
                Error { os_cause(S_ISDIR(info.st_mode) ? EISDIR
                        : S_ISREG(info.st_mode)        ? EFBIG
                                                       : EINVAL) });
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
                buffer.resize(had);
                return closed_with(fd, last_error());
            }
            buffer.resize(had + static_cast<std::size_t>(n));
            if (n == 0)
                break;
            if (buffer.size() > max_bytes) {
                buffer.clear();
                return closed_with(fd, Error { os_cause(EFBIG) });
            }
            chunk = 65536;
        }
        ::close(fd);
        return {};
    }

} // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes)
{
    std::string data;
    TRY(read_file_into(path, data, max_bytes));
    return data;
}

Result<Folder> create_private_folder(const std::filesystem::path& folder)
{
    std::filesystem::path path = folder;
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path(); // "a/b/" is "a/b"
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return Error { os_cause(EEXIST) };
    Folder parent = TRY(make_folders(path.parent_path().empty() ? "." : path.parent_path()));
    return open_own_folder(parent, name.native());
}

Result<void> make_file_private(const std::filesystem::path& path)
{
    Placed placed = TRY(place_name(path, Purpose::Write));
    int fd = open_regular(placed.folder, placed.name);
    if (fd < 0)
        return last_error();
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return closed_with(fd, last_error());
    ::close(fd);
    return {};
}

Result<void> remove_file(const std::filesystem::path& path)
{
    Placed placed = TRY(place_name(path, Purpose::Write));
    if (::unlinkat(placed.folder.fd(), placed.name.c_str(), 0) != 0)
        return last_error();
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes)
{
    Placed placed = TRY(place_name(path, Purpose::Write));
    int fd = ::openat(placed.folder.fd(), placed.name.c_str(),
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return closed_with(fd, last_error());
    if (!S_ISREG(info.st_mode))
        return closed_with(fd, Error { os_cause(S_ISDIR(info.st_mode) ? EISDIR : EINVAL) });
    if (info.st_uid != ::geteuid() || info.st_nlink != 1)
        return closed_with(fd, Error { os_cause(EACCES) });
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, bytes))
        return closed_with(fd, last_error());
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

    // What lies at `name` in `folder`, as the entry itself says (a link is not followed).
    std::optional<struct stat> entry_info(const Folder& folder, const std::string& name)
    {
        struct stat info;
        if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return info;
    }

    // A file as the system knows it, whatever name or link leads to it.
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
    };

    bool is_file(const std::optional<struct stat>& info, const std::optional<FileId>& id)
    {
        return info && id && info->st_dev == id->device && info->st_ino == id->inode;
    }

    // Removes the working file `name` in `folder` and its lock file when no living process holds
    // the lock. The working file is locked too, for the moment it is removed: one without a lock
    // file was left, or is still held, by an earlier version of the program, which locked the
    // file itself. Such a file is given a lock file first, so that no run makes a working file of
    // that name meanwhile, and is taken only when its own lock can be had too. `kept`, a file
    // that merely bears such a name (an output just written), stays, and so does its lock file.
    // Root's clean-up never takes a file of another user's, though the system would let it: in a
    // shared folder it may be another user's own.
    bool remove_unheld_working_file(
        const Folder& folder, const std::string& name, const std::optional<FileId>& kept)
    {
        const std::string lock_name = name + std::string(kLockExtension);
        const auto file = entry_info(folder, name);
        const auto lock_file = entry_info(folder, lock_name);
        const uid_t user = ::geteuid();
        if (is_file(file, kept) || is_file(lock_file, kept) || (file && file->st_uid != user)
            || (lock_file && lock_file->st_uid != user))
            return false;
        int lock = lock_unheld_file(folder.fd(), lock_name);
        if (lock < 0 && errno == ENOENT)
            lock = create_locked_file(folder.fd(), lock_name, WithoutLocks::Fail);
        if (lock < 0)
            return false;
        bool removed = remove_unheld_file(folder, name);
        removed |= remove_if_named(folder.fd(), lock_name, lock);
        ::close(lock);
        return removed;
    }

    std::uint64_t sweep_working_files(
        const Folder& folder, std::span<const WorkingName> names, const std::optional<FileId>& kept)
    {
        // A working file and its lock file are taken together; either may be there alone.
        std::set<std::string> files;
        for (std::string_view file : names_in(folder)) {
            if (file.ends_with(kLockExtension))
                file.remove_suffix(kLockExtension.size());
            if (is_working_name(file, names))
                files.emplace(file);
        }
        std::uint64_t removed = 0;
        for (const auto& file : files)
            removed += remove_unheld_working_file(folder, file, kept);
        return removed;
    }

    constexpr const char* kAccessAcl = "system.posix_acl_access";
    constexpr const char* kDefaultAcl = "system.posix_acl_default";

    // The extended attribute `name` of the open file `fd`; empty when it has none.
    std::string attribute_of(int fd, const char* name)
    {
        std::string value;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
            if (size <= 0)
                return {};
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(fd, name, value.data(), value.size());
            if (size >= 0) {
                value.resize(static_cast<std::size_t>(size));
                return value;
            }
            if (errno != ERANGE) // else it grew meanwhile
                return {};
        }
        return {};
    }

    // The access list of the file `replaced` names in `folder`, read through a descriptor of that
    // very file; empty when it has none or cannot be opened to be read (a file its owner may only
    // write).
    std::string access_list_of(const Folder& folder, const std::string& name, int replaced)
    {
        int fd = ::openat(
            folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat opened;
        struct stat known;
        std::string acl;
        if (::fstat(fd, &opened) == 0 && ::fstat(replaced, &known) == 0
            && opened.st_dev == known.st_dev && opened.st_ino == known.st_ino)
            acl = attribute_of(fd, kAccessAcl);
        ::close(fd);
        return acl;
    }

    // Gives the file `fd` the mode and access list of the file `replaced` that it is to take the
    // place of, and its owner and group where this process may set them (root may set both;
    // others a group they belong to), so that a file its owner made private stays private, and
    // stays its owner's. Only the permission bits are taken, never the set-id ones. A group that
    // cannot be kept gets what everyone else gets: the new file's group may hold people that the
    // old one's did not. An owner that cannot be kept leaves this process the owner, which may
    // read and write what it wrote.
    void take_access_of(int fd, const struct stat& replaced, const std::string& acl)
    {
        // The owner first: a change of owner clears set-id bits, and would any mode set before.
        if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
        // The list before the mode: with a list, the mode's group bits bound every entry but the
        // owner's, so that a group not kept narrows them all.
        if (!acl.empty())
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

    // The umask the process started with: the fallback where the system does not tell the
    // current one (no /proc in a sandbox). Read before main(), while one thread runs.
    const mode_t g_start_umask = [] {
        mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }();

    // The bits that the process's umask takes from a new file's mode.
    mode_t current_umask()
    {
        // "Umask:\t0022", read without changing it, which no other thread could be kept from.
        int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return g_start_umask;
        char text[4096];
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        std::string_view status(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        constexpr std::string_view kField = "\nUmask:\t";
        auto at = status.find(kField);
        if (at == std::string_view::npos)
            return g_start_umask;
        return static_cast<mode_t>(std::strtoul(text + at + kField.size(), nullptr, 8));
    }

    // Gives the new file `fd` in `folder` the mode that the system gives a file made with 0666:
    // shaped by the folder's default access list where it has one (the file has inherited its
    // entries, narrowed by the mode it was made with), else 0666 less the umask.
    void give_new_file_mode(int fd, const Folder& folder)
    {
        // The list as the system stores it: a 4-byte version, then 8-byte entries of a 2-byte
        // tag, 2-byte permissions and a 4-byte id, all little-endian.
        std::string acl;
        if (int readable = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            readable >= 0) {
            acl = attribute_of(readable, kDefaultAcl);
            ::close(readable);
        }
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

    // What stands at `placed` now, as its own descriptor tells: nothing when the name is free,
    // else the file's state and an O_PATH descriptor of it (closed by the caller).
    struct Standing {
        int fd = -1;
        struct stat info { };
    };
    Result<Standing> standing_at(const Placed& placed)
    {
        int fd = ::openat(placed.folder.fd(), placed.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? Result<Standing>(Standing {}) : Result<Standing>(last_error());
        Standing standing { fd, {} };
        if (::fstat(fd, &standing.info) != 0)
            return closed_with(fd, last_error());
        return standing;
    }

    // Whether an output may be put at `placed`: the folder takes a new file, and a file already
    // there is a regular one this process may write.
    Result<void> check_writable(const Placed& placed)
    {
        Standing standing = TRY(standing_at(placed));
        if (standing.fd >= 0) {
            ::close(standing.fd);
            // A link that has come since the walk: another user's, or the walk would have
            // followed it.
            if (S_ISLNK(standing.info.st_mode))
                return Error { "ссылку " + display_text(placed.path())
                    + " оставил другой пользователь, по ней файл не записывается" };
            TRY(check_is_file(standing.info));
            // The system lets root write any file, so the mode itself is asked: a file without a
            // single write bit is one that its owner made read-only.
            if ((standing.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
                return Error { os_cause(EACCES) };
            if (::faccessat(
                    placed.folder.fd(), placed.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW)
                != 0)
                return last_error();
        }
        if (::faccessat(placed.folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return last_error();
        return {};
    }

    // Writes and flushes a working file beside `target`, then moves it into place. With
    // OldFile::Kept an existing file of that name stays and the answer is false.
    Result<bool> write_through_working_file(const Placed& target, std::string_view bytes,
        WorkingFile::OldFile old_file, WriteStep* failed_step = nullptr)
    {
        auto step = [&](WriteStep at) {
            if (failed_step)
                *failed_step = at;
        };
        // What killed runs left goes first: once the new file is in place, nothing is left to do
        // that a stop could cut short.
        remove_unheld_working_files_beside(target);
        step(WriteStep::Open);
        WorkingFile file = TRY(WorkingFile::create_beside(target));
        if (old_file != WorkingFile::OldFile::Kept) {
            Standing standing = TRY(standing_at(file.target()));
            if (standing.fd >= 0) {
                ::close(standing.fd);
                TRY(check_is_file(standing.info));
            }
        }
        step(WriteStep::Write);
        TRY(file.append(bytes));
        TRY(file.sync());
        step(WriteStep::Open);
        return file.move_to_target(old_file);
    }

} // namespace

Result<Placed> place_output(const std::filesystem::path& path)
{
    // Never a working file of the program's, which its clean-up would take.
    Placed placed = TRY(place(path, Purpose::Write));
    if (placed.name != path.filename().native() && is_beside_output_working_name(placed.name))
        return Error { "ссылка ведёт на рабочий файл программы: " + display_text(placed.path()) };
    return placed;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    TRY(write_through_working_file(
        TRY(place_output(path)), bytes, WorkingFile::OldFile::ReplacedAtOnce));
    return {};
}

Result<void> check_output_writable(const std::filesystem::path& path)
{
    return check_writable(TRY(place_output(path)));
}

Result<void> check_output_writable(const Placed& target) { return check_writable(target); }

bool output_is_open_file(const std::filesystem::path& path, int fd)
{
    auto placed = place_output(path);
    if (!placed)
        return false;
    struct stat named;
    struct stat open_file;
    return ::fstatat(placed->folder.fd(), placed->name.c_str(), &named, 0) == 0
        && ::fstat(fd, &open_file) == 0 && named.st_dev == open_file.st_dev
        && named.st_ino == open_file.st_ino;
}

bool is_same_file(const std::filesystem::path& path, const std::filesystem::path& source)
{
    auto opened = HeldFile::open_to_read(source);
    return opened && output_is_open_file(path, opened->descriptor());
}

HeldFile::HeldFile(int fd, std::filesystem::path path)
    : m_fd(std::shared_ptr<const int>(new int(fd),
        [](const int* held) {
            ::close(*held);
            delete held;
        }))
    , m_path(std::move(path))
{
}

std::optional<std::uint64_t> HeldFile::size() const
{
    struct stat info;
    if (!m_fd || ::fstat(*m_fd, &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

Result<HeldFile> HeldFile::create(const Folder& folder, std::string_view name)
{
    const std::string entry(name);
    int fd = ::openat(
        folder.fd(), entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return last_error();
    return HeldFile(fd, folder / name);
}

HeldFile HeldFile::adopt(int fd, std::filesystem::path path)
{
    return HeldFile(fd, std::move(path));
}

Result<HeldFile> HeldFile::open_to_read(const std::filesystem::path& path, Failure* failure)
{
    auto failed = [&](Failure why, Error error) {
        if (failure)
            *failure = why;
        return error;
    };
    auto system_failure = [&](int error) {
        Failure why = error == ENOENT || error == ENOTDIR ? Failure::Missing
            : error == EACCES || error == EPERM           ? Failure::Denied
                                                          : Failure::Other;
        return failed(why, Error { os_cause(error) });
    };
    int error = 0;
    auto placed = place(path, Purpose::Read, &error);
    if (!placed && error == EISDIR)
        return failed(Failure::NotAFile, Error { "это папка" });
    if (!placed && error != 0)
        return system_failure(error);
    if (!placed)
        return failed(Failure::Other, std::move(placed).take_error());
    int fd = ::openat(placed->folder.fd(), placed->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return system_failure(errno);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return closed_with(fd, system_failure(errno));
    ::close(fd);
    auto not_a_file = [&](const struct stat& seen) -> std::optional<Error> {
        if (S_ISDIR(seen.st_mode))
            return failed(Failure::NotAFile, Error { "это папка" });
        if (auto refused = check_is_file(seen); !refused)
            return failed(Failure::NotAFile, std::move(refused).take_error());
        return std::nullopt;
    };
    // Nothing but a regular file is opened: a device may act on being opened.
    if (auto refused = not_a_file(info))
        return *refused;
    fd = ::openat(placed->folder.fd(), placed->name.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return system_failure(errno);
    // Decided on the file opened, whatever the name led to a moment before.
    if (::fstat(fd, &info) != 0)
        return closed_with(fd, system_failure(errno));
    if (auto refused = not_a_file(info))
        return closed_with(fd, *refused);
    // Tools read it as they read any file, waiting for data.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return HeldFile(fd, path);
}

Result<void> write_output_file(
    const std::filesystem::path& path, std::string_view bytes, WriteStep* failed_step)
{
    auto target = place_output(path);
    if (!target) {
        if (failed_step)
            *failed_step = WriteStep::Open;
        return std::move(target).take_error();
    }
    return write_output_file(*target, bytes, failed_step);
}

Result<void> write_output_file(const Placed& target, std::string_view bytes, WriteStep* failed_step)
{
    if (auto writable = check_writable(target); !writable) {
        if (failed_step)
            *failed_step = WriteStep::Open;
        return writable.error();
    }
    TRY(write_through_working_file(
        target, bytes, WorkingFile::OldFile::ReplacedAtOnce, failed_step));
    return {};
}

Result<void> write_from_start(const HeldFile& file, std::string_view bytes)
{
    TRY(write_all_at(file.descriptor(), 0, bytes));
    if (::fsync(file.descriptor()) != 0)
        return last_error();
    return {};
}

Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    return write_through_working_file(TRY(place_output(path)), bytes, WorkingFile::OldFile::Kept);
}

namespace {

    // A new owner-only file `name` in `folder`, open for reading and writing; a file left at
    // that name (by a write cut short) goes first.
    int create_private(const Folder& folder, const std::string& name)
    {
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return ::openat(folder.fd(), name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    }

    // The bytes as the file "<name>.new", synced and renamed over `name`; the open file, or the
    // failure with nothing left beside the name.
    Result<int> replace_private(const Folder& folder, std::string_view name, std::string_view bytes)
    {
        const std::string target(name);
        const std::string working = target + ".new";
        int fd = create_private(folder, working);
        if (fd < 0)
            return last_error();
        Result<void> written;
        if (!write_all(fd, bytes))
            written = last_error();
        else if (::fsync(fd) != 0)
            written = last_error();
        else if (::renameat(folder.fd(), working.c_str(), folder.fd(), target.c_str()) != 0)
            written = last_error();
        if (!written) {
            ::unlinkat(folder.fd(), working.c_str(), 0);
            return closed_with(fd, written.error());
        }
        (void)folder.sync();
        return fd;
    }

    // The bytes of `from` into `to`, from where each stands.
    Result<void> copy_bytes(int from, int to)
    {
        std::string buffer(1 << 16, '\0');
        for (;;) {
            ssize_t got = ::read(from, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return last_error();
            if (got == 0)
                return {};
            if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                return last_error();
        }
    }

    const Error kNotOwnFile { "это не обычный файл этого пользователя" };

} // namespace

Result<void> write_private_file(const Folder& folder, std::string_view name, std::string_view bytes)
{
    ::close(TRY(replace_private(folder, name, bytes)));
    return {};
}

AppendFile::AppendFile(int fd, std::uint64_t size)
    : m_fd(fd)
    , m_size(size)
    , m_reserved_end(size)
{
}

Result<AppendFile> AppendFile::create(
    const Folder& folder, std::string_view name, std::string_view bytes)
{
    return AppendFile(TRY(replace_private(folder, name, bytes)), bytes.size());
}

Result<AppendFile> AppendFile::open(const Folder& folder, std::string_view name)
{
    int fd = ::openat(folder.fd(), std::string(name).c_str(),
        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return closed_with(fd, kNotOwnFile);
    AppendFile file(fd, static_cast<std::uint64_t>(info.st_size));
    // A last line cut short by a crash: what is added next begins on a line of its own.
    char last = '\n';
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        file.m_torn = true;
    return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
    , m_reserved_end(other.m_reserved_end)
    , m_torn(other.m_torn)
{
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept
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

AppendFile::~AppendFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> AppendFile::append(std::string_view bytes)
{
    std::string with_break;
    if (m_torn) {
        with_break = "\n" + std::string(bytes);
        bytes = with_break;
    }
    std::uint64_t at = m_size;
    while (!bytes.empty()) {
        ssize_t wrote = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            int error = wrote < 0 ? errno : ENOSPC;
            if (at != m_size && ::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
                // The part stays; the next line begins after it, and a reader passes over it.
                m_size = at;
                m_torn = true;
            }
            return Error { os_cause(error) };
        }
        at += static_cast<std::uint64_t>(wrote);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    m_size = at;
    m_torn = false;
    return {};
}

Result<void> AppendFile::sync()
{
    if (::fdatasync(m_fd) != 0)
        return last_error();
    return {};
}

Result<void> AppendFile::reserve(std::uint64_t bytes)
{
    if (::fallocate(
            m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_size), static_cast<off_t>(bytes))
        != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return {}; // a file system that sets nothing aside: writes take room as they come
        return last_error();
    }
    m_reserved_end = std::max(m_reserved_end, m_size + bytes);
    return {};
}

Result<void> move_own_file(
    const Folder& from, std::string_view name, const Folder& to, std::string_view to_name)
{
    const std::string source_name(name);
    const std::string target(to_name);
    auto info = entry_info(from, source_name);
    if (!info)
        return last_error();
    if (!S_ISREG(info->st_mode) || info->st_uid != ::geteuid())
        return kNotOwnFile;
    if (::renameat(from.fd(), source_name.c_str(), to.fd(), target.c_str()) == 0) {
        (void)to.sync();
        (void)from.sync();
        return {};
    }
    if (errno != EXDEV)
        return last_error();

    // Another disk: a copy, complete and synced under a working name, then in place; the file
    // here goes last, and only while its name still leads to the file copied.
    int source = open_regular(from, source_name);
    if (source < 0)
        return last_error();
    struct stat opened;
    if (::fstat(source, &opened) != 0 || opened.st_uid != ::geteuid())
        return closed_with(source, kNotOwnFile);
    const std::string working = target + ".new";
    int copy = create_private(to, working);
    if (copy < 0)
        return closed_with(source, last_error());
    Result<void> copied = copy_bytes(source, copy);
    if (copied && ::fsync(copy) != 0)
        copied = last_error();
    if (::close(copy) != 0 && copied)
        copied = last_error();
    if (copied && ::renameat(to.fd(), working.c_str(), to.fd(), target.c_str()) != 0)
        copied = last_error();
    if (!copied) {
        ::unlinkat(to.fd(), working.c_str(), 0);
        return closed_with(source, copied.error());
    }
    (void)to.sync();
    remove_if_named(from.fd(), source_name, source);
    ::close(source);
    (void)from.sync();
    return {};
}

WorkingFile::WorkingFile(int fd, WorkingPath path, int lock, WorkingPath lock_path)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_lock(lock)
    , m_lock_path(std::move(lock_path))
{
}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_lock(std::exchange(other.m_lock, -1))
    , m_lock_path(std::move(other.m_lock_path))
    , m_target(std::move(other.m_target))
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
        m_target = std::move(other.m_target);
    }
    return *this;
}

WorkingFile::~WorkingFile() { discard(); }

void WorkingFile::discard()
{
    if (m_fd >= 0) {
        remove_if_named(m_path.folder().fd(), m_path.name(), m_fd);
        ::close(std::exchange(m_fd, -1));
        m_path = WorkingPath();
    }
    // The lock after the file, so that a clean-up never finds the file unlocked.
    if (m_lock >= 0) {
        remove_if_named(m_lock_path.folder().fd(), m_lock_path.name(), m_lock);
        ::close(std::exchange(m_lock, -1));
        m_lock_path = WorkingPath();
    }
}

Result<WorkingFile> WorkingFile::create(const Folder& folder, const WorkingName& name)
{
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
        const std::string lock_name = file_name + std::string(kLockExtension);
        WorkingPath lock_path(folder, lock_name);
        int lock = create_locked_file(folder.fd(), lock_name, WithoutLocks::GoOn);
        if (lock < 0) {
            error = errno;
            if (error == EEXIST || error == EAGAIN)
                continue;
            break;
        }
        WorkingPath path(folder, file_name);
        // Only this user may open it until it has its final access (create_beside), so that
        // no one keeps a descriptor that reads what is written later.
        int fd = ::openat(folder.fd(), file_name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return WorkingFile(fd, std::move(path), lock, std::move(lock_path));
        error = errno;
        remove_if_named(folder.fd(), lock_name, lock);
        ::close(lock);
        if (error != EEXIST)
            break;
    }
    return Error { os_cause(error) };
}

Result<WorkingFile> WorkingFile::create_beside(const std::filesystem::path& path)
{
    return create_beside(TRY(place_output(path)));
}

Result<WorkingFile> WorkingFile::create_beside(const Placed& target)
{
    std::string base = target.name;
    if (base.size() > 200)
        base = "meldo";
    WorkingFile file = TRY(create(target.folder, { base, kBesideOutput.extension }));
    // Before its first byte, so that what is written is never open to more people than the
    // file it replaces, or than a new file would be; as that file's own descriptor tells it.
    Standing standing = TRY(standing_at(target));
    if (standing.fd >= 0 && S_ISREG(standing.info.st_mode))
        take_access_of(
            file.m_fd, standing.info, access_list_of(target.folder, target.name, standing.fd));
    else
        give_new_file_mode(file.m_fd, target.folder);
    if (standing.fd >= 0)
        ::close(standing.fd);
    file.m_target = target;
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
    return write_all_at(m_fd, offset, bytes);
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

Result<bool> WorkingFile::move_to_target(OldFile old_file)
{
    const Folder folder = m_path.folder();
    const std::string name = m_path.name();
    const int into = m_target.folder.fd();
    const std::string& target_name = m_target.name;
    // Whoever may write the folder may put another file, or a link, in the working file's place:
    // only this file is ever given the target's name.
    auto swapped = [&] {
        return Error { "рабочий файл " + display_text(folder / name) + " подменён другим файлом" };
    };
    // After the rename the name may already lead to a later run's file of the same output, of
    // this same user's: a legitimate rename, not a swap.
    auto placed_or_replaced_by_own = [&] {
        if (m_target.folder.names(target_name, m_fd))
            return true;
        // This file went out with that rename, no name leads to it any more.
        struct stat own;
        auto now = entry_info(m_target.folder, target_name);
        return ::fstat(m_fd, &own) == 0 && own.st_nlink == 0 && now && S_ISREG(now->st_mode)
            && now->st_uid == ::geteuid();
    };
    Error failed;
    // The file stays open, and its lock held, until it has its new name; a close reports what a
    // network file system could not write, so a copy of the descriptor is closed for that.
    int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (into < 0) {
        failed = Error { os_cause(EBADF) };
    } else if (copy < 0 || ::close(copy) != 0) {
        failed = last_error();
    } else if (!folder.names(name, m_fd)) {
        failed = swapped();
    } else if (old_file == OldFile::RemovedFirst && ::unlinkat(into, target_name.c_str(), 0) != 0
        && errno != ENOENT && errno != EISDIR) {
        failed = last_error();
    } else if (old_file == OldFile::Kept
            ? move_without_replacing({ folder.fd(), name.c_str() }, { into, target_name.c_str() })
                != 0
            : ::renameat(folder.fd(), name.c_str(), into, target_name.c_str()) != 0) {
        if (old_file == OldFile::Kept && errno == EEXIST) {
            discard();
            return false;
        }
        failed = last_error();
    } else if (!placed_or_replaced_by_own()) {
        // Swapped between the look and the rename.
        failed = swapped();
    } else {
        ::close(std::exchange(m_fd, -1));
        m_path = WorkingPath();
        discard(); // the lock
        return true;
    }
    discard();
    return failed;
}

bool remove_unheld_file(const Folder& folder, std::string_view name)
{
    const std::string entry(name);
    auto info = entry_info(folder, entry);
    if (!info || info->st_uid != ::geteuid())
        return false;
    int fd = lock_unheld_file(folder.fd(), entry);
    if (fd < 0)
        return false;
    bool removed = remove_if_named(folder.fd(), entry, fd);
    ::close(fd);
    return removed;
}

std::uint64_t remove_unheld_working_files(const Folder& folder, std::span<const WorkingName> names)
{
    return sweep_working_files(folder, names, std::nullopt);
}

std::uint64_t remove_unheld_working_files_beside(const std::filesystem::path& path)
{
    auto target = place_output(path);
    return target ? remove_unheld_working_files_beside(*target) : 0;
}

std::uint64_t remove_unheld_working_files_beside(const Placed& target)
{
    std::optional<FileId> kept;
    if (auto info = entry_info(target.folder, target.name))
        kept = FileId { info->st_dev, info->st_ino };
    return sweep_working_files(target.folder, { &kBesideOutput, 1 }, kept);
}

Result<FolderListing> FolderListing::open(const std::filesystem::path& folder)
{
    Folder held = TRY(Folder::open(folder, Purpose::Read));
    int fd = ::openat(held.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        return closed_with(fd, last_error());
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

Result<void> move_into_place(WorkingFile& file)
{
    WorkingFile moving = std::move(file); // dropped on failure
    TRY(check_writable(moving.target()));
    TRY(moving.move_to_target());
    return {};
}

} // namespace meldo::platform
