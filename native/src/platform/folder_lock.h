#pragma once
// A folder marked as in use by a living process: an advisory lock on the folder itself, held
// for as long as the object lives and let go by the system when the process ends, however it
// ends. A folder whose lock can be taken belongs to no living process.

#include <filesystem>
#include <optional>

namespace meldo::platform {

class FolderLock {
public:
    // The lock, or nothing when another holder has it or the folder cannot be opened.
    static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // False once the locked folder has been removed (by whoever took the lock before us).
    bool still_in_place() const;

private:
    explicit FolderLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

} // namespace meldo::platform
