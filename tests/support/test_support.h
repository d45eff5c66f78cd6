#pragma once
// Small helpers shared by the tests: a temporary folder removed afterwards, an environment
// variable or the Russian locale set for one scope, whole-file reads and writes, and a wait for
// a state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

// Mounting a disk and running the program as another user or in a namespace of its own need
// root: a test that does either begins with this line, which skips it for anyone else, saying
// why (test.sh runs the tests as root when it can).
#define SKIP_UNLESS_ROOT(why)                                                                      \
    if (::geteuid() != 0)                                                                          \
    GTEST_SKIP() << "needs root " why

namespace meldo::test {

namespace fs = std::filesystem;

// How long a test waits for a state, an answer or a program it started before it calls it hung:
// far above what the work takes on a heavily loaded machine, so that a wait catches a hang and
// never mere slowness. ctest's limit for a whole test lies above it (scripts/test.sh).
constexpr std::chrono::seconds kHangLimit { 300 };

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& child) const { return m_path / child; }

private:
    fs::path m_path;
};

// Sets (or, with nullopt, unsets) a variable and restores the old value when it goes away.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Sets the whole C locale to ru_RU.UTF-8 (decimal comma) for one scope, as the window's toolkit
// does at start, and puts the old one back at the end. scripts/deps.sh makes the locale on the
// machine; where it is missing, the test fails.
class RussianLocale {
public:
    static constexpr const char* kName = "ru_RU.UTF-8";
    RussianLocale();
    ~RussianLocale();
    RussianLocale(const RussianLocale&) = delete;
    RussianLocale& operator=(const RussianLocale&) = delete;
    bool active() const { return m_active; }

private:
    std::string m_old;
    bool m_active = false;
};

// A disk of its own: a tmpfs of `bytes` mounted on a new folder (root only: see
// SKIP_UNLESS_ROOT) and unmounted at the end, for what a full disk or another file system does
// to a writer.
class SmallDisk {
public:
    // `inodes`, when not 0, is how many files and folders the disk holds, its root included.
    explicit SmallDisk(std::uint64_t bytes = 1024 * 1024, std::uint64_t inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fails the test when the disk could not be mounted.
    const fs::path& path() const;
    fs::path operator/(const fs::path& child) const { return path() / child; }

    // Fills the disk with the file "filler" until at most `room` bytes are free.
    void fill(std::uint64_t room = 0) const;
    std::uint64_t free_bytes() const;
    // Makes empty files in the folder "inodes" until `left` more files or folders fit.
    void fill_inodes(std::uint64_t left = 0) const;
    std::uint64_t free_inodes() const;

private:
    TempDir m_dir;
    fs::path m_mount;
    bool m_mounted = false;
};

std::string read_file(const fs::path& path);
// The names in a folder, sorted; none when it is not there.
std::vector<std::string> names_in(const fs::path& folder);
void write_file(const fs::path& path, std::string_view bytes);

// Asks `ready` every 10 ms until it holds or `limit` has passed; whether it held.
template <class Ready> bool wait_until(Ready ready, std::chrono::milliseconds limit = kHangLimit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Starts `program` with `args`, its standard output into the file `out`, and `env`
// ("NAME=value") added to the test's environment; answers its process id without waiting.
pid_t start_program(const fs::path& program, const std::vector<std::string>& args,
    const fs::path& out, std::vector<std::string> env = {});

// Waits for a started program: its exit code, or 128 plus the signal that ended it.
int wait_for_exit(pid_t pid);

// What a started program would do with the signal if it came now, as the system shows it.
struct SignalHandling {
    bool held = false; // blocked: it waits
    bool caught = false; // a handler of the program's takes it
    bool ended = false; // the program has ended by itself and not been waited for yet
};
SignalHandling signal_handling(pid_t pid, int signal);

inline fs::path stand_in_path() { return MELDO_STAND_IN; }
inline fs::path source_dir() { return MELDO_TEST_SOURCE_DIR; }
inline fs::path program_path() { return MELDO_PROGRAM; }
// The library that the program's executable loads from beside itself.
inline fs::path program_library_path() { return MELDO_PROGRAM_LIBRARY; }

// Copies the program (its executable and the library beside it) into `folder`; answers the
// executable's path there.
fs::path copy_program(const fs::path& folder);

} // namespace meldo::test
