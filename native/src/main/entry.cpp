#include "main/program.h"
#include "platform/system.h"
#include "shell/shell.h"

// Run by the system before the libraries' own start-up code, so that a stop signal that comes
// meanwhile ends the run as any stop does.
[[gnu::section(".preinit_array"), gnu::used]] static void (*const keep_early_stops)(
    int, char**, char**)
    = meldo::platform::keep_early_stop_signals;

int main(int argc, char** argv) { return meldo::run_program(argc, argv, meldo::shell::run); }
