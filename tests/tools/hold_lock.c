/* Loaded into a program with LD_PRELOAD, it holds the program at its first lock of a file whose
 * path holds HOLD_LOCK_NAME (a clean-up looking at another run's folder, a working file's lock
 * just made): it creates the file HOLD_LOCK_REACHED, waits until the file HOLD_LOCK_UNTIL exists,
 * and only then takes the lock. Meanwhile a test changes what the program has opened. It takes
 * itself out of LD_PRELOAD, so the tools the program starts run plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static const char* g_name;
static const char* g_reached;
static const char* g_until;
static int g_held;

__attribute__((constructor)) static void take_names(void)
{
    g_name = getenv("HOLD_LOCK_NAME");
    g_reached = getenv("HOLD_LOCK_REACHED");
    g_until = getenv("HOLD_LOCK_UNTIL");
    unsetenv("LD_PRELOAD");
}

static int names_held_file(int fd)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return strstr(path, g_name) != NULL;
}

int flock(int fd, int operation)
{
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (g_name && g_reached && g_until && !g_held && names_held_file(fd)) {
        g_held = 1;
        close(open(g_reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const struct timespec step = { 0, 10 * 1000 * 1000 };
        while (access(g_until, F_OK) != 0)
            nanosleep(&step, NULL);
    }
    return real(fd, operation);
}
