#pragma once
// The name of the file a media edit writes: the new file beside the source. A pure function,
// any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo {

// The source's folder with the file name "<stem> — <label>.<extension>". The stem is the file
// name without its last extension (a name without a dot, or whose only dot leads, is whole),
// as text with U+FFFD for unreadable bytes; `fallback_stem` when the path names no file.
std::filesystem::path edit_output_path(const std::filesystem::path& source,
    std::string_view fallback_stem, std::string_view label, std::string_view extension);

} // namespace meldo
