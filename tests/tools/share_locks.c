/* Loaded into a program with LD_PRELOAD, it gives flock() the ways of a network share, chosen by
 * SHARE_LOCKS, in the program and in every tool it starts:
 *   cifs  the lock is mandatory: opening for writing a file that another open file holds
 *         locked fails with EACCES;
 *   nfs   an exclusive lock needs a file open for writing: on one open for reading only it fails
 *         with EBADF;
 *   none  no locks at all (NFS without its lock service): every lock fails with ENOLCK. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int is(const char* kind)
{
    const char* chosen = getenv("SHARE_LOCKS");
    return chosen && strcmp(chosen, kind) == 0;
}

static int real_flock(int fd, int operation)
{
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    return real(fd, operation);
}

int flock(int fd, int operation)
{
    if (is("none") && !(operation & LOCK_UN)) {
        errno = ENOLCK;
        return -1;
    }
    if (is("nfs") && (operation & LOCK_EX) && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return real_flock(fd, operation);
}

typedef int (*OpenAt)(int, const char*, int, ...);

/* Whether the file at `path` is held by an exclusive lock: a shared one cannot then be had. */
static int held_locked(OpenAt real_openat, int dir, const char* path)
{
    int probe = real_openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0)
        return 0;
    struct stat info;
    int held = fstat(probe, &info) == 0 && S_ISREG(info.st_mode)
        && real_flock(probe, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(probe);
    return held;
}

static int open_at(const char* name, int dir, const char* path, int flags, mode_t mode)
{
    static OpenAt real[2];
    int which = strcmp(name, "openat64") == 0;
    if (!real[which])
        real[which] = (OpenAt)dlsym(RTLD_NEXT, name);
    if (is("cifs") && (flags & O_ACCMODE) != O_RDONLY && held_locked(real[which], dir, path)) {
        errno = EACCES;
        return -1;
    }
    return real[which](dir, path, flags, mode);
}

static mode_t mode_of(int flags, va_list rest)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
}

int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return open_at("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return open_at("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return open_at("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return open_at("openat64", dir, path, flags, mode);
}

/* What a program built with _FORTIFY_SOURCE calls. */
int __open_2(const char* path, int flags) { return open_at("openat", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags)
{
    return open_at("openat64", AT_FDCWD, path, flags, 0);
}
