#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace meldo::platform {

namespace {

    std::filesystem::path mark_path(const std::filesystem::path& folder)
    {
        return folder / kFolderMarkName;
    }

} // namespace

std::optional<FolderLock> FolderLock::lock_mark(int fd)
{
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

std::optional<FolderLock> FolderLock::mark(const std::filesystem::path& folder)
{
    return lock_mark(::open(
        mark_path(folder).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder)
{
    // Only a regular file counts as the mark: a link or a pipe of that name is nobody's mark.
    return lock_mark(
        ::open(mark_path(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderLock::still_in_place() const
{
    struct stat info;
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_nlink > 0;
}

} // namespace meldo::platform
