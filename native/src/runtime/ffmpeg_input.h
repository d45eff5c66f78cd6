#pragma once
// How a media file is named to FFmpeg's "-i", and whether FFmpeg may read it.

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo {

// FFmpeg reads "name:rest" as a protocol ("ftp:x", "concat:a|b"), so a relative file name with a
// colon in its first component could make it open something other than the file, and "-" is
// standard input. Such a name gets "./" in front; every other path is passed as it stands.
std::string ffmpeg_input(std::string_view path);

// Fails with "Нет доступа к файлу: <path>" when the system refuses this process to read the
// file (or a folder on the way to it); a missing file passes, for the caller's own message.
Result<void> check_input_readable(const std::filesystem::path& path);

} // namespace meldo
