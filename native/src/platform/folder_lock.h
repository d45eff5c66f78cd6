#pragma once
// A folder marked as the program's own and in use by a living process: a mark file inside it,
// made together with the folder, whose advisory lock is held for as long as the object lives and
// let go by the system when the process ends, however it ends. A folder without the mark was
// not made by the program and is never taken; a marked folder whose lock can be taken belongs
// to no living process.
//
// Every folder is reached by its name in a folder held open (folder.h), and everything in it is
// made, locked and removed through the descriptor of the folder itself: whoever renames the
// folder or puts a link in its place meanwhile changes nothing of what is removed. A removal
// takes only what is this user's (remove_own_tree).

#include "core/result.h"
#include "platform/folder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meldo::platform {

// The mark's file name inside a folder.
inline constexpr std::string_view kFolderMarkName = ".tovrin-meldo.lock";

class FolderLock {
public:
    FolderLock() = default; // holds nothing

    // Makes the folder `name` in `parent`, owner-only, and marks it, for a run's own folder under
    // a name that other runs may take too. On a file system that keeps no locks the mark goes
    // without one, and no clean-up takes the folder. Nothing when the name is taken: something of
    // that name is there already, or another run's clean-up took the new folder before its mark
    // was locked; the caller then tries the next name. When the folder or its mark cannot be made
    // for any other reason (a full disk, a failing lock), the folder is removed again and the
    // answer is the system's text.
    static Result<std::optional<FolderLock>> create(const Folder& parent, std::string_view name);
    // The same for the folder `folder` names (see place()); nothing also when its parent is not
    // there.
    static Result<std::optional<FolderLock>> create(const std::filesystem::path& folder);

    // The lock of a marked folder of this user's, or nothing when the folder carries no mark or
    // another holder has it, or when the mark was replaced while it was being locked (the folder
    // is then another run's, made anew). Never through a link. `why`, when given, tells which:
    // NoMark also for a name that is no folder of this user's; NoLocks on a file system that
    // keeps none, where no one can tell whether a living process uses the folder.
    enum class Unlocked { NoMark, Held, NoLocks };
    static std::optional<FolderLock> try_lock(
        const Folder& parent, std::string_view name, Unlocked* why = nullptr);
    static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // The locked folder, held open.
    const Folder& folder() const { return m_folder; }

    // False once the mark has been removed (with its folder, by whoever took the lock before us).
    bool still_in_place() const;

    // Removes the locked folder with everything of this user's in it, the mark last and then the
    // folder, so that a process killed half-way leaves a marked folder for a later clean-up to
    // finish (or, after the mark, an empty one). The folder itself goes only while its name in
    // the folder that held it still leads to it. Failures are ignored; the lock is let go of.
    void remove_folder() &&;
    // The same; `path` is not looked up again.
    void remove_folder(const std::filesystem::path& path) &&;

    // Removes a marked folder of this user's that no living process holds, as remove_folder()
    // does; true when it went. Anything else, a folder without the mark above all, stays.
    static bool remove_unheld(const Folder& parent, std::string_view name);
    static bool remove_unheld(const std::filesystem::path& folder);

    // remove_unheld(), or else the removal of the folder when it is empty: what a run left whose
    // mark could not be made, or a clean-up killed after the mark went. For folders whose name
    // says they are the program's; true when it went.
    static bool remove_left_behind(const Folder& parent, std::string_view name);
    static bool remove_left_behind(const std::filesystem::path& folder);

private:
    FolderLock(Folder parent, std::string name, Folder folder, int fd);

    Folder m_parent; // the folder that holds the locked one
    std::string m_name; // its name there
    Folder m_folder;
    int m_fd = -1; // the mark, open and locked
};

} // namespace meldo::platform
