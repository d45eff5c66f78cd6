// The program's executable: a launcher that holds the stop signals from its first moment, then
// runs the program from its library beside it (platform/launcher.h). The build names that file
// in MELDO_PROGRAM_LIBRARY.

#include "main/program_entry.h"
#include "platform/launcher.h"

// Run by the system before anything else of the launcher.
[[gnu::section(".preinit_array"), gnu::used]] static void (*const hold_early_stops)(
    int, char**, char**)
    = meldo::platform::hold_stop_signals;

int main(int argc, char** argv)
{
    return meldo::platform::run_program_library(
        argc, argv, MELDO_PROGRAM_LIBRARY, kProgramEntryName);
}
