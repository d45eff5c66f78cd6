#pragma once
// The program's entry in its library, which the executable (a launcher, platform/launcher.h)
// looks up by this name once it has loaded the library.

inline constexpr const char* kProgramEntryName = "tovrin_meldo_main";

// The launcher's arguments; answers the process exit code.
extern "C" int tovrin_meldo_main(int argc, char** argv);
