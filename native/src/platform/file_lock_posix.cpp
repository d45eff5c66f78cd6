#include "platform/file_lock_posix.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    bool keeps_no_locks(int error)
    {
        return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
    }

    // Closes `fd`, keeping errno for the caller.
    int close_failed(int fd, int error)
    {
        ::close(fd);
        errno = error;
        return -1;
    }

} // namespace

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

int create_locked_file(const std::filesystem::path& path, WithoutLocks without_locks)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (keeps_no_locks(error) && without_locks == WithoutLocks::GoOn)
            return fd;
        // Held means another run's clean-up opened the new file before the lock: it removes
        // the name, and so do we, whoever comes first.
        remove_if_named(path, fd);
        return close_failed(fd, error);
    }
    // Between the creation and the lock, another run's clean-up may have taken the file, still
    // unlocked, and removed it: the lock would hold a file that no name leads to.
    if (!names_open_file(path, fd))
        return close_failed(fd, EAGAIN);
    return fd;
}

int lock_unheld_file(const std::filesystem::path& path)
{
    // Looked at before it is opened, so that opening a device or a FIFO of that name does nothing.
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0)
        return -1;
    if (!S_ISREG(named.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return close_failed(fd, errno);
    // Between the open and the lock, its holder may have removed the file and another run made a
    // new one of the same name: the lock then holds a file that no longer is the path's.
    if (!names_open_file(path, fd))
        return close_failed(fd, EAGAIN);
    return fd;
}

} // namespace meldo::platform
