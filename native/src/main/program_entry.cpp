#include "main/program_entry.h"

#include "main/program.h"
#include "platform/system.h"
#include "shell/shell.h"

extern "C" [[gnu::visibility("default")]] int tovrin_meldo_main(int argc, char** argv)
{
    // A stop signal that the launcher held while this library loaded arrives now, and is kept
    // for the mode or the window to take.
    meldo::platform::keep_early_stop_signals();
    return meldo::run_program(argc, argv, meldo::shell::run);
}
