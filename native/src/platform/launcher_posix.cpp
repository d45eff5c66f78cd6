#include "platform/launcher.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    // One line on standard error; answers kLaunchFailed.
    [[gnu::format(printf, 1, 2)]] int refuse(const char* cause, ...)
    {
        std::fputs("Не удалось запустить программу: ", stderr);
        va_list arguments;
        va_start(arguments, cause);
        std::vfprintf(stderr, cause, arguments);
        va_end(arguments);
        std::fputc('\n', stderr);
        return kLaunchFailed;
    }

    // The launcher's own file, links resolved, into `path`. Without /proc (a sandbox, a minimal
    // container) it is the name the system started, which at this moment is still taken from
    // the folder the process started in.
    bool find_own_path(char (&path)[PATH_MAX])
    {
        ssize_t size = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (size > 0) {
            path[size] = '\0';
            return true;
        }
        auto started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        return started && ::realpath(started, path);
    }

    // SIG_BLOCK or SIG_UNBLOCK for the calling thread.
    void change_stop_signals(int how)
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaddset(&stops, signal);
        sigprocmask(how, &stops, nullptr);
    }

    bool is_trusted_owner(const struct stat& file, uid_t launcher_owner)
    {
        return file.st_uid == launcher_owner || file.st_uid == 0;
    }

} // namespace

void hold_stop_signals(int, char**, char**) { change_stop_signals(SIG_BLOCK); }

void let_stop_signals_through() { change_stop_signals(SIG_UNBLOCK); }

int run_program_library(int argc, char** argv, const char* file_name, const char* entry_name)
{
    char path[PATH_MAX];
    struct stat launcher = {};
    if (!find_own_path(path) || ::stat(path, &launcher) != 0)
        return refuse("не найден её собственный файл");
    char* slash = std::strrchr(path, '/');
    const auto folder_length = static_cast<std::size_t>(slash - path);
    if (folder_length + 1 + std::strlen(file_name) >= sizeof(path))
        return refuse("слишком длинный путь к папке %.*s", static_cast<int>(folder_length), path);
    std::strcpy(slash + 1, file_name);

    // The link at the library's name and the file it leads to both belong to the launcher's
    // owner or to root: nobody else's file is taken for the program.
    struct stat entry = {};
    struct stat file = {};
    if (::lstat(path, &entry) != 0 || ::stat(path, &file) != 0) {
        if (errno == ENOENT)
            return refuse("рядом с ней нет её библиотеки %s", path);
        return refuse("%s: %s (os error %d)", path, std::strerror(errno), errno);
    }
    if (!is_trusted_owner(entry, launcher.st_uid) || !is_trusted_owner(file, launcher.st_uid))
        return refuse("её библиотека %s принадлежит другому пользователю", path);
    if (!S_ISREG(file.st_mode))
        return refuse("её библиотека %s — не обычный файл", path);

    // Its functions are bound at their first call, as an executable's are (binding all of them
    // now would add a tenth to the start), and its libraries are shared with what it loads later:
    // the toolkit's own modules look them up by name.
    void* library = ::dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    if (!library) {
        const char* cause = ::dlerror();
        return refuse("%s", cause ? cause : path);
    }
    auto* entry_function = reinterpret_cast<ProgramEntry*>(::dlsym(library, entry_name));
    if (!entry_function)
        return refuse("в библиотеке %s нет входа %s", path, entry_name);
    return entry_function(argc, argv);
}

} // namespace meldo::platform
