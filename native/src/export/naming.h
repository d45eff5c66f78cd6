#pragma once
// Where a transcript file goes: "<stem> — <label>.<extension>", beside the recording, or in the
// chosen folder when the settings say "folder" and name an existing folder. Touches no file
// except to ask whether the chosen folder exists; never fails. Any thread.

#include "settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meldo {

// The recording's file name with its extension, as text; nothing when the path has none
// (empty, a bare root, or ending in a separator, "." or "..").
std::optional<std::string> source_file_name(std::string_view source_path);

// The file name without its last extension ("talk.final.mp3" gives "talk.final"); "запись"
// when the path has no file name.
std::string source_stem(std::string_view source_path);

// The stem as output names use it: whole when every output name of the program fits the file
// system's limit on a name, else cut on a character boundary and ended with "…" so that the
// longest of them fits. The label and extension after it always stay whole.
std::string fitted_stem(std::string stem);

std::filesystem::path output_path(std::string_view source_path, std::string_view label,
    std::string_view extension, const Settings& settings);

// Why an output is refused that is the recording itself, under the output's name through a
// link (or a second hard link): writing it would replace the recording.
inline constexpr std::string_view kOutputIsSource = "это сама исходная запись, её нельзя заменить";

} // namespace meldo
