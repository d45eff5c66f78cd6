#pragma once
// Whole-file reads and writes. Failures carry the system's text alone ("<text> (os error N)");
// the caller adds the phrase that says what the user asked for.

#include "core/result.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace meldo::platform {

Result<std::string> read_file(const std::filesystem::path& path);

// The same into `buffer`, whose memory is reused: for reading many files in a row.
Result<void> read_file_into(const std::filesystem::path& path, std::string& buffer);

// Removes one file or link, never a folder (a folder gives "Is a directory").
Result<void> remove_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes a temporary file beside `path` (its name ends in ".tmp", never in the target's
// extension), flushes it to disk and renames it over `path`: a reader or a crash sees either
// the old file or the new one, never a part.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Like write_file_atomic, but never replaces: answers false, writing nothing, when a file of
// that name exists already.
Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Writes the pieces, in order, into a temporary file beside `path` and renames it over `path`:
// a program killed meanwhile leaves the old file or none, never a part. Unlike
// write_file_atomic it does not wait for the disk, so it stays quick for large files, but a power
// cut may lose the file: for working files that are read back at once.
Result<void> write_file_replacing(const std::filesystem::path& path,
                                  std::span<const std::string_view> pieces);

} // namespace meldo::platform
