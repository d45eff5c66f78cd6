#include "platform/folder_lock.h"

#include "platform/file_lock_posix.h"
#include "platform/system.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace meldo::platform {

namespace {

    const std::string kMark(kFolderMarkName);

    // This user's folder `name` in `parent`, opened without following a link; nothing otherwise.
    std::optional<Folder> open_own_child(const Folder& parent, const std::string& name)
    {
        int fd = ::openat(parent.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        Folder folder = Folder::adopt(fd, parent / name);
        if (owner_of(fd) != static_cast<std::int64_t>(::geteuid()))
            return std::nullopt;
        return folder;
    }

} // namespace

FolderLock::FolderLock(Folder parent, std::string name, Folder folder, int fd)
    : m_parent(std::move(parent))
    , m_name(std::move(name))
    , m_folder(std::move(folder))
    , m_fd(fd)
{
}

Result<std::optional<FolderLock>> FolderLock::create(const Folder& parent, std::string_view name)
{
    auto taken = [] { return std::optional<FolderLock>(); };
    const std::string entry(name);
    if (::mkdirat(parent.fd(), entry.c_str(), 0700) != 0) {
        if (errno == EEXIST || errno == ENOENT)
            return taken();
        return Error { os_cause(errno) };
    }
    // Another run's clean-up may take the new folder before its mark is locked, and another run
    // may make a folder of the name again: whatever is there now is looked at through its own
    // descriptor.
    auto folder = open_own_child(parent, entry);
    if (!folder)
        return taken();
    int fd = create_locked_file(folder->fd(), kMark, WithoutLocks::GoOn);
    if (fd < 0) {
        // Another run's clean-up took the folder (ENOENT) or the mark (EAGAIN) first, and another
        // run may have made its own folder of the name since (EEXIST): none of it is ours.
        int error = errno;
        if (error == ENOENT || error == EAGAIN || error == EEXIST)
            return taken();
        if (parent.names(entry, folder->fd()))
            ::unlinkat(parent.fd(), entry.c_str(), AT_REMOVEDIR);
        return Error { os_cause(error) };
    }
    FolderLock lock(parent, entry, std::move(*folder), fd);
    if (!lock.still_in_place())
        return taken();
    return std::optional<FolderLock>(std::move(lock));
}

Result<std::optional<FolderLock>> FolderLock::create(const std::filesystem::path& folder)
{
    auto placed = place(folder, Purpose::Write);
    if (!placed)
        return std::optional<FolderLock>();
    return create(placed->folder, placed->name);
}

std::optional<FolderLock> FolderLock::try_lock(
    const Folder& parent, std::string_view name, Unlocked* why)
{
    auto unlocked = [why](Unlocked reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    auto folder = open_own_child(parent, std::string(name));
    if (!folder)
        return unlocked(Unlocked::NoMark);
    // Only a regular file counts as the mark: a link or a pipe of that name is nobody's mark.
    int fd = lock_unheld_file(folder->fd(), kMark);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == EINVAL)
            return unlocked(Unlocked::NoMark);
        return unlocked(keeps_no_locks(error) ? Unlocked::NoLocks : Unlocked::Held);
    }
    return FolderLock(parent, std::string(name), std::move(*folder), fd);
}

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder)
{
    auto placed = place(folder, Purpose::Write);
    if (!placed)
        return std::nullopt;
    return try_lock(placed->folder, placed->name);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_parent(std::move(other.m_parent))
    , m_name(std::move(other.m_name))
    , m_folder(std::move(other.m_folder))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_parent = std::move(other.m_parent);
        m_name = std::move(other.m_name);
        m_folder = std::move(other.m_folder);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderLock::remove_folder() &&
{
    if (!m_folder.is_open())
        return;
    // Everything but the mark, then the mark, then the folder.
    for (const std::string& name : names_in(m_folder)) {
        if (name != kFolderMarkName)
            remove_own_tree(m_folder, name);
    }
    remove_if_named(m_folder.fd(), kMark, m_fd);
    ::close(std::exchange(m_fd, -1));
    if (m_parent.names(m_name, m_folder.fd()))
        ::unlinkat(m_parent.fd(), m_name.c_str(), AT_REMOVEDIR);
}

void FolderLock::remove_folder(const std::filesystem::path&) &&
{
    std::move(*this).remove_folder();
}

bool FolderLock::remove_unheld(const Folder& parent, std::string_view name)
{
    auto lock = try_lock(parent, name);
    if (!lock)
        return false;
    std::move(*lock).remove_folder();
    struct stat info;
    return ::fstatat(parent.fd(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0;
}

bool FolderLock::remove_unheld(const std::filesystem::path& folder)
{
    auto placed = place(folder, Purpose::Write);
    return placed && remove_unheld(placed->folder, placed->name);
}

bool FolderLock::remove_left_behind(const Folder& parent, std::string_view name)
{
    if (remove_unheld(parent, name))
        return true;
    // An empty folder of this user's; rmdir takes nothing else.
    auto folder = open_own_child(parent, std::string(name));
    return folder && ::unlinkat(parent.fd(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

bool FolderLock::remove_left_behind(const std::filesystem::path& folder)
{
    auto placed = place(folder, Purpose::Write);
    return placed && remove_left_behind(placed->folder, placed->name);
}

bool FolderLock::still_in_place() const
{
    struct stat info;
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_nlink > 0;
}

} // namespace meldo::platform
