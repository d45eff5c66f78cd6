/* Loaded into a program with LD_PRELOAD, it kills the program (SIGKILL) right after the program
 * removes a file or folder whose last name is DIE_AFTER: the moment a clean-up is cut short.
 * It takes itself out of LD_PRELOAD, so the tools the program starts run plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* g_name;

__attribute__((constructor)) static void take_name(void)
{
    g_name = getenv("DIE_AFTER");
    unsetenv("LD_PRELOAD");
}

static void die_if_named(int result, const char* path)
{
    if (result != 0 || !g_name || !path)
        return;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, g_name) == 0)
        raise(SIGKILL);
}

#define FORWARD(name, params, args, path)                                                     \
    int name params                                                                           \
    {                                                                                         \
        static int(*real) params;                                                             \
        if (!real)                                                                            \
            real = (int(*) params)dlsym(RTLD_NEXT, #name);                                    \
        int result = real args;                                                               \
        die_if_named(result, path);                                                           \
        return result;                                                                        \
    }

FORWARD(unlink, (const char* path), (path), path)
FORWARD(unlinkat, (int dir, const char* path, int flags), (dir, path, flags), path)
FORWARD(rmdir, (const char* path), (path), path)
FORWARD(remove, (const char* path), (path), path)
