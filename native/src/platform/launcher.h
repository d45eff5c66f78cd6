#pragma once
// The program's executable is a launcher that needs the C library alone, so that the system has
// it running within a fraction of a millisecond: it holds the stop signals from its first moment
// and then loads the program itself, a library beside it. That load (some 200 libraries of the
// window's toolkit, mapped and bound) takes a good part of a second on a busy machine; a stop
// signal that comes meanwhile waits until the program lets it through, and ends the run as any
// stop does.
//
//     [[gnu::section(".preinit_array"), gnu::used]] static auto* const hold = hold_stop_signals;
//     int main(int argc, char** argv) { return run_program_library(argc, argv, "x.so", "x"); }
//
// Main thread only. Nothing here uses the C++ runtime, so that the launcher does not load it.

namespace meldo::platform {

// For the system to run before anything else of the launcher: SIGINT, SIGTERM and SIGHUP are
// held pending from now on, until the program lets them through (keep_early_stop_signals in
// platform/system.h). Its arguments are those the system gives such an early start-up function,
// and not looked at.
void hold_stop_signals(int, char**, char**);

// Lets the held stop signals through on the calling thread and the threads it starts from now
// on: one that came meanwhile arrives now.
void let_stop_signals_through();

// The program's entry in its library: takes the launcher's arguments, answers the exit code.
using ProgramEntry = int(int argc, char** argv);

// The exit code of a launcher that could not run the program, as the system's loader answers
// when a library is missing.
inline constexpr int kLaunchFailed = 127;

// Loads the library `file_name` from the folder of the launcher's own file (not through any
// search path) and runs its ProgramEntry `entry_name` with the arguments; answers its exit
// code. The library stays loaded until the process ends. The file must be a regular file of
// the launcher's owner or of root, reached through no link of anyone else, so that another user
// who may write that folder cannot lend the program code of theirs. When the library cannot be
// run (missing, damaged, of another owner, without that entry), one line on standard error
// "Не удалось запустить программу: <cause>" and kLaunchFailed.
int run_program_library(int argc, char** argv, const char* file_name, const char* entry_name);

} // namespace meldo::platform
