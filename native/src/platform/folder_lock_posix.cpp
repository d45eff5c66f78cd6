#include "platform/folder_lock.h"

#include "platform/file_lock_posix.h"
#include "platform/system.h"

#include <cerrno>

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

Result<std::optional<FolderLock>> FolderLock::create(const std::filesystem::path& folder)
{
    auto taken = [] { return std::optional<FolderLock>(); };
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST || errno == ENOENT)
            return taken();
        return Error { os_cause(errno) };
    }
    int fd = create_locked_file(mark_path(folder), WithoutLocks::GoOn);
    if (fd < 0) {
        // Another run's clean-up took the folder (ENOENT) or the mark (EAGAIN) first, and another
        // run may have made its own folder of the name since (EEXIST): none of it is ours.
        int error = errno;
        if (error == ENOENT || error == EAGAIN || error == EEXIST)
            return taken();
        ::rmdir(folder.c_str());
        return Error { os_cause(error) };
    }
    FolderLock lock(fd);
    if (!lock.still_in_place())
        return taken();
    return std::optional<FolderLock>(std::move(lock));
}

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder)
{
    // Only a regular file counts as the mark: a link or a pipe of that name is nobody's mark.
    int fd = lock_unheld_file(mark_path(folder));
    if (fd < 0)
        return std::nullopt;
    return FolderLock(fd);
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

bool FolderLock::remove_unheld(const std::filesystem::path& folder)
{
    auto lock = try_lock(folder);
    if (!lock)
        return false;
    std::move(*lock).remove_folder(folder);
    std::error_code ec;
    return !std::filesystem::exists(folder, ec);
}

bool FolderLock::remove_left_behind(const std::filesystem::path& folder)
{
    return remove_unheld(folder) || ::rmdir(folder.c_str()) == 0;
}

bool FolderLock::still_in_place() const
{
    struct stat info;
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_nlink > 0;
}

} // namespace meldo::platform
