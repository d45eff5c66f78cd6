#pragma once
// The two ends of every media edit's FFmpeg run. First the file FFmpeg reads its filter graph or
// its subtitles from, a working file in the temporary folder. Last FFmpeg writes the new file
// into a working file beside it (beside the file a link at the output's name leads to), through
// the descriptor this process holds, never through its name; the file replaces the output only
// once it has been checked, so that a run that fails, is killed half-way or meets a full disk
// leaves the user's file as it was and nothing beside it. Both
// working files are this run's, locked while it uses them (platform::WorkingFile), so that no
// other run's clean-up takes them.
//
// Threads: blocks the calling thread until FFmpeg has ended; FFmpeg is listed in the job table,
// so the window's close ends it.

#include "core/result.h"
#include "media/video_probe.h"
#include "platform/files.h"
#include "runtime/runtime_paths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// The working files the edits make in the temporary folder: the scripts FFmpeg reads for a cut
// and a burn, and the copy of a recording whose sound changes format (see edit_source.h).
inline constexpr platform::WorkingName kCutScript { "cut", ".txt" };
inline constexpr platform::WorkingName kSubtitlesScript { "subs", ".srt" };
inline constexpr platform::WorkingName kSoundCopy { "sound", ".mkv" };
inline constexpr platform::WorkingName kMediaWorkingNames[]
    = { kCutScript, kSubtitlesScript, kSoundCopy };

// A new working file named as `name` says (one of kMediaWorkingNames) in the temporary folder
// `tmp`, made with its parents; what killed runs left there goes first. Dropped, it is removed.
// Fails with "<failure>: <the system's text>".
Result<platform::WorkingFile> make_ffmpeg_working_file(
    const std::filesystem::path& tmp, const platform::WorkingName& name, std::string_view failure);

// Writes `text` into such a file, which FFmpeg reads while the answer is held.
Result<platform::WorkingFile> write_ffmpeg_script(const std::filesystem::path& tmp,
    const platform::WorkingName& name, std::string_view text, std::string_view failure);

// What the new file must hold before it may replace the output: the streams the edit maps and
// the length they make. FFmpeg does not always count a write that failed as a failure: a file
// it could not finish lacks a stream or comes out short. `seconds` is what the edit writes, on
// the new file's timeline from 0: never the source's header length, which counts streams the
// edit leaves out (a longer second sound track, subtitles), a clock that starts late, and data
// a file cut short no longer holds. A file up to 0.5 s and 1 % shorter still passes, for the
// frames that a damaged source loses; a longer one always does.
struct ExpectedOutput {
    bool picture = false;
    bool sound = true;
    std::optional<double> seconds; // the length, when the edit knows it
};

// Runs `ffmpeg` with `args` and then the working file as its last argument, handed over open
// (platform::kPassedFilePath), in `working_dir` (the current folder when empty), checks the
// finished file against `expected` and moves it to `output`; answers what the file holds, as
// probe_media reads it.
// Failures:
// - an output that cannot be written (its folder, a file there the user made read-only, which
//   is kept, or something that is not a file) fails before FFmpeg starts, and a write FFmpeg
//   reports as failed (a full disk) whatever its exit code: "Не удалось записать файл:
//   <output>: <cause>", the cause in the system's words where FFmpeg gave the system's error
//   ("No space left on device (os error 28)");
// - a run, or the reading of the new file, that a signal stopped (a kill, or a stop FFmpeg
//   caught and ended on by itself): "<failure>: FFmpeg остановлен сигналом SIGTERM
//   (Terminated)", for the file FFmpeg left tells nothing;
// - another failed run: "<failure>: <FFmpeg's own error line>";
// - a file that does not hold what `expected` says: "<failure>: FFmpeg записал неполный файл".
// A failed edit whose picture the H.264 encoder cannot take at its size at all (FFmpeg tells
// that only in the encoder's own English) names the size: "<failure>: кадр размером 17000×2
// не поддерживается кодировщиком H.264". Any other failure is answered as it is.
Error with_unencodable_size_named(Error failed, const std::filesystem::path& ffmpeg,
    const MediaStreams& source, std::string_view failure);

Result<MediaStreams> render_into_place(const std::filesystem::path& ffmpeg,
    std::vector<std::string> args, const std::filesystem::path& output, std::string_view failure,
    const ExpectedOutput& expected, const std::filesystem::path& working_dir = {});

} // namespace meldo
