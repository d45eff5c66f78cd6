#pragma once
// How a failed FFmpeg run is told to the user: the last line of its error output that says what
// went wrong, and whether FFmpeg could not write its output file. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace meldo {

// FFmpeg's log options for a run whose error output is read with the functions below: every line
// tagged with the level it was logged at ("[error] ", "[info] "), so that only the error lines
// are read as a cause, while the line FFmpeg ends with after a stop signal it caught, logged at
// the information level, is still there; no progress line.
inline constexpr std::string_view kFfmpegLogOptions[] = { "-loglevel", "level+info", "-nostats" };

// The error output decoded as UTF-8 (U+FFFD for invalid bytes) and split into lines at LF, each
// line without its LF and a CR just before it, and without FFmpeg's "[mp4 @ 0x55d0c1a3b2c0] "
// tag in front. Where the lines carry their level, only those of the error levels count (a line
// without one continues the line before it). The answer is the last line that is neither blank nor
// one of FFmpeg's closing summaries, which name no cause ("Conversion failed!", "Error initializing
// output stream 0:0 -- "); failing that the last line that is not blank; "неизвестная ошибка" when
// every line is blank.
std::string last_error_line(std::string_view error_output);

// The cause, when the error output says that FFmpeg could not write its output file; FFmpeg
// may say so and still end with exit code 0, its output then cut short. Such lines are
// "Error writing trailer of /x/a.mp3: No space left on device", "Error closing file /x/a.mp3:
// Input/output error", "av_interleaved_write_frame(): Disk quota exceeded", "Could not write
// header for output file #0 (incorrect codec parameters ?): Input/output error" (a header write
// that failed with one of the system's write errors, not for its codec), and any line that
// ends in the system's text for a full disk, a quota or a file past the size limit. The cause
// is the system's text in the program's words ("No space left on device (os error 28)") where
// FFmpeg gave one, else FFmpeg's own. Nothing for every other line: a decoder's complaint about
// a damaged frame of the input is no reason to fail, since FFmpeg goes on past it.
std::optional<std::string> ffmpeg_write_failure(std::string_view error_output);

// The stop signal FFmpeg caught (SIGTERM, SIGINT), after which it ends by itself, its output cut
// short, with exit code 1 or 255 and the line "Exiting normally, received signal 15." at the
// information level. Nothing when there is no such line.
std::optional<int> ffmpeg_caught_signal(std::string_view error_output);

} // namespace meldo
