#include "platform/folder.h"

#include "platform/paths.h"
#include "platform/system.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    Error last_error() { return Error { os_cause(errno) }; }

    // Links may be chained; the system follows 40.
    constexpr int kMostLinks = 40;

    // The open descriptor of an entry itself, a link included, without opening what it is.
    int open_entry(int folder, const std::string& name)
    {
        return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }

    std::string read_link(int link)
    {
        std::string target(256, '\0');
        for (;;) {
            ssize_t n = ::readlinkat(link, "", target.data(), target.size());
            if (n < 0)
                return {};
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    // The names of `path` in reverse order, so that the next one is the last element; an empty
    // name stands for a trailing "/".
    void push_names(std::vector<std::string>& todo, const std::filesystem::path& path)
    {
        std::vector<std::string> names;
        for (const auto& part : path.relative_path())
            names.push_back(part.native());
        todo.insert(todo.end(), names.rbegin(), names.rend());
    }

    // "a/b/" names the folder "a/b".
    std::filesystem::path without_trailing_slash(std::filesystem::path path)
    {
        while (path.has_relative_path() && !path.has_filename())
            path = path.parent_path();
        return path;
    }

    // Where a walk of `path` starts.
    Result<Folder> start_of(const std::filesystem::path& path)
    {
        const bool from_root = path.is_absolute();
        int fd = ::open(from_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return last_error();
        return Folder::adopt(fd, from_root ? "/" : "");
    }

    // Whether a link `name` of `link`'s owner in `folder` may be followed: the system's rule for
    // sticky folders that everyone may write, and for the name of a file that is written, only a
    // link of this user's or root's.
    Result<void> check_link(const Folder& folder, const std::string& name, const struct stat& link,
        Purpose purpose, bool written_file)
    {
        struct stat holder;
        if (::fstat(folder.fd(), &holder) != 0)
            return last_error();
        const uid_t user = ::geteuid();
        const std::string shown = display_text(folder / name);
        const std::string refused
            = purpose == Purpose::Write ? "по ней файл не записывается" : "по ней файл не читается";
        const bool shared = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
        if (shared && link.st_uid != user && link.st_uid != holder.st_uid)
            return Error { "ссылку " + shown + " в общей папке оставил другой пользователь, "
                + refused };
        if (written_file && link.st_uid != user && link.st_uid != 0)
            return Error { "ссылку " + shown + " оставил другой пользователь, " + refused };
        return {};
    }

} // namespace

Folder Folder::adopt(int fd, std::filesystem::path path)
{
    Folder folder;
    folder.m_fd = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
    folder.m_path = std::move(path);
    return folder;
}

Result<Folder> Folder::child(std::string_view name) const
{
    int fd = ::openat(
        this->fd(), std::string(name).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    return adopt(fd, *this / name);
}

bool Folder::names(std::string_view name, int fd) const
{
    struct stat named;
    struct stat open_file;
    return ::fstatat(this->fd(), std::string(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstat(fd, &open_file) == 0 && named.st_dev == open_file.st_dev
        && named.st_ino == open_file.st_ino;
}

Result<void> Folder::sync() const
{
    // An O_PATH descriptor cannot be synced: the folder is opened again through it.
    int fd = ::openat(this->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        return Error { os_cause(error) };
    return {};
}

Result<Placed> place(const std::filesystem::path& path, Purpose purpose, int* error_number)
{
    auto system_error = [&](int error) {
        if (error_number)
            *error_number = error;
        return Error { os_cause(error) };
    };
    if (path.empty())
        return system_error(ENOENT);
    Folder at = TRY(start_of(path));
    std::vector<std::string> todo;
    push_names(todo, path);
    int links = 0;
    bool linked = false; // the rest is the target of a link at the path's last name
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        const bool last = todo.empty();
        if (name.empty() || name == "." || name == "..") {
            if (name == "..") {
                int fd = ::openat(at.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0)
                    return system_error(errno);
                at = Folder::adopt(fd, at.path() / "..");
            }
            if (last)
                return system_error(EISDIR);
            continue;
        }
        int fd = open_entry(at.fd(), name);
        if (fd < 0) {
            if (last && errno == ENOENT)
                return Placed { std::move(at), std::move(name) };
            if (linked && errno == ENOENT)
                return Error { "ссылка ведёт в папку, которой нет: " + display_text(at / name) };
            return system_error(errno);
        }
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            int error = errno;
            ::close(fd);
            return system_error(error);
        }
        if (S_ISLNK(info.st_mode)) {
            auto allowed = ++links > kMostLinks ? Result<void>(system_error(ELOOP))
                                                : check_link(at, name, info, purpose, last);
            std::string target = allowed ? read_link(fd) : std::string();
            ::close(fd);
            TRY(allowed);
            if (target.empty())
                return system_error(ENOENT);
            linked = linked || last;
            if (target.front() == '/')
                at = TRY(start_of(target));
            push_names(todo, target);
            continue;
        }
        if (last) {
            ::close(fd);
            return Placed { std::move(at), std::move(name) };
        }
        if (!S_ISDIR(info.st_mode)) {
            ::close(fd);
            return system_error(ENOTDIR);
        }
        at = Folder::adopt(fd, at / name);
    }
    return system_error(EISDIR); // "/"
}

Result<Folder> Folder::open(const std::filesystem::path& named, Purpose purpose)
{
    const std::filesystem::path path = without_trailing_slash(named);
    if (path == "/" || path == "." || path.empty())
        return start_of(path.empty() ? "." : path);
    Placed placed = TRY(place(path, purpose));
    return placed.folder.child(placed.name);
}

Result<Folder> open_own_folder(const Folder& parent, std::string_view name, IfMissing if_missing)
{
    const std::string entry(name);
    const std::string shown = display_text(parent / name);
    for (int attempt = 0;; ++attempt) {
        // Read-only rather than O_PATH, so that its mode can be set through it.
        int fd
            = ::openat(parent.fd(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            struct stat info;
            if (error == ENOENT && if_missing == IfMissing::Make && attempt < 3) {
                if (::mkdirat(parent.fd(), entry.c_str(), 0700) != 0 && errno != EEXIST)
                    return last_error();
                continue;
            }
            if (::fstatat(parent.fd(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(info.st_mode))
                    return Error { shown + " — ссылка, а не папка" };
                if (!S_ISDIR(info.st_mode))
                    return Error { shown + " — не папка" };
                if (info.st_uid != ::geteuid())
                    return Error { "папка " + shown + " принадлежит другому пользователю" };
            }
            return Error { os_cause(error) };
        }
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            Error error = last_error();
            ::close(fd);
            return error;
        }
        if (info.st_uid != ::geteuid()) {
            ::close(fd);
            return Error { "папка " + shown + " принадлежит другому пользователю" };
        }
        if ((info.st_mode & (S_IRWXG | S_IRWXO | S_ISUID | S_ISGID | S_ISVTX)) != 0
            && ::fchmod(fd, S_IRWXU) != 0) {
            Error error = last_error();
            ::close(fd);
            return error;
        }
        return Folder::adopt(fd, parent / name);
    }
}

namespace {

    // Makes the folder `path` with its missing parents, each through the one above it, and
    // answers it held; `mode` is the mode a folder made here asks for (the umask narrows it).
    Result<Folder> make_folder(const std::filesystem::path& named, mode_t mode)
    {
        const std::filesystem::path path = without_trailing_slash(named);
        if (path == "/" || path == ".")
            return Folder::open(path);
        auto placed = place(path, Purpose::Write);
        if (!placed && path.has_parent_path() && path.parent_path() != path) {
            // A parent is missing, or something else is wrong that the second try names.
            if (make_folder(path.parent_path(), 0777))
                placed = place(path, Purpose::Write);
        }
        if (!placed)
            return std::move(placed).take_error();
        if (::mkdirat(placed->folder.fd(), placed->name.c_str(), mode) != 0 && errno != EEXIST)
            return last_error();
        return placed->folder.child(placed->name);
    }

} // namespace

Result<Folder> make_folders(const std::filesystem::path& path) { return make_folder(path, 0777); }

std::string user_temp_name() { return "user-" + std::to_string(::geteuid()); }

Result<Folder> open_user_temp(const std::filesystem::path& shared, SharedTemp shared_temp)
{
    const std::filesystem::path folder = shared.empty() ? std::filesystem::path(".") : shared;
    constexpr mode_t kOpenToAll = S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
    Folder base
        = TRY(make_folder(folder, shared_temp == SharedTemp::OpenToAll ? kOpenToAll : 0777));
    if (shared_temp == SharedTemp::OpenToAll) {
        // The umask narrowed what was made; a folder of another user's is theirs to set.
        int fd = ::openat(base.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
            && (info.st_mode & 07777) != kOpenToAll)
            (void)::fchmod(fd, kOpenToAll);
        if (fd >= 0)
            ::close(fd);
    }
    return open_own_folder(base, user_temp_name());
}

bool remove_own_tree(const Folder& folder, std::string_view name)
{
    const std::string entry(name);
    struct stat info;
    if (::fstatat(folder.fd(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (info.st_uid != ::geteuid())
        return false;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folder.fd(), entry.c_str(), 0) == 0 || errno == ENOENT;
    int fd = ::openat(
        folder.fd(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // Decided on the folder opened, whatever the name led to a moment before.
    if (owner_of(fd) != static_cast<std::int64_t>(::geteuid())) {
        ::close(fd);
        return false;
    }
    Folder opened = Folder::adopt(fd, folder / name);
    remove_own_contents(opened);
    // The name goes only while it still leads to the folder that was emptied.
    return folder.names(name, fd) && ::unlinkat(folder.fd(), entry.c_str(), AT_REMOVEDIR) == 0;
}

bool remove_if_empty(const Folder& folder, std::string_view name)
{
    return ::unlinkat(folder.fd(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

std::vector<std::string> names_in(const Folder& folder)
{
    std::vector<std::string> names;
    int list = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0)
        return names;
    DIR* dir = ::fdopendir(list);
    if (!dir) {
        ::close(list);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool remove_own_contents(const Folder& folder)
{
    bool emptied = true;
    for (const std::string& name : names_in(folder))
        emptied = remove_own_tree(folder, name) && emptied;
    return emptied;
}

std::int64_t owner_of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return -1;
    return info.st_uid;
}

Entry entry_in(const Folder& folder, std::string_view name)
{
    struct stat info;
    if (::fstatat(folder.fd(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    Entry entry;
    entry.kind = S_ISREG(info.st_mode) ? EntryKind::File
        : S_ISDIR(info.st_mode)        ? EntryKind::Folder
                                       : EntryKind::Other;
    entry.own = info.st_uid == ::geteuid();
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.modified_ns
        = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return entry;
}

} // namespace meldo::platform
