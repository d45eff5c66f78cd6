/* Loaded into a program with LD_PRELOAD, it holds the program at its first lock of a file that it
 * opened for reading only (a clean-up looking at another run's folder or file), or, with
 * HOLD_LOCK_WRITABLE set, of a file open for writing (a working file just made): it creates the
 * file HOLD_LOCK_REACHED, waits until the file HOLD_LOCK_UNTIL exists, and only then takes the
 * lock. Meanwhile a test changes what the program has opened. It takes itself out of LD_PRELOAD,
 * so the tools the program starts run plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static const char* g_reached;
static const char* g_until;
static int g_access;
static int g_held;

__attribute__((constructor)) static void take_names(void)
{
    g_reached = getenv("HOLD_LOCK_REACHED");
    g_until = getenv("HOLD_LOCK_UNTIL");
    g_access = getenv("HOLD_LOCK_WRITABLE") ? O_RDWR : O_RDONLY;
    unsetenv("LD_PRELOAD");
}

int flock(int fd, int operation)
{
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (g_reached && g_until && !g_held && (fcntl(fd, F_GETFL) & O_ACCMODE) == g_access) {
        g_held = 1;
        close(open(g_reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const struct timespec step = { 0, 10 * 1000 * 1000 };
        while (access(g_until, F_OK) != 0)
            nanosleep(&step, NULL);
    }
    return real(fd, operation);
}
