#pragma once
// The files and folders this process is writing and will itself remove or move into place. The
// process may be ended before it gets there (the deadline after the window's close, Ctrl+C in a
// command-line mode): remove_working_paths() then removes them on the way out, so nothing of a
// run that was cut short stays in the temporary folder or beside the user's files.
//
//     platform::WorkingPath partial(output_folder / "x.tovrin-12-0.tmp"); // listed first,
//     ...                                                                  // then created
//
// Threads: any. A path is listed before its file is made, so that once the last sweep has begun
// no new one appears: listing then waits for the process's end.

#include <filesystem>

namespace meldo::platform {

class WorkingPath {
public:
    WorkingPath() = default; // lists nothing
    explicit WorkingPath(std::filesystem::path path);
    WorkingPath(WorkingPath&& other) noexcept;
    WorkingPath& operator=(WorkingPath&& other) noexcept;
    ~WorkingPath(); // no longer listed; removes nothing

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Removes every listed path (a folder with everything in it), and from then on lists nothing:
// for the last moment before the process ends.
void remove_working_paths();

} // namespace meldo::platform
