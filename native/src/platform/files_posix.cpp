#include "platform/files.h"

#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

Error last_error() { return Error{os_cause(errno)}; }

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Result<void> read_file_into(const std::filesystem::path& path, std::string& buffer)
{
    buffer.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    // Reads on past the size seen at the start, since the file may grow meanwhile.
    struct stat info;
    std::size_t chunk = ::fstat(fd, &info) == 0 && info.st_size > 0
        ? static_cast<std::size_t>(info.st_size) + 1
        : 65536;
    for (;;) {
        std::size_t had = buffer.size();
        buffer.resize(had + chunk);
        ssize_t n = ::read(fd, buffer.data() + had, chunk);
        if (n < 0 && errno == EINTR) {
            buffer.resize(had);
            continue;
        }
        if (n < 0) {
            Error error = last_error();
            buffer.resize(had);
            ::close(fd);
            return error;
        }
        buffer.resize(had + static_cast<std::size_t>(n));
        if (n == 0)
            break;
        chunk = 65536;
    }
    ::close(fd);
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path)
{
    std::string data;
    if (auto read = read_file_into(path, data); !read)
        return std::move(read).take_error();
    return data;
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    if (!write_all(fd, bytes)) {
        Error error = last_error();
        ::close(fd);
        return error;
    }
    if (::close(fd) != 0)
        return last_error();
    return {};
}

namespace {

enum class Replace { Yes, No };

// A name beside `path` that no other write of this program uses at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
    auto temp = path;
    temp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    return temp;
}

// rename() that fails with EEXIST instead of replacing. Some file systems (network ones) refuse
// the flag; a hard link then does the same, and where links are refused too, a look first.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// Writes and flushes a temporary file beside `path`, then moves it into place. With Replace::No
// an existing file of that name stays and the answer is false.
Result<bool> write_through_temporary(const std::filesystem::path& path, std::string_view bytes,
                                     Replace replace)
{
    auto temp = temporary_beside(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written) {
        int moved = replace == Replace::Yes ? ::rename(temp.c_str(), path.c_str())
                                            : move_without_replacing(temp, path);
        if (moved == 0)
            return true;
        saved = errno;
    }
    ::unlink(temp.c_str());
    if (written && saved == EEXIST && replace == Replace::No)
        return false;
    return Error{os_cause(saved)};
}

} // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    auto written = write_through_temporary(path, bytes, Replace::Yes);
    if (!written)
        return std::move(written).take_error();
    return {};
}

Result<bool> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    return write_through_temporary(path, bytes, Replace::No);
}

Result<void> write_file_replacing(const std::filesystem::path& path,
                                  std::span<const std::string_view> pieces)
{
    auto temp = temporary_beside(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    bool written = true;
    for (std::string_view piece : pieces) {
        if (!write_all(fd, piece)) {
            written = false;
            break;
        }
    }
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && ::rename(temp.c_str(), path.c_str()) == 0)
        return {};
    if (written)
        saved = errno;
    ::unlink(temp.c_str());
    return Error{os_cause(saved)};
}

} // namespace meldo::platform
