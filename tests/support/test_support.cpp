#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace meldo::test {

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "meldo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

SmallDisk::SmallDisk(std::uint64_t bytes, std::uint64_t inodes)
    : m_mount(m_dir / "disk")
{
    fs::create_directory(m_mount);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (inodes > 0)
        options += ",nr_inodes=" + std::to_string(inodes);
    m_mounted = ::mount("tmpfs", m_mount.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!m_mounted)
        ADD_FAILURE() << "cannot mount a tmpfs on " << m_mount << ": " << std::strerror(errno);
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(m_mount.c_str(), MNT_DETACH);
}

const fs::path& SmallDisk::path() const
{
    EXPECT_TRUE(m_mounted);
    return m_mount;
}

std::uint64_t SmallDisk::free_bytes() const
{
    struct statvfs info { };
    if (::statvfs(m_mount.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t SmallDisk::free_inodes() const
{
    struct statvfs info { };
    if (::statvfs(m_mount.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.f_favail);
}

void SmallDisk::fill_inodes(std::uint64_t left) const
{
    fs::create_directories(path() / "inodes");
    for (int n = 0; free_inodes() > left; ++n)
        write_file(path() / "inodes" / std::to_string(n), "");
}

void SmallDisk::fill(std::uint64_t room) const
{
    std::ofstream filler(path() / "filler", std::ios::binary | std::ios::app);
    const std::string block(4096, '\0');
    while (free_bytes() > room && filler.write(block.data(), block.size()).flush()) { }
}

RussianLocale::RussianLocale()
    : m_old(std::setlocale(LC_ALL, nullptr))
    , m_active(std::setlocale(LC_ALL, kName) != nullptr)
{
    if (!m_active)
        ADD_FAILURE() << "the locale " << kName << " is missing: scripts/deps.sh makes it";
}

RussianLocale::~RussianLocale() { std::setlocale(LC_ALL, m_old.c_str()); }

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const fs::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

pid_t start_program(const fs::path& program, const std::vector<std::string>& args,
    const fs::path& out, std::vector<std::string> env)
{
    std::vector<std::string> all = { program.string() };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return pid;
}

fs::path copy_program(const fs::path& folder)
{
    fs::copy_file(program_library_path(), folder / program_library_path().filename());
    fs::copy_file(program_path(), folder / program_path().filename());
    return folder / program_path().filename();
}

SignalHandling signal_handling(pid_t pid, int signal)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    const std::uint64_t bit = std::uint64_t { 1 } << (signal - 1);
    SignalHandling handling;
    // "SigBlk:\t0000000000004003"
    auto has_bit = [&](const std::string& line) {
        return (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & bit) != 0;
    };
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:\tZ"))
            handling.ended = true;
        else if (line.starts_with("SigBlk:"))
            handling.held = has_bit(line);
        else if (line.starts_with("SigCgt:"))
            handling.caught = has_bit(line);
    }
    return handling;
}

int wait_for_exit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace meldo::test
