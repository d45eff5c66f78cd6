#pragma once
// Program entry: picks the command-line mode from the first argument and runs it, or starts
// the window application.

#include "config/app_config.h"
#include "shell/shell.h"

#include <functional>

namespace meldo {

// The window's shell. The executable passes shell::run; it is handed in so that everything
// else here links without the toolkit.
using ShellRun = Result<int> (*)(config::ShellConfig config, shell::Services services);

// Answers the process exit code.
int run_program(int argc, char** argv, ShellRun shell);

// The window application: builds the configuration with `build_context` on a thread with an
// 8 MiB stack, then runs `shell` with it, the dispatcher and the close listener that stops
// every running tool. Once the window has closed, the shell's exit code (0, or 128 plus the
// number of the stop signal that closed it); 101, with the cause on standard error, when the
// configuration or the application cannot be built.
using ContextBuilder = std::function<config::ShellConfig()>;
int run_window(const ContextBuilder& build_context, ShellRun shell);

} // namespace meldo
