#pragma once
// How a failed FFmpeg run is told to the user: the last line of its error output.

#include <string>
#include <string_view>

namespace meldo {

// The error output decoded as UTF-8 (U+FFFD for invalid bytes) and split into lines at LF,
// each line without its LF and a CR just before it; a final LF begins no further line. The
// last line unchanged, or "неизвестная ошибка" when the output is empty.
std::string last_error_line(std::string_view error_output);

} // namespace meldo
