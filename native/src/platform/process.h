#pragma once
// Starting and watching external tools. A tool is started by its absolute path with an argument
// vector (never through a shell), standard input empty (or, when asked, a pipe that the starter
// writes), standard output and standard error each on a pipe of its own, working folder and
// environment inherited unless a folder is given.
//
// Lifetime: a started tool is killed when the thread that started it ends (and so when the
// program ends), so a tool never outlives the program. Start tools from a thread that stays
// alive until the tool has ended; every caller here waits for its tool on the starting thread.
//
// Threads: a Process is not locked inside. Its owner calls everything from one thread or under
// one lock of its own; the one exception is wait_for_end(), which the owner may call without
// that lock while another thread calls kill() under it. A Pipe belongs to whichever thread
// holds it. Any number of threads may start tools at once: every descriptor is close-on-exec.
//
// Failures carry the system's text alone ("No such file or directory (os error 2)"); the caller
// adds the phrase that says what was being started.

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::platform {

class HeldFile;

// One end of a pipe to or from a tool: the read end of its output, or the write end of its
// input. Move-only; closed when destroyed.
class Pipe {
public:
    Pipe() = default;
    explicit Pipe(std::intptr_t native)
        : m_native(native)
    {
    }
    Pipe(Pipe&& other) noexcept;
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    bool is_open() const { return m_native != -1; }
    std::intptr_t native() const { return m_native; } // the descriptor; -1 when closed

    // Reads until the writer's end is closed, handing every piece to `take` as it arrives,
    // then closes the pipe. A read error ends the reading without a message. Blocks the
    // calling thread.
    void read_each(const std::function<void(std::string_view)>& take);

    // Reads exactly `count` bytes, waiting for them. Nothing when the writer's end closes
    // first or the read fails.
    std::optional<std::string> read_exactly(std::size_t count);

    // Writes all the bytes, waiting while the pipe is full. A reader that has gone makes it
    // fail (never a signal that ends the program); fails with the system's text.
    Result<void> write_all(std::string_view bytes);

    // On a helper's input made with ToolInput::Socket: read_exactly and write_all that hand an
    // open file along with the bytes, so that the helper writes or reads that very file and
    // reaches none by its name. The writer keeps its descriptor (-1 hands none); the reader gets
    // a descriptor of its own in `handed`, left closed when none came. Writing `bytes` empty
    // fails.
    std::optional<std::string> read_exactly(std::size_t count, HeldFile& handed);
    Result<void> write_all(std::string_view bytes, int handed);

    void close();

private:
    std::intptr_t m_native = -1;
};

enum class ToolInput {
    Empty, // standard input reads nothing
    Pipe, // standard input is a pipe whose write end Process::take_stdin() hands over
    Socket, // the same over a Unix socket, which can hand open files along (Pipe::write_all)
};

struct SpawnOptions {
    std::filesystem::path exe = {}; // absolute path of the program
    std::vector<std::string> args = {}; // without the program name
    std::filesystem::path working_dir = {}; // empty: the program's own working folder
    ToolInput input = ToolInput::Empty;
    // Open files of the caller's that the tool finds as passed_file_path(0), (1), ..., so that it
    // reads and writes those very files whatever their names lead to meanwhile. The tool's own
    // open of such a path gives it a description of its own (its own offset and access), and
    // O_TRUNC truncates the file. The caller keeps its descriptors. Where the system has no
    // /dev/fd (no /proc in a sandbox), the start fails and says so.
    std::vector<int> passed_files = {};
    // A folder of the caller's, held open, that the tool runs in (instead of working_dir), so
    // that the names it is given are names in that very folder; -1: none.
    int working_folder = -1;
};

// "/dev/fd/3" for the first passed file, "/dev/fd/4" for the second, ...
std::string passed_file_path(std::size_t index);

class Process {
public:
    // Starts the tool. Fails with the reason the system gave, also when the program exists
    // but cannot be executed or the working folder cannot be entered.
    static Result<Process> spawn(const SpawnOptions& options);

    Process();
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process(); // kills the tool if it still runs, then reaps it; see let_go()

    // False for an empty (moved-from or let-go) object.
    bool is_started() const;

    // Asks without waiting whether the tool has ended. Answers its exit code once it has: the
    // code it passed to exit, or 128 plus the signal number when a signal ended it (a kill
    // gives 137). The first call that sees the end reaps the tool; later calls answer the same
    // code. Fails only when the system cannot tell.
    Result<std::optional<int>> try_wait();

    // The signal that ended the tool, once try_wait() has seen its end: 0 when the tool exited
    // by itself (or has not been seen to end). What a killed tool printed is only a part.
    int end_signal() const;

    // Returns when the tool has ended or `limit` has passed, whichever is first; it neither
    // reaps nor reports (call try_wait() afterwards). A failing wait simply lasts the limit.
    void wait_for_end(std::chrono::milliseconds limit);

    // Ends the tool at once (SIGKILL). Does nothing once the tool has been reaped, and a tool
    // that has ended but is not yet reaped ignores it; errors are not reported.
    void kill();

    // The output pipes, each handed over once to the thread that drains it. Until the pipes
    // are drained a tool that writes much blocks; run_to_end() drains them itself.
    Pipe take_stdout();
    Pipe take_stderr();
    // The write end of the tool's input, when it was started with ToolInput::Pipe or Socket
    // (else a closed Pipe). Closing it is the tool's end of input.
    Pipe take_stdin();

    // Gives up the tool without ending it: a tool that has ended is reaped now, a running one
    // is reaped in the background when it ends. Afterwards the object is empty. Used by holders
    // whose letting go must never end the tool.
    void let_go();

private:
    struct Impl;
    explicit Process(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// What a tool printed, and how it ended. The streams are raw bytes.
struct FinishedRun {
    int exit_code = 0; // as Process::try_wait() answers it
    int signal = 0; // as Process::end_signal() answers it
    std::string out;
    std::string err;
};

// Reads both pipes together until the writers' ends are closed, so that neither can fill up and
// stall the tool while the other is being read; the bytes are appended to `out` and `err`.
// Both pipes are closed afterwards. Blocks the calling thread.
void read_both_to_end(Pipe out_pipe, Pipe err_pipe, std::string& out, std::string& err);
// The same, handing every piece of each stream to its taker as it arrives, so that a caller
// keeps only what it needs of a long output.
void read_both_to_end(Pipe out_pipe, Pipe err_pipe,
    const std::function<void(std::string_view)>& take_out,
    const std::function<void(std::string_view)>& take_err);

// Starts the tool and runs it to its end on the calling thread, draining both streams; it
// cannot be cancelled. Fails when the tool cannot be started, or in the rare case that the system
// cannot tell how it ended (the system's text alone).
Result<FinishedRun> run_to_end(const std::filesystem::path& exe,
    const std::vector<std::string>& args, const std::filesystem::path& working_dir = {});

// For a helper program started with ToolInput::Pipe or Socket, at its start: its standard input and
// output become the channel to the program that started it, moved out of the way of everything else
// in the process, so that nothing a library prints can mix with what the channel carries.
// Standard input then reads nothing and standard output goes to standard error. Fails, changing
// nothing, when either is a terminal (a person started the helper by hand; there is no starter
// to talk to), or with the system's text.
struct StarterChannel {
    Pipe from_starter;
    Pipe to_starter;
};
Result<StarterChannel> take_starter_channel();

// The first executable file called `name` in the folders of PATH, in order. Empty and relative
// entries are skipped, so a program is never taken from the current folder by accident.
// Nothing when PATH is unset or holds no such program.
std::optional<std::filesystem::path> find_program(std::string_view name);

} // namespace meldo::platform
