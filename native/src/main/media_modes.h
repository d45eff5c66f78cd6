#pragma once
// The command-line modes that transcribe a file and then edit it:
//   --cut FILE    transcribe, then remove pauses and filler phrases into "<stem> — без пауз.*"
//   --subs FILE   transcribe, then burn subtitles of 42 characters a line into a video copy; a
//                 file with sound and no picture is refused before it is transcribed
// Each runs on the calling (main) thread to its end, prints one result or error line to
// standard output and answers the process exit code (0 success, 1 failure). The job writes no
// transcript file; it is archived like any job when the settings keep history.

#include <string>
#include <vector>

namespace meldo {

// `args` are the arguments after the switch; the first is the file, the rest are ignored. Without
// a file the mode prints how to give one ("Укажите файл: tovrin-meldo --cut ФАЙЛ") and fails; a
// file that is not there is named in the failure line.
int run_cut_mode(const std::vector<std::string>& args);
int run_subs_mode(const std::vector<std::string>& args);

} // namespace meldo
