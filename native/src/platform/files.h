#pragma once
// Whole-file reads and writes. Failures carry the system's text alone ("<text> (os error N)");
// the caller adds the phrase that says what the user asked for.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meldo::platform {

// The longest file name and the longest path the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// Reads a regular file whole. Anything else (a FIFO, a device, a folder) is refused without
// blocking, and so is a file past `max_bytes`: both fail as an unreadable file does.
inline constexpr std::uint64_t kNoSizeLimit = UINT64_MAX;
Result<std::string> read_file(
    const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

// The same into `buffer`, whose memory is reused: for reading many files in a row.
Result<void> read_file_into(
    const std::filesystem::path& path, std::string& buffer, std::uint64_t max_bytes = kNoSizeLimit);

// Removes one file or link, never a folder (a folder gives "Is a directory").
Result<void> remove_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes a temporary file beside `path` (its name ends in ".tovrin-<pid>-<n>.tmp", never in the
// target's extension), flushes it to disk and renames it over `path`: a reader or a crash sees
// either the old file or the new one, never a part. When `path` is a link, the file it points
// to is replaced and the link stays. Temporary files that a process now gone left in that
// folder are removed on the way.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Writes an output file for the user: like write_file_atomic, except that an existing target
// that is not a regular file (a device, a FIFO) is written into as it stands, since it cannot
// be replaced. On failure `failed_step`, when given, tells whether the file could not be
// created (Open) or not take its bytes (Write).
enum class WriteStep { Open, Write };
Result<void> write_output_file(
    const std::filesystem::path& path, std::string_view bytes, WriteStep* failed_step = nullptr);

// Like write_file_atomic, but never replaces: answers false, writing nothing, when a file of
// that name exists already.
Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Writes the pieces, in order, into a temporary file beside `path` and renames it over `path`:
// a program killed meanwhile leaves the old file or none, never a part. Unlike
// write_file_atomic it does not wait for the disk, so it stays quick for large files, but a power
// cut may lose the file: for working files that are read back at once.
Result<void> write_file_replacing(
    const std::filesystem::path& path, std::span<const std::string_view> pieces);

// Whether `name` is one of the temporary files above whose writer has gone (killed half-way).
bool is_abandoned_temp_file(std::string_view name);

// Walks the names of one folder ("." and ".." left out), in the file system's order.
class FolderListing {
public:
    // Fails with the system's text when the folder cannot be opened for listing.
    static Result<FolderListing> open(const std::filesystem::path& folder);

    FolderListing(FolderListing&& other) noexcept;
    FolderListing& operator=(FolderListing&&) = delete;
    ~FolderListing();

    // The next name as bytes, or the system's text when the listing failed at this step, or
    // nothing at the end. A step that failed may be followed by further names.
    std::optional<Result<std::string>> next();

private:
    explicit FolderListing(void* dir)
        : m_dir(dir)
    {
    }
    void* m_dir = nullptr;
};

// For a file that another program writes in steps: a name beside `path` that no other write
// uses ("<name>.tovrin-<pid>-<n>.tmp"), to be moved into place with move_into_place() once
// complete. Left behind by a process that was killed, it is removed by a later write into that
// folder.
std::filesystem::path temporary_path_beside(const std::filesystem::path& path);

// Renames the finished `temporary` over `path` (over the file a link leads to, when `path` is
// a link), so that `path` never holds a part.
Result<void> move_into_place(
    const std::filesystem::path& temporary, const std::filesystem::path& path);

} // namespace meldo::platform
