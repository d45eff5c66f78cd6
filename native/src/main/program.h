#pragma once
// Program entry: picks the command-line mode from the first argument and runs it.

namespace meldo {

// Answers the process exit code.
int run_program(int argc, char** argv);

} // namespace meldo
