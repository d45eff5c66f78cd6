#pragma once
// How a failed FFmpeg run is told to the user: the last line of its error output that says what
// went wrong.

#include <string>
#include <string_view>

namespace meldo {

// The error output decoded as UTF-8 (U+FFFD for invalid bytes) and split into lines at LF, each
// line without its LF and a CR just before it, and without FFmpeg's "[mp4 @ 0x55d0c1a3b2c0] "
// tag in front. The answer is the last line that is neither blank nor one of FFmpeg's closing
// summaries, which name no cause ("Conversion failed!", "Error initializing output stream
// 0:0 -- "); failing that the last line that is not blank; "неизвестная ошибка" when every line
// is blank.
std::string last_error_line(std::string_view error_output);

} // namespace meldo
