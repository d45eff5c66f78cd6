#pragma once
// Puts the stand-in tool (tests/tools/stand_in.cpp, whose header documents the script format)
// under a chosen name, with the script it follows beside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo::test {

// Makes `folder`/`name` a symbolic link to the stand-in and writes `script` to
// `folder`/`name`.script, creating the folder when needed. Answers the program's path.
// Several names in one folder behave independently, each by its own script. Installing a name
// again while a tool of that name runs changes the script under it: install each name once.
std::filesystem::path install_stand_in(
    const std::filesystem::path& folder, const std::string& name, std::string_view script);

// Scripts in the manner of the real speech tools, around `body` (the phrase or turn commands
// and whatever else a test needs). The recogniser writes everything on standard error: its
// configuration, the phrases, its timing lines. The diarizer writes its configuration,
// "Started" and the turns on standard output and its progress on standard error.
std::string recogniser_script(std::string_view body);
std::string diarizer_script(std::string_view body);

} // namespace meldo::test
