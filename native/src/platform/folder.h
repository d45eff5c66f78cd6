#pragma once
// Folders held open, and the one way the program reaches a file by its path. Whoever may rename
// something on a path (another user in a shared folder, the owner of a folder the path passes)
// can make the same path lead elsewhere from one moment to the next; so a file is made, read,
// replaced and removed only by its name in a folder the program holds open, and what the program
// learns about a file (owner, mode, kind) comes from the very descriptor it then uses.
//
//     Placed out = TRY(place(path, Purpose::Write));   // the folder held, the last name in it
//     int fd = ::openat(out.folder.fd(), out.name.c_str(), O_RDONLY | O_NOFOLLOW ...);
//
// A path is walked one name at a time from a held folder. A link met on the way, at any name,
// is followed only where the system's rule for folders that everyone may write and that are
// sticky (/tmp) allows it, whatever fs.protected_symlinks says: a link of this user's, or of the
// folder's owner's. A link at the name of a file the program writes is followed only when it is
// this user's or root's: an administrator editing a user's files is never led by that user's
// link to replace a file of the system's.
//
// Threads: any. A Folder is a value; its copies share one descriptor, closed with the last.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::platform {

// What a walk is for: a refused link's message says what was not done through it.
enum class Purpose { Read, Write };

class Folder {
public:
    Folder() = default; // holds nothing

    // The folder `path` names, walked to as place() walks (a link at its last name too). Fails
    // with the system's text, or with a cause that names a refused link.
    static Result<Folder> open(const std::filesystem::path& path, Purpose purpose = Purpose::Read);

    // Takes over `fd`, a folder opened O_PATH or for reading, reached as `path`.
    static Folder adopt(int fd, std::filesystem::path path);

    bool is_open() const { return static_cast<bool>(m_fd); }
    int fd() const { return m_fd ? *m_fd : -1; }
    // The path it was reached by, for messages and for telling people where a file is; never
    // looked up again.
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    // The folder `name` inside this one, never through a link. Fails with the system's text
    // ("No such file or directory (os error 2)", "Not a directory (os error 20)").
    Result<Folder> child(std::string_view name) const;

    // Whether `name` in this folder is the open file `fd` itself, not a link to it or another
    // file.
    bool names(std::string_view name, int fd) const;

    // Waits until the folder's entries (names made, renamed, removed) are on the disk.
    Result<void> sync() const;

private:
    std::shared_ptr<const int> m_fd;
    std::filesystem::path m_path;
};

// A name in a held folder: where a file is, or is to be made.
struct Placed {
    Folder folder;
    std::string name; // one name, never "." or ".." or empty
    std::filesystem::path path() const { return folder / name; }
};

// The held folder and the last name of what `path` names, every link on the way followed as the
// rules above allow; the last name too, when it is a link, so that the file the link leads to is
// the one placed, and the link stays. The file need not exist, but its folder must: a link into a
// folder that is not there fails with "ссылка ведёт в папку, которой нет: <folder>". A refused
// link fails with "ссылку <link> в общей папке оставил другой пользователь, по ней файл не
// записывается" (or "не читается" for Purpose::Read), or, for another user's link at a written
// file's name outside such a folder, "ссылку <link> оставил другой пользователь, по ней файл не
// записывается". A path that ends in a folder ("a/.", "/") fails with "Is a directory (os error
// 21)". `error_number`, when given, takes the system's error number of a failure that has one.
Result<Placed> place(
    const std::filesystem::path& path, Purpose purpose, int* error_number = nullptr);

// The folder `path` names, made with its missing parents, each through the folder above it, and
// held open. Fails with the system's text or a refused link's cause.
Result<Folder> make_folders(const std::filesystem::path& path);

// The folder `name` inside `parent`, this user's own: with IfMissing::Make made (0700) when
// missing. One that others may enter or write is narrowed to 0700 through its descriptor. A link
// of that name, anything that is not a folder, or another user's folder is never used: the cause
// names it ("папка <path> принадлежит другому пользователю", "<path> — ссылка, а не папка",
// "<path> — не папка"), else the system's text ("No such file or directory (os error 2)").
enum class IfMissing { Make, Fail };
Result<Folder> open_own_folder(
    const Folder& parent, std::string_view name, IfMissing if_missing = IfMissing::Make);

// This user's own folder inside a temporary folder that several users may share
// (`shared`/user-<uid>, see open_own_folder), where every working file and folder of the user's
// runs lives. `shared` is made with its parents when missing; with SharedTemp::OpenToAll it is
// made sticky and writable for all (1777), or made so when it is this user's, so that every user
// of the machine can keep a folder of their own in it and none can touch another's.
enum class SharedTemp { AsItIs, OpenToAll };
Result<Folder> open_user_temp(const std::filesystem::path& shared, SharedTemp shared_temp);

// "user-<uid>": this user's folder's name inside a shared temporary folder.
std::string user_temp_name();

// Removes `name` in `folder` through descriptors, never following a link: a file or link of
// this user's, or a folder of this user's with everything of this user's in it, folder by
// folder (unlinkat on descriptors opened O_NOFOLLOW). An entry of another user's stays, and so
// does every folder on its way. True when `name` is gone.
bool remove_own_tree(const Folder& folder, std::string_view name);

// Removes the folder `name` in `folder` when it is empty (rmdir), whoever's it is; true when it
// went.
bool remove_if_empty(const Folder& folder, std::string_view name);

// The same as remove_own_tree for everything inside `folder`, which stays. True when it is empty
// afterwards.
bool remove_own_contents(const Folder& folder);

// The names in the held `folder` ("." and ".." left out), in the file system's order; none when
// it cannot be listed.
std::vector<std::string> names_in(const Folder& folder);

// The owner of the open file or folder `fd`, whatever its name leads to; -1 when unknown.
std::int64_t owner_of(int fd);

// What stands at a name in a held folder, as the entry itself tells (a link is not followed).
enum class EntryKind { Missing, File, Folder, Other };
struct Entry {
    EntryKind kind = EntryKind::Missing;
    bool own = false; // this user's
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the epoch
};
Entry entry_in(const Folder& folder, std::string_view name);

} // namespace meldo::platform
