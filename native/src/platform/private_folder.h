#pragma once
// A folder of the user's own, held open, and the files in it reached only through it: every file
// is made, read, replaced, moved or removed relative to the open folder, never by a second
// lookup of its path, and a link at any name is never followed. For the program's private
// records: folders owner-only (0700) and files owner-only (0600) from their first byte.
//
// Failures carry the system's text ("<text> (os error N)"). One thread at a time per object;
// each object owns its descriptor and closes it when it goes.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meldo::platform {

// What a name in a held folder is, as the system tells without following a link.
enum class EntryKind { Missing, File, Folder, Other };

struct EntryInfo {
    EntryKind kind = EntryKind::Missing;
    bool own = false; // owned by the user the process runs as
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the epoch
};

// A file open for adding at its end (a record's journal).
class HeldFile {
public:
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    // Adds the bytes at the end in one write; a write cut short (a full disk) is taken back, so
    // the file ends as it did before.
    Result<void> append(std::string_view bytes);
    // Waits until the bytes are on the disk.
    Result<void> sync();
    // Sets aside room for `bytes` beyond the end without growing the file, so that as much may
    // be added later without taking free space from the disk. Fails where the disk has no room
    // left; on a file system that sets nothing aside it succeeds, and room() stays as it was.
    Result<void> reserve(std::uint64_t bytes);

    std::uint64_t size() const { return m_size; }
    // Bytes set aside beyond the end.
    std::uint64_t room() const { return m_reserved_end > m_size ? m_reserved_end - m_size : 0; }

private:
    friend class HeldFolder;
    HeldFile(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
        , m_reserved_end(size)
    {
    }
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_reserved_end = 0;
    bool m_torn = false; // the file ends in a part of a line
};

// The lock of a folder's mark (folder_lock.h's kFolderMarkName): held for as long as the object
// lives, let go of by the system when the process ends, however it ends.
class MarkLock {
public:
    MarkLock(MarkLock&& other) noexcept;
    MarkLock& operator=(MarkLock&& other) noexcept;
    MarkLock(const MarkLock&) = delete;
    MarkLock& operator=(const MarkLock&) = delete;
    ~MarkLock();

private:
    friend class HeldFolder;
    explicit MarkLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

class HeldFolder {
public:
    // The folder at `path`, made when missing (its parents as the system makes them, itself
    // owner-only from the first moment) and opened. Refused when it is a link, not a folder or
    // another user's; a wider mode is narrowed to 0700.
    static Result<HeldFolder> open_private(const std::filesystem::path& path);
    // An existing folder of the user's own at `path`, never through a link at its last name.
    static Result<HeldFolder> open_own(const std::filesystem::path& path);

    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // The path the folder was opened by, for messages and for the names of what lies in it.
    const std::filesystem::path& path() const { return m_path; }

    // The subfolder `name`, the user's own and not a link.
    Result<HeldFolder> open_folder(std::string_view name) const;

    // Makes the subfolder `name` (owner-only) with its mark, locked: nothing when the name is
    // taken. On a disk that keeps no locks the mark goes without one.
    Result<std::optional<std::pair<HeldFolder, MarkLock>>> make_marked_folder(
        std::string_view name) const;

    // The lock of this folder's mark, taken without waiting.
    enum class Lock { Taken, HeldElsewhere, NoLocks, NoMark };
    std::pair<Lock, std::optional<MarkLock>> lock_mark() const;

    // The names in the folder ("." and ".." left out), in the file system's order.
    Result<std::vector<std::string>> names() const;
    EntryInfo info(std::string_view name) const;

    // The user's own regular file `name`, whole; anything else is refused without blocking, and
    // so is a file past `max_bytes`.
    Result<std::string> read_file(std::string_view name, std::uint64_t max_bytes) const;
    // Puts the bytes at `name`: a new owner-only file, written and synced, renamed over the
    // name, the folder synced. A failure leaves the old file as it was and nothing beside it.
    Result<void> replace_file(std::string_view name, std::string_view bytes) const;
    // A new owner-only file `name` holding `bytes`, synced, for adding to (a file of that name
    // is replaced only once the new one is complete: it is made as `name` + ".new" and renamed).
    Result<HeldFile> replace_with_open_file(std::string_view name, std::string_view bytes) const;
    // The user's own regular file `name`, opened for adding at its end.
    Result<HeldFile> open_for_adding(std::string_view name) const;

    // Moves the user's own regular file `name` into `to` as `to_name` (replacing it). Across
    // disks the bytes are copied into a new file there, synced, and only then is this one
    // removed.
    Result<void> move_file(
        std::string_view name, const HeldFolder& to, std::string_view to_name) const;
    // Removes the file `name` (a missing one is no failure).
    Result<void> remove_file(std::string_view name) const;
    // Removes the subfolder `name` with what it holds, folder by folder through descriptors and
    // its mark last, so that a process killed half-way leaves a marked folder. Anything that is
    // not the user's own stays, and with it the folders it lies in.
    Result<void> remove_folder(std::string_view name) const;
    // Waits until the folder's entries are on the disk.
    Result<void> sync() const;

private:
    HeldFolder(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    int m_fd = -1;
    std::filesystem::path m_path;
};

} // namespace meldo::platform
