#pragma once
// Small questions to the operating system: error texts, environment, own location, processors.
// Every function may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace meldo::platform {

// The system's text for an error number: "No such file or directory (os error 2)".
std::string os_cause(int error_number);

// A signal's name and the system's text for it: "SIGKILL (Killed)".
std::string signal_cause(int signal);

// Whether a process gets the signal from a fault of its own (a bad memory access, an abort): a
// crash, rather than an end that came from outside (a kill, the out-of-memory killer).
bool is_fault_signal(int signal);

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The running executable's own path, when it can be found.
std::optional<std::filesystem::path> executable_path();

// The process's one locale decision, taken once at start-up before other threads start (the
// window's toolkit is told to leave the locale alone): the system's texts ("(os error N)"
// causes) and character classes follow the user's environment, so a Russian user reads Russian
// system errors; numbers, sorting and dates stay "C", so no file the program reads or writes
// depends on the user's language.
void use_user_locale_for_messages();

// Once at start-up: a reader that went away makes a write fail instead of ending the program.
void ignore_broken_pipes();

// Processors this process may run on; 0 when that cannot be found.
std::uint64_t processor_count();

// From now on SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal closed) no longer end the
// process at once. The first that comes is handed to `on_stop` on a thread of its own, and
// `deadline` after it the process ends with 128 plus its number, as a shell reports a program
// that the signal ended (see end_process_after), should it not have ended by itself; later ones
// change nothing. One that the process was started to ignore (under nohup) stays ignored. The
// tools the process starts get the default handling back. Once per process.
void handle_stop_signals(
    std::chrono::milliseconds deadline, std::function<void(int signal)> on_stop);

// For the program's entry, first of all: a stop signal that comes until handle_stop_signals is
// kept, not left to end the process at once, and handle_stop_signals takes it as if it came
// then. The stop signals that the launcher held since its start (platform/launcher.h) are let
// through now, on this thread and the threads it starts, and are kept alike.
void keep_early_stop_signals();

// The stop signal that came first since handle_stop_signals; 0 while none has.
int stop_signal();

// For a helper process that its starter ends: SIGINT and SIGTERM are ignored from now on, so
// that Ctrl+C at a terminal, which reaches the whole process group, is the starter's to handle.
void ignore_stop_signals();

// This process's id.
std::uint64_t process_id();

// Ends the process with `exit_code` once `limit` has passed, whatever its threads are doing
// then, and returns at once: for the program's end, so that work that cannot be stopped does
// not keep it alive. Nothing is flushed or destroyed at that moment but the working paths
// (platform/working_paths.h), which are removed; a tool the process started ends with it.
// Should the process end first, nothing happens.
void end_process_after(std::chrono::milliseconds limit, int exit_code);

// For a process that makes the same large allocations over and over (the speech worker): what
// it frees stays with the allocator for the next time (blocks of up to 32 MiB come from the
// heap, and up to 64 MiB freed at its top stays there), so that a request does not wait for the
// system to hand the same pages over again. Once, at start-up.
void keep_freed_memory_for_reuse();

// Hands the memory that the allocator holds free back to the system, as far as it can. Takes
// a few milliseconds on a large heap; for moments when the program has just gone idle.
void release_free_memory();

} // namespace meldo::platform
