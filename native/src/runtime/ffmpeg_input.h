#pragma once
// How a media file is named to FFmpeg's "-i".

#include <string>
#include <string_view>

namespace meldo {

// FFmpeg reads "name:rest" as a protocol ("ftp:x", "concat:a|b"), so a relative file name with a
// colon in its first component could make it open something other than the file, and "-" is
// standard input. Such a name gets "./" in front; every other path is passed as it stands.
std::string ffmpeg_input(std::string_view path);

} // namespace meldo
