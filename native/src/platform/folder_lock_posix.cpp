#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

namespace meldo::platform {

namespace {

    std::filesystem::path mark_path(const std::filesystem::path& folder)
    {
        return folder / kFolderMarkName;
    }

} // namespace

std::optional<FolderLock> FolderLock::lock_mark(int fd, const std::filesystem::path& mark)
{
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    struct stat now;
    // Between the open and the lock, another run may have removed this mark with its folder and
    // a new run marked a folder of the same name: the lock then holds a file that is no longer
    // the folder's mark, and the folder is the new run's.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::lstat(mark.c_str(), &now) != 0 || now.st_dev != info.st_dev
        || now.st_ino != info.st_ino) {
        ::close(fd);
        return std::nullopt;
    }
    return FolderLock(fd);
}

std::optional<FolderLock> FolderLock::mark(const std::filesystem::path& folder)
{
    const std::filesystem::path mark = mark_path(folder);
    return lock_mark(
        ::open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), mark);
}

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder)
{
    // Only a regular file counts as the mark: a link or a pipe of that name is nobody's mark.
    const std::filesystem::path mark = mark_path(folder);
    return lock_mark(::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), mark);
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

void FolderLock::remove_folder(const std::filesystem::path& folder) &&
{
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename() != kFolderMarkName)
            entries.push_back(it->path());
    }
    for (const auto& entry : entries)
        std::filesystem::remove_all(entry, ec);
    ::unlink(mark_path(folder).c_str());
    ::close(std::exchange(m_fd, -1));
    ::rmdir(folder.c_str());
}

bool FolderLock::remove_if_abandoned(const std::filesystem::path& folder)
{
    auto lock = try_lock(folder);
    if (!lock)
        return false;
    std::move(*lock).remove_folder(folder);
    std::error_code ec;
    return !std::filesystem::exists(folder, ec);
}

bool FolderLock::still_in_place() const
{
    struct stat info;
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_nlink > 0;
}

} // namespace meldo::platform
