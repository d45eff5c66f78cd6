#include "platform/file_lock_posix.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    // Closes `fd`, keeping errno for the caller.
    int close_failed(int fd, int error)
    {
        ::close(fd);
        errno = error;
        return -1;
    }

    bool names_open_file(int folder, const std::string& name, int fd)
    {
        struct stat open_file;
        struct stat named;
        return ::fstat(fd, &open_file) == 0
            && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
    }

} // namespace

bool keeps_no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

bool remove_if_named(int folder, const std::string& name, int fd)
{
    return names_open_file(folder, name, fd) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

int create_locked_file(int folder, const std::string& name, WithoutLocks without_locks)
{
    int fd
        = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (keeps_no_locks(error) && without_locks == WithoutLocks::GoOn)
            return fd;
        // Held means another run's clean-up opened the new file before the lock: it removes
        // the name, and so do we, whoever comes first.
        remove_if_named(folder, name, fd);
        return close_failed(fd, error);
    }
    // Between the creation and the lock, another run's clean-up may have taken the file, still
    // unlocked, and removed it: the lock would hold a file that no name leads to.
    if (!names_open_file(folder, name, fd))
        return close_failed(fd, EAGAIN);
    return fd;
}

int lock_unheld_file(int folder, const std::string& name)
{
    // Opened without blocking and never through a link, and looked at before it is used: a
    // device or a FIFO of that name is let go of at once.
    int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        errno = EINVAL;
        return -1;
    }
    fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return close_failed(fd, EINVAL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return close_failed(fd, errno);
    // Between the open and the lock, its holder may have removed the file and another run made a
    // new one of the same name: the lock then holds a file that no longer is the name's.
    if (!names_open_file(folder, name, fd))
        return close_failed(fd, EAGAIN);
    return fd;
}

} // namespace meldo::platform
