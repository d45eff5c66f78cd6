/* Loaded with LD_PRELOAD, it holds the speech worker (and no other program it is loaded into) at
 * one moment of its first request, so that a test can kill it right there or change what lies
 * around it: with HOLD_AT=dlopen as it loads the first of the speech libraries (the voice is
 * being loaded), with HOLD_AT=fsync as it flushes the file it has written and not yet put in
 * place (the text is being spoken). Once there, it creates the file HOLD_AT_REACHED and holds for
 * good, or, with HOLD_AT_UNTIL, until that file exists; a worker that finds HOLD_AT_REACHED
 * already made runs plain. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void hold_if_at(const char* call)
{
    const char* moment = getenv("HOLD_AT");
    const char* reached = getenv("HOLD_AT_REACHED");
    if (!moment || !reached || strcmp(moment, call) != 0
        || strcmp(program_invocation_short_name, "tovrin-meldo-speech") != 0)
        return;
    int made = open(reached, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0)
        return;
    close(made);
    const char* until = getenv("HOLD_AT_UNTIL");
    const struct timespec step = { 0, 10 * 1000 * 1000 };
    while (!until || access(until, F_OK) != 0) {
        if (until)
            nanosleep(&step, NULL);
        else
            pause();
    }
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
