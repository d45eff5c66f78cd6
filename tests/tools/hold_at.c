/* Loaded into the speech worker with LD_PRELOAD, it holds the worker for good at one moment of
 * its first request, so that a test can kill it right there: with HOLD_AT=dlopen as it loads
 * the first of the speech libraries (the voice is being loaded), with HOLD_AT=fsync as it
 * flushes the file it has written and not yet put in place (the text is being spoken). Once
 * there, it creates the file HOLD_AT_REACHED. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void hold_if_at(const char* call)
{
    const char* moment = getenv("HOLD_AT");
    const char* reached = getenv("HOLD_AT_REACHED");
    if (!moment || !reached || strcmp(moment, call) != 0)
        return;
    close(open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (;;)
        pause();
}

void* dlopen(const char* file, int mode)
{
    static void* (*real)(const char*, int);
    if (!real)
        real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    hold_if_at("dlopen");
    return real(file, mode);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    hold_if_at("fsync");
    return real(fd);
}
