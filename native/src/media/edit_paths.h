#pragma once
// The name of the file a media edit writes: the new file beside the source. Any thread.

#include "core/result.h"
#include "platform/files.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo {

// The source's folder with the file name "<stem> — <label>.<extension>". The stem is the file
// name without its last extension (a name without a dot, or whose only dot leads, is whole),
// as text with U+FFFD for unreadable bytes; `fallback_stem` when the path names no file.
std::filesystem::path edit_output_path(const std::filesystem::path& source,
    std::string_view fallback_stem, std::string_view label, std::string_view extension);

// Refuses an output that is the source itself (a link at the output's name that leads to it, or
// a second hard link), which the edit would replace: "Не удалось записать файл: <output>: это
// сама исходная запись, её нельзя заменить". Writes nothing.
Result<void> check_output_is_not_source(
    const std::filesystem::path& output, const platform::HeldFile& source);

// The same, then whether the output can be written there at all (platform::
// check_output_writable): for a look before the work, so that a refusal comes at once, not
// after an hour's transcription. "Не удалось записать файл: <output>: <cause>".
Result<void> check_edit_output(
    const std::filesystem::path& output, const platform::HeldFile& source);

} // namespace meldo
