#pragma once
// The last step of every media edit: FFmpeg writes the new file under a working name beside it,
// and the working file replaces the output only once FFmpeg has finished it, so that a run that
// fails or is killed half-way leaves the user's file as it was.
//
// Threads: blocks the calling thread until FFmpeg has ended; FFmpeg is listed in the job table,
// so the window's close ends it.

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// Runs `ffmpeg` with `args` and then the working file's path as its last argument, in
// `working_dir` (the current folder when empty), and moves the finished file to `output`.
// A failure is "<failure>: <cause>", the cause being FFmpeg's own error line; an output that
// cannot be written (its folder, or a file there the user made read-only, which is kept) fails
// with "Не удалось записать файл: <output>: <cause>" before FFmpeg starts.
Result<void> render_into_place(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
    const std::filesystem::path& output, std::string_view failure,
    const std::filesystem::path& working_dir = {});

} // namespace meldo
