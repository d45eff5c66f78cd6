/* Loaded into a program with LD_PRELOAD, it makes every flock() on a file inside the folder
 * FAIL_LOCKS_IN (at any depth) fail with the error FAIL_LOCKS names (EIO, EINTR or EBADF), as a
 * failing disk or a file system with broken locks does; locks elsewhere, and every unlock, work.
 * It takes itself out of LD_PRELOAD, so the tools the program starts run plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static char g_folder[PATH_MAX];
static int g_error;

__attribute__((constructor)) static void take_settings(void)
{
    const char* folder = getenv("FAIL_LOCKS_IN");
    const char* error = getenv("FAIL_LOCKS");
    if (folder && !realpath(folder, g_folder))
        snprintf(g_folder, sizeof g_folder, "%s", folder);
    if (error)
        g_error = strcmp(error, "EIO") == 0 ? EIO
            : strcmp(error, "EINTR") == 0   ? EINTR
            : strcmp(error, "EBADF") == 0   ? EBADF
                                            : 0;
    unsetenv("LD_PRELOAD");
}

static int inside_folder(int fd)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0 || !g_folder[0])
        return 0;
    path[length] = '\0';
    size_t folder_length = strlen(g_folder);
    return strncmp(path, g_folder, folder_length) == 0 && path[folder_length] == '/';
}

int flock(int fd, int operation)
{
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (g_error && !(operation & LOCK_UN) && inside_folder(fd)) {
        errno = g_error;
        return -1;
    }
    return real(fd, operation);
}
