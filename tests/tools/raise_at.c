/* Loaded into a program with LD_PRELOAD, it sends the program the signal RAISE_SIGNAL (a number)
 * at the program's first read (RAISE_AT=read) or write (RAISE_AT=write) of a regular file: while
 * it reads its input or writes its output, after it has set up its own handling of signals.
 * With RAISE_AT=start the signal comes as the libraries start, before main(), and the shim takes
 * itself out of LD_PRELOAD, so the tools the program starts run plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_raised;

static void raise_if_first(const char* call, int fd)
{
    const char* at = getenv("RAISE_AT");
    const char* signal = getenv("RAISE_SIGNAL");
    struct stat info;
    if (g_raised || !at || !signal || strcmp(at, call) != 0 || fd < 3 || fstat(fd, &info) != 0
        || !S_ISREG(info.st_mode))
        return;
    g_raised = 1;
    raise(atoi(signal));
}

__attribute__((constructor)) static void raise_at_start(void)
{
    const char* at = getenv("RAISE_AT");
    const char* signal = getenv("RAISE_SIGNAL");
    if (!at || !signal || strcmp(at, "start") != 0)
        return;
    unsetenv("LD_PRELOAD");
    raise(atoi(signal));
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static ssize_t (*real)(int, void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    raise_if_first("read", fd);
    return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    raise_if_first("write", fd);
    return real(fd, buffer, count);
}
