#include "platform/file_lock_posix.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

bool names_open_file(const std::filesystem::path& path, int fd)
{
    struct stat open_file;
    struct stat named;
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0
        && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

bool remove_if_named(const std::filesystem::path& path, int fd)
{
    return names_open_file(path, fd) && ::unlink(path.c_str()) == 0;
}

int create_locked_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // Between the creation and the lock, another run's clean-up may have taken the file, still
    // unlocked, and removed it: writing on would fill a file that no name leads to.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(path, fd)) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

int lock_unheld_file(const std::filesystem::path& path)
{
    // Looked at before it is opened, so that opening a device or a FIFO of that name does nothing.
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Between the open and the lock, its holder may have removed the file and another run made a
    // new one of the same name: the lock then holds a file that no longer is the path's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(path, fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace meldo::platform
