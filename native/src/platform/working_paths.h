#pragma once
// The files and folders this process is writing and will itself remove or move into place. The
// process may be ended before it gets there (the deadline after the window's close, Ctrl+C in a
// command-line mode): remove_working_paths() then removes them on the way out, so nothing of a
// run that was cut short stays in the temporary folder or beside the user's files.
//
//     platform::WorkingPath partial(output_folder, "x.tovrin-12-0.tmp"); // listed first,
//     ...                                                                 // then created
//
// Each is a name in a folder the process holds open, and is removed through that folder, as
// remove_own_tree removes: whatever the folder's path leads to by then, nothing else is touched.
//
// Threads: any. A path is listed before its file is made, so that once the last sweep has begun
// no new one appears: listing then waits for the process's end.

#include "platform/folder.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace meldo::platform {

class WorkingPath {
public:
    WorkingPath() = default; // lists nothing
    WorkingPath(Folder folder, std::string name);
    WorkingPath(WorkingPath&& other) noexcept;
    WorkingPath& operator=(WorkingPath&& other) noexcept;
    ~WorkingPath(); // no longer listed; removes nothing

    const Folder& folder() const { return m_folder; }
    const std::string& name() const { return m_name; }
    std::filesystem::path path() const { return m_folder / m_name; }

private:
    void unlist();

    Folder m_folder;
    std::string m_name;
    std::uint64_t m_id = 0; // 0: listed nowhere
};

// Removes every listed path (a folder with everything in it), and from then on lists nothing:
// for the last moment before the process ends.
void remove_working_paths();

} // namespace meldo::platform
