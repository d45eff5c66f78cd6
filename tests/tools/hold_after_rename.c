/* Loaded into a program with LD_PRELOAD, it holds the program right after it renames a file to a
 * name whose last part is HOLD_RENAMED_TO (an output taking its place): it creates the file
 * HOLD_REACHED and goes on only once the file HOLD_UNTIL exists. Meanwhile a test signals the
 * program. It takes itself out of LD_PRELOAD, so the tools the program starts run plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* g_name;
static const char* g_reached;
static const char* g_until;

__attribute__((constructor)) static void take_names(void)
{
    g_name = getenv("HOLD_RENAMED_TO");
    g_reached = getenv("HOLD_REACHED");
    g_until = getenv("HOLD_UNTIL");
    unsetenv("LD_PRELOAD");
}

static void hold_if_named(int result, const char* path)
{
    if (result != 0 || !g_name || !g_reached || !g_until || !path)
        return;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, g_name) != 0)
        return;
    close(open(g_reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const struct timespec step = { 0, 10 * 1000 * 1000 };
    while (access(g_until, F_OK) != 0)
        nanosleep(&step, NULL);
}

#define FORWARD(name, params, args, path)                                                     \
    int name params                                                                           \
    {                                                                                         \
        static int(*real) params;                                                             \
        if (!real)                                                                            \
            real = (int(*) params)dlsym(RTLD_NEXT, #name);                                    \
        int result = real args;                                                               \
        hold_if_named(result, path);                                                          \
        return result;                                                                        \
    }

FORWARD(rename, (const char* from, const char* to), (from, to), to)
FORWARD(renameat, (int from_dir, const char* from, int to_dir, const char* to),
    (from_dir, from, to_dir, to), to)
FORWARD(renameat2,
    (int from_dir, const char* from, int to_dir, const char* to, unsigned int flags),
    (from_dir, from, to_dir, to, flags), to)
