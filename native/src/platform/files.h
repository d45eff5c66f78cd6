#pragma once
// Whole-file reads and writes. Failures carry the system's text alone ("<text> (os error N)");
// the caller adds the phrase that says what the user asked for.
//
// Every file is reached as folder.h says: by its name in a folder held open, links on the way
// followed only as the rules there allow, and what is learnt about it (owner, mode, access list,
// kind) taken from the very descriptor that is then used.

#include "core/result.h"
#include "platform/folder.h"
#include "platform/working_paths.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meldo::platform {

// The longest file name and the longest path the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// Reads a regular file whole. Anything else (a FIFO, a device, a folder) is refused without
// blocking, and so is a file past `max_bytes`: both fail as an unreadable file does. A link at
// its name is followed as place() follows one for reading.
inline constexpr std::uint64_t kNoSizeLimit = UINT64_MAX;
Result<std::string> read_file(
    const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

// The same of the file `name` in the held `folder`, never through a link there.
Result<std::string> read_file(
    const Folder& folder, std::string_view name, std::uint64_t max_bytes = kNoSizeLimit);

// The same into `buffer`, whose memory is reused: for reading many files in a row.
Result<void> read_file_into(
    const std::filesystem::path& path, std::string& buffer, std::uint64_t max_bytes = kNoSizeLimit);

// What tells one version of a file from another without reading it: a file rewritten in place,
// replaced by another or touched gets another stamp, as long as the stamp was `settled`.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the epoch
    std::int64_t changed_ns = 0; // the inode's last change, which no one can set back
    // The file's last change came before the file clock's current tick. The clock may be coarse
    // (some milliseconds a tick): a file changed within the current tick can change again under
    // the same stamp, so only a settled stamp vouches that the file stays as it was read.
    bool settled = false;

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
};

// The stamp of what the path names, links followed; nothing when it cannot be had.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Makes the folder with its missing parents and leaves it to its owner alone (0700, from its
// first moment when made here), held open; a folder of that name of another user's, or a link
// there, is refused (open_own_folder).
Result<Folder> create_private_folder(const std::filesystem::path& folder);

// Leaves the regular file to its owner alone (0600); a link at its name is not followed.
Result<void> make_file_private(const std::filesystem::path& path);

// Removes one file or link (the link itself), never a folder (a folder gives "Is a directory").
Result<void> remove_file(const std::filesystem::path& path);

// Creates or truncates the regular file and writes the bytes. Never through a link at its name,
// never opens anything but a regular file there (a FIFO would hold the writer), and truncates an
// existing file only when it is this user's own and has no other name (another user's hard link
// to a file of this user's is not written through): else "Permission denied (os error 13)".
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes a working file beside `path` (see WorkingFile::create_beside), flushes it to disk and
// renames it over `path`: a reader or a crash sees either the old file or the new one, never a
// part, and a write, flush or close that fails (a full disk) leaves the old file as it was and no
// working file. When `path` is a link, the file it points to is replaced and the link stays; a
// link is followed only as place() follows one for writing (in a sticky folder that everyone may
// write, only a link of this user's or of the folder's owner's; at the file's own name only a
// link of this user's or root's), and never to a working file's name: either is refused with a
// cause that names the link. Something other
// than a regular file at `path` (a folder, a FIFO, a device) is refused as check_output_writable
// refuses it. The new file keeps the mode and access list of the file it replaces, and its owner
// and group where this process may set them (a group it cannot keep gets no more than everyone
// else); a new name takes what the system gives a file made with mode 0666 (less the umask, or
// as the folder's default access list says). Working files that no living process holds any
// more in that folder are removed first (remove_unheld_working_files_beside).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Writes an output file for the user: like write_file_atomic, except that a target
// check_output_writable refuses is left as it is. On failure `failed_step`, when given, tells
// whether the file could not be created (Open) or not take its bytes (Write).
enum class WriteStep { Open, Write };
Result<void> write_output_file(
    const std::filesystem::path& path, std::string_view bytes, WriteStep* failed_step = nullptr);
// The same at `target`, as place_output found it, or a name in a folder the program holds.
Result<void> write_output_file(
    const Placed& target, std::string_view bytes, WriteStep* failed_step = nullptr);

// Where an output at `path` is written: the held folder and name of the file, a link at its name
// followed as place() follows one for writing, never to a working file's name (refused with a
// cause that names the link). What is then looked at and done there (check_output_writable,
// write_output_file, WorkingFile::create_beside) is decided and done in that very folder,
// whatever the path leads to meanwhile.
Result<Placed> place_output(const std::filesystem::path& path);

// Whether an output may be put at `path` as the writers below put it: the folder takes a new
// file, and a file already there is one this process may write. A file the user made read-only
// (no write bit at all) is thus kept, root's runs included, as a program writing into it in
// place would find it. Fails with the system's text ("Permission denied (os error 13)").
// Anything but a regular file in the file's place is refused without being opened: a folder
// ("Is a directory (os error 21)"), or a FIFO, a socket or a device, with a cause of its own
// ("это именованный канал, а не обычный файл").
Result<void> check_output_writable(const std::filesystem::path& path);
Result<void> check_output_writable(const Placed& target);

// Whether the file an output at `path` would replace (links followed as for writing) is the open
// file `fd` (two hard links are one file too); false when there is none. For an output that must
// never be the source it is made from.
bool output_is_open_file(const std::filesystem::path& path, int fd);

// Whether `path` names the same file as `source` (links followed); false when either is not
// there.
bool is_same_file(const std::filesystem::path& path, const std::filesystem::path& source);

// A file held open, so that every tool that reads or writes it is handed this very file, whatever
// its name leads to meanwhile. The copies share one descriptor, closed with the last.
class HeldFile {
public:
    // Why a file could not be opened, for the caller's own words.
    enum class Failure { Missing, Denied, NotAFile, Other };

    // Opens the regular file at `path` for reading (a link followed as place() follows one for
    // reading) without blocking and without making it the process's terminal. Anything but a
    // regular file is refused without being read: a folder ("это папка"), a FIFO ("это
    // именованный канал, а не обычный файл"), a socket or a device (each with a cause of its
    // own); else the system's text.
    static Result<HeldFile> open_to_read(
        const std::filesystem::path& path, Failure* failure = nullptr);

    // Makes the file `name` in the held `folder`, empty and its owner's alone (0600), open for
    // reading and writing; never over an existing name or through a link. Fails with the
    // system's text.
    static Result<HeldFile> create(const Folder& folder, std::string_view name);

    // Takes over `fd`, a file opened elsewhere (handed over by another process), reached as
    // `path` where it has a name.
    static HeldFile adopt(int fd, std::filesystem::path path);

    HeldFile() = default;
    bool is_open() const { return static_cast<bool>(m_fd); }
    int descriptor() const { return m_fd ? *m_fd : -1; }
    // The path it was reached by, for messages and for naming what is written beside it.
    const std::filesystem::path& path() const { return m_path; }
    // Its size now, whoever wrote it; nothing when the system cannot tell.
    std::optional<std::uint64_t> size() const;

private:
    HeldFile(int fd, std::filesystem::path path);

    std::shared_ptr<const int> m_fd;
    std::filesystem::path m_path;
};

// Writes `bytes` into the open `file` from its start and waits until they are on the disk: for a
// file handed over open, which this process reaches by no name. Fails with the system's text.
Result<void> write_from_start(const HeldFile& file, std::string_view bytes);

// The program's private files (the record of unsaved work) in a folder of the user's own, held
// open: owner-only (0600) from their first byte, never reached through a link.

// Puts `bytes` at `name` in `folder`: a new file "<name>.new" (one left by a write cut short goes
// first), written and synced, renamed over the name, the folder synced. A failure (a full disk)
// leaves the old file as it was and nothing beside it.
Result<void> write_private_file(
    const Folder& folder, std::string_view name, std::string_view bytes);

// A private file open for adding at its end (a journal), as one writer keeps it.
class AppendFile {
public:
    // Puts `bytes` at `name` as write_private_file does, and keeps the new file open.
    static Result<AppendFile> create(
        const Folder& folder, std::string_view name, std::string_view bytes);
    // The user's own regular file `name`, opened for adding; anything else is refused without
    // blocking ("это не обычный файл этого пользователя").
    static Result<AppendFile> open(const Folder& folder, std::string_view name);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Adds the bytes at the end in one write; a write cut short (a full disk) is taken back, so
    // the file ends as it did before. A part that cannot be taken back ends a line of its own:
    // what is added next starts on a new line, as it does after a last line a crash cut short.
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
    AppendFile(int fd, std::uint64_t size);

    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_reserved_end = 0;
    bool m_torn = false; // the file ends in a part of a line
};

// Moves the user's own regular file `name` in `from` to `to_name` in `to`, replacing what is
// there. Across disks the bytes are copied into a new owner-only file "<to_name>.new" there,
// synced and renamed into place, and only then is the file in `from` removed (while its name
// still leads to the file copied): a move cut short at any moment leaves the file whole in one
// place or both. Anything but a regular file of the user's is refused ("это не обычный файл
// этого пользователя"); else the system's text.
Result<void> move_own_file(
    const Folder& from, std::string_view name, const Folder& to, std::string_view to_name);

// Like write_file_atomic, but never replaces: answers false, writing nothing, when a file of
// that name exists already.
Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// A working file's name: "<base>.tovrin-<pid>-<n><extension>", `n` a random number, the extension
// with its dot. An empty base stands for any, as beside outputs, where a working file takes the
// output's name.
struct WorkingName {
    std::string_view base;
    std::string_view extension;
};

// The working files beside an output: "<output's name>.tovrin-<pid>-<n>.tmp".
inline constexpr WorkingName kBesideOutput { {}, ".tmp" };

// A file this process, or a tool it runs, works in for a while, in a folder shared with other
// runs of the program and with the user's own files: made under a name no other file has (see
// WorkingName), so that a person's own file is never taken for one. The process id in the name
// is only a hint for a person. Only its owner may open it (mode 0600) until create_beside gives
// it its final access, before any byte is written. A tool writes it through descriptor(), never
// through its name, which anyone who may write the folder could swap for a link.
//
// Beside it lies its lock file, the same name with ".lock" added, locked for as long as the
// object lives, so that no clean-up of another run takes the file meanwhile, whatever process
// namespace, sandbox or machine that run is in. The lock is on a file of its own so that tools
// may read and write the working file on a share where a lock refuses every other descriptor
// (CIFS): the working file itself is never locked while it is in use (a clean-up locks it for the
// moment it removes it). However the process ends, the system lets go of the lock, and the next
// clean-up of the folder (remove_unheld_working_files) removes both. Both are listed as working
// paths (working_paths.h), so that a forced end of the program removes them too; dropped, the
// object removes them at once. On a file system that keeps no locks, the file is made without one.
//
// One thread at a time, except that read_at and write_at of ranges that do not overlap may run
// on several threads at once.
class WorkingFile {
public:
    // In the held `folder`. Fails with the system's text (a folder that is not writable).
    static Result<WorkingFile> create(const Folder& folder, const WorkingName& name);

    // "<name>.tovrin-<pid>-<n>.tmp" beside `path` (beside the file a link at `path` leads to, so
    // on the same disk, as place() finds it for writing), for a file that is to take `path`'s
    // place once complete (move_to, move_into_place). A name near the system's limit leaves no
    // room for the suffix: such a file's working file takes the short base "meldo". Before
    // anything is written it takes the access the finished file is to have: that of the file
    // there, as its own descriptor tells it, or a new file's, as write_file_atomic says.
    static Result<WorkingFile> create_beside(const std::filesystem::path& path);
    // The same for the name `target` in a held folder, no link followed there.
    static Result<WorkingFile> create_beside(const Placed& target);

    WorkingFile(WorkingFile&& other) noexcept;
    WorkingFile& operator=(WorkingFile&& other) noexcept;
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;
    ~WorkingFile();

    std::filesystem::path path() const { return m_path.path(); }
    // The name the finished file is to take, in the working file's own folder (create_beside).
    const Placed& target() const { return m_target; }
    // The open file, for a tool to write or read (platform::SpawnOptions::passed_file); it
    // stays this object's.
    int descriptor() const { return m_fd; }

    // Adds the bytes at the end.
    Result<void> append(std::string_view bytes);
    Result<void> write_at(std::uint64_t offset, std::string_view bytes);
    // Fills `into` from `offset`; fails when the file ends before.
    Result<void> read_at(std::uint64_t offset, std::span<char> into) const;
    // Waits until the bytes are on the disk.
    Result<void> sync();
    // How many bytes the file holds now, whoever wrote them.
    Result<std::uint64_t> size() const;

    // Renames the finished file over its target (create_beside), in the folder both are in.
    // With RemovedFirst an existing file there is removed just before, so that for a moment
    // there is none: that spares the wait for the new file's bytes to reach the disk, which some
    // file systems (ext4) start when a rename replaces a file, for a working file that is read
    // back at once. With Kept an existing file stays and the answer is false. Only this very file
    // is moved: when its name no longer leads to it, or once it is moved the target's name leads
    // to something that is not a file of this user's (someone who may write the folder swapped
    // it), it fails with "рабочий файл <path> подменён другим файлом". A file of this user's there
    // is another run's of the same output, renamed in place just after: no swap. Afterwards,
    // moved or not, this object holds nothing: on failure the file is gone.
    enum class OldFile { ReplacedAtOnce, RemovedFirst, Kept };
    Result<bool> move_to_target(OldFile old_file = OldFile::ReplacedAtOnce);

private:
    WorkingFile(int fd, WorkingPath path, int lock, WorkingPath lock_path);
    void discard();

    int m_fd = -1; // open for reading and writing
    WorkingPath m_path; // its name in its held folder
    int m_lock = -1; // the lock file, open and locked
    WorkingPath m_lock_path;
    Placed m_target;
};

// Removes from the held `folder` the working files named as one of `names` says, with their lock
// files, that no living process holds: those left by runs that were killed. Those in use, by
// this process or another, stay, and so do those of another user (whom root's clean-up would
// reach in a shared folder) and every other name. Answers how many went.
std::uint64_t remove_unheld_working_files(
    const Folder& folder, std::span<const WorkingName> names = { &kBesideOutput, 1 });

// The same, in the folder where a write of `path` (write_output_file) makes its working file,
// before a write or after a writer that ended before it finished (a helper process that was
// killed). The file at `path`, or the one a link there leads to, is never taken, even when it
// bears a working file's name.
std::uint64_t remove_unheld_working_files_beside(const std::filesystem::path& path);
std::uint64_t remove_unheld_working_files_beside(const Placed& target);

// Removes the regular file `name` of this user's in `folder` unless a living process holds its
// lock; true when it went. A link, a folder or anything else stays, and so does everything on a
// file system that keeps no locks.
bool remove_unheld_file(const Folder& folder, std::string_view name);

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

// Renames the finished working file (made by create_beside) over its target, so that the output
// never holds a part. A target that check_output_writable would refuse, looked at through the
// held folder, stays as it is. Afterwards, moved or not, `file` holds nothing. The unheld working
// files beside it are the writer's to remove before it starts
// (remove_unheld_working_files_beside), so that once the file is in place nothing is left to do.
Result<void> move_into_place(WorkingFile& file);

} // namespace meldo::platform
