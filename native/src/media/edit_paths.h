#pragma once
// Names of the files a media edit writes: the new file beside the source, and the working file
// a single FFmpeg run reads from the temporary folder. Pure functions, any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo {

// The source's folder with the file name "<stem> — <label>.<extension>". The stem is the file
// name without its last extension (a name without a dot, or whose only dot leads, is whole),
// as text with U+FFFD for unreadable bytes; `fallback_stem` when the path names no file.
std::filesystem::path edit_output_path(const std::filesystem::path& source,
    std::string_view fallback_stem, std::string_view label, std::string_view extension);

// "<base>-<16 hex digits><extension>", different for every call in every process, so that
// edits running at the same time never share a working file; the first 8 digits are the
// process's id. Only [a-z0-9-.] appear, so the name can stand in a filter argument without
// escaping.
std::string run_file_name(std::string_view base, std::string_view extension);

} // namespace meldo
