#pragma once
// The child side of starting a program, shared by Process::spawn and spawn_detached: the
// argument vector built before fork, the steps between fork and exec, and the report of a
// failed exec. For the files of this folder only.
//
// Between fork and exec the child may call only async-signal-safe functions: no allocation,
// no locks. Everything it needs is prepared by the parent beforehand.

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace meldo::platform::child {

void close_fd(int& fd);

// Moves a descriptor to 3 or above (keeping it close-on-exec), so that none of the child's
// descriptors is overwritten when the standard ones are put in place with dup2. False with
// errno set when the system refuses.
bool raise_above_standard(int& fd);

// The same to `lowest` or above: past the numbers the passed files take in the child.
bool raise_above(int& fd, int lowest);

// The program's argument vector: the program's path, the arguments, a null pointer.
class Argv {
public:
    Argv(std::string exe, const std::vector<std::string>& args);
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    const char* exe() const { return m_texts.front().c_str(); }
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

struct ChildSetup {
    int in = -1; // becomes standard input
    int out = -1; // becomes standard output
    int err = -1; // becomes standard error
    // Become descriptors kPassedDescriptor, kPassedDescriptor + 1, ..., kept open across exec;
    // each is above all of them (see raise_above), so that none is overwritten.
    const int* passed = nullptr;
    std::size_t passed_count = 0;
    int dir_fd = -1; // working folder, held open; -1 keeps `dir` or the parent's
    int report = -1; // write end of a close-on-exec pipe that carries errno if exec fails
    const char* dir = nullptr; // working folder; null keeps the parent's
    // When set, the child is killed as soon as the thread that started it ends, provided that
    // this process is still its parent; 0 leaves the child on its own.
    pid_t starter = 0;
};

// The number the first passed file has in the program ("/dev/fd/3").
inline constexpr int kPassedDescriptor = 3;

// Runs in the child between fork and exec: puts the descriptors in place, restores the signal
// mask and SIGPIPE, and executes the program. Never returns: a failure is written to the report
// pipe and the child ends with code 127.
[[noreturn]] void exec_child(const char* exe, char* const* argv, const ChildSetup& setup);

// Reads the report pipe's read end until the child has executed the program (the pipe closes)
// or failed; closes it. 0 after a successful exec, else the child's errno (ECHILD when the child
// died while writing its report).
int read_exec_report(int& report_read);

} // namespace meldo::platform::child
