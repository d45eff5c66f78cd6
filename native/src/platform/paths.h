#pragma once
// How this system names and finds things on disk: the user's configuration and cache folders,
// a program's file name, and a path as text. Touches no file except path_exists. Any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo::platform {

// The folder under which programs keep the user's configuration: APPDATA when set and valid
// UTF-8, else XDG_CONFIG_HOME when not empty, else HOME/.config, else ".".
std::filesystem::path config_base();

// The folder under which programs keep files they can make again: PUBLIC when set and valid
// UTF-8, else XDG_CACHE_HOME when it is an absolute path, else HOME/.cache, else /tmp.
std::filesystem::path cache_base();

// The file of the program `name` in `folder`, with the system's ending for programs, if any.
std::filesystem::path program_file(const std::filesystem::path& folder, std::string_view name);

// A path as text for people: its bytes decoded as UTF-8 with U+FFFD for invalid sequences.
std::string display_text(const std::filesystem::path& path);

// A path as a quoted string literal for messages: in double quotes, with \\ \" \t \r \n escaped
// and any other invisible character as \u{hex}. Bytes that are not UTF-8 become U+FFFD.
std::string quote_path(const std::filesystem::path& path);

// The bytes the system names the file with, unchanged: what a tool gets as an argument.
std::string path_bytes(const std::filesystem::path& path);

// True when the system can report the path's attributes (links followed); whether it is a file
// or a folder does not matter.
bool path_exists(const std::filesystem::path& path);

} // namespace meldo::platform
