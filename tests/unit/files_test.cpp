// Whole-file reads and writes under unlucky conditions: files that are not files, files far too
// big, working files left by killed writers beside those in use, links in the target's place (to
// another disk too), files made read-only, a full disk.

#include "history/history.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "settings/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace meldo;
using namespace meldo::test;

namespace {

// A process id that no process has any longer.
pid_t gone_process_id()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

} // namespace

namespace {

// The folder held open, as the program holds the folders it writes in.
platform::Folder held(const fs::path& folder) { return platform::Folder::open(folder).value(); }

} // namespace

TEST(ReadFile, refuses_at_once_what_is_not_a_regular_file_or_is_too_big)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero.json");
    write_file(dir / "big.json", std::string(2000, ' '));
    write_file(dir / "fine.json", "{}");
    for (const char* name : { "fifo.json", "zero.json", "big.json" })
        EXPECT_FALSE(platform::read_file(dir / name, 1000)) << name;
    EXPECT_FALSE(platform::read_file(dir.path()));
    EXPECT_EQ(platform::read_file(dir / "fine.json", 1000).value(), "{}");
}

TEST(ReadFile, a_settings_file_that_is_a_fifo_or_endless_gives_the_defaults)
{
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    fs::create_directories(settings_path().parent_path());
    ASSERT_EQ(mkfifo(settings_path().c_str(), 0644), 0);
    EXPECT_EQ(load_settings(), settings_default());
    fs::remove(settings_path());
    fs::create_symlink("/dev/zero", settings_path());
    EXPECT_EQ(load_settings(), settings_default());
}

TEST(ReadFile, an_archive_with_a_fifo_and_an_endless_entry_still_lists)
{
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    fs::create_directories(history_dir());
    ASSERT_EQ(mkfifo((history_dir() / "fifo.json").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", history_dir() / "zero.json");
    EXPECT_TRUE(list_entries().empty());
    EXPECT_TRUE(search_entries("слово", 200).empty());
}

TEST(WorkingFiles, a_clean_up_takes_the_unheld_ones_and_nothing_else)
{
    TempDir dir;
    // Files in use, by this process: made under names of the program's own shape, and held.
    auto script = platform::WorkingFile::create(held(dir.path()), { "cut", ".txt" });
    auto partial = platform::WorkingFile::create_beside(dir / "talk.mp3");
    ASSERT_TRUE(script && partial);
    EXPECT_TRUE(std::regex_match(script->path().filename().string(),
        std::regex("cut\\.tovrin-" + std::to_string(getpid()) + "-[0-9]+\\.txt")));
    EXPECT_TRUE(std::regex_match(partial->path().filename().string(),
        std::regex("talk\\.mp3\\.tovrin-[0-9]+-[0-9]+\\.tmp")));
    // What killed runs left, whoever's process id the name carries, this process's included: a
    // working file with its lock file, either alone, or one an earlier version locked itself.
    const std::string gone = std::to_string(gone_process_id());
    const std::string own = std::to_string(getpid());
    const std::string unheld[] = { "settings.json.tovrin-" + gone + "-0.tmp",
        "settings.json.tovrin-" + gone + "-0.tmp.lock", "17.json.tovrin-" + own + "-12.tmp.lock",
        "18.json.tovrin-" + gone + "-3.tmp" };
    for (const auto& name : unheld)
        write_file(dir / name, "{");
    // A person's own files, and what is not a file, whatever the name. Beside outputs only the
    // working files beside outputs are taken, not those of the temporary folder.
    const std::string kept[] = { "notes.txt", "a.tmp", "x.12-y.tmp", "backup." + gone + "-1.tmp",
        "report.tovrin-x-1.tmp", "settings.json." + own + "-3.tmp", "x.tovrin-1-2",
        "x.tovrin-1-2.TMP", "x.tovrin-1-2.tmp.bak", "x.tovrin-01-2.tmp", ".tovrin-1-2.tmp",
        "x.tovrin-1-2.lock", "notes.tovrin-2024-5.txt", "photo.tovrin-12-3.jpg",
        "subs.tovrin-1-2.srt", "say.tovrin-" + gone + "-7.txt" };
    for (const auto& name : kept)
        write_file(dir / name, "x");
    ASSERT_EQ(mkfifo((dir / "fifo.tovrin-1-2.tmp").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.tovrin-1-2.tmp");
    fs::create_symlink(dir / "notes.txt", dir / "link.tovrin-1-2.tmp");

    ASSERT_TRUE(platform::write_file_atomic(dir / "settings.json", "{}"));

    for (const auto& name : unheld)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    for (const char* name :
        { "fifo.tovrin-1-2.tmp", "folder.tovrin-1-2.tmp", "link.tovrin-1-2.tmp" })
        EXPECT_TRUE(fs::symlink_status(dir / name).type() != fs::file_type::not_found) << name;
    EXPECT_TRUE(fs::exists(script->path()));
    EXPECT_TRUE(fs::exists(partial->path()));

    // The temporary folder's clean-up takes its own names, and those alone.
    const platform::WorkingName temp_names[]
        = { { "subs", ".srt" }, { "say", ".txt" }, { "cut", ".txt" } };
    EXPECT_EQ(platform::remove_unheld_working_files(held(dir.path()), temp_names), 2u);
    EXPECT_FALSE(fs::exists(dir / "subs.tovrin-1-2.srt"));
    EXPECT_FALSE(fs::exists(dir / ("say.tovrin-" + gone + "-7.txt")));
    EXPECT_TRUE(fs::exists(dir / "notes.tovrin-2024-5.txt"));
    EXPECT_TRUE(fs::exists(script->path()));

    // Once let go of, they are removed, with their lock files.
    const fs::path script_path = script->path();
    EXPECT_TRUE(fs::exists(script_path.string() + ".lock"));
    script = Error {};
    EXPECT_FALSE(fs::exists(script_path));
    EXPECT_FALSE(fs::exists(script_path.string() + ".lock"));
}

TEST(WorkingFiles, a_name_another_process_namespace_took_is_passed_over)
{
    TempDir dir;
    auto first = platform::WorkingFile::create(held(dir.path()), { "say", ".txt" });
    ASSERT_TRUE(first);
    // A process of the same id in another namespace made the next name already.
    std::smatch parts;
    const std::string name = first->path().filename().string();
    ASSERT_TRUE(std::regex_match(name, parts, std::regex("say\\.tovrin-([0-9]+)-([0-9]+)\\.txt")));
    const fs::path taken = dir
        / ("say.tovrin-" + parts[1].str() + "-" + std::to_string(std::stoul(parts[2]) + 1)
            + ".txt");
    write_file(taken, "чужое");

    auto second = platform::WorkingFile::create(held(dir.path()), { "say", ".txt" });
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(second->path(), taken);
    ASSERT_TRUE(second->append("своё"));
    EXPECT_EQ(read_file(taken), "чужое");
    EXPECT_EQ(read_file(second->path()), "своё");
}

TEST(WriteOutputFile, replaces_the_file_behind_a_link_and_keeps_the_link)
{
    TempDir dir;
    write_file(dir / "real.txt", "old");
    fs::create_symlink("real.txt", dir / "link.txt");
    ASSERT_TRUE(platform::write_output_file(dir / "link.txt", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file(dir / "real.txt"), "new");
}

TEST(WriteOutputFile, what_is_not_a_regular_file_is_refused_at_once_and_stays)
{
    // Nothing reads the FIFO: opening it to write would wait for ever.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
    fs::create_symlink("/dev/full", dir / "device.txt");
    fs::create_directory(dir / "folder.txt");
    struct Case {
        const char* name;
        fs::file_type type;
        std::string cause;
    };
    const Case cases[] = {
        { "fifo.txt", fs::file_type::fifo, "это именованный канал, а не обычный файл" },
        { "device.txt", fs::file_type::symlink, "это устройство, а не обычный файл" },
        { "folder.txt", fs::file_type::directory, "Is a directory (os error 21)" },
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        for (auto written : { platform::check_output_writable(path),
                 platform::write_output_file(path, "x"), platform::write_file_atomic(path, "x") }) {
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().message, c.cause) << c.name;
        }
        EXPECT_EQ(fs::symlink_status(path).type(), c.type) << c.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(WriteOutputFile, a_file_without_write_bits_is_kept_even_for_root)
{
    TempDir dir;
    const fs::path kept = dir / "kept.txt";
    write_file(kept, "the owner's");
    fs::permissions(kept, fs::perms(0444));
    fs::create_symlink("kept.txt", dir / "link.txt");
    for (const char* name : { "kept.txt", "link.txt" }) {
        auto written = platform::write_output_file(dir / name, "new");
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().message, "Permission denied (os error 13)");
    }
    EXPECT_EQ(read_file(kept), "the owner's");
    // A write bit for anyone is enough where the system allows the rest.
    fs::permissions(kept, fs::perms(0644));
    EXPECT_TRUE(platform::write_output_file(kept, "new"));
}

TEST(WriteOutputFile, a_full_disk_keeps_the_old_file_and_leaves_nothing_beside_it)
{
    SKIP_UNLESS_ROOT("to mount a disk of its own");
    SmallDisk disk;
    const fs::path path = disk / "out.txt";
    write_file(path, "older");
    disk.fill();
    const std::string bytes(64 * 1024, 'x');
    for (auto written :
        { platform::write_output_file(path, bytes), platform::write_file_atomic(path, bytes) }) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "No space left on device (os error 28)");
    }
    EXPECT_EQ(read_file(path), "older");
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 2);
}

TEST(WriteOutputFile, a_link_to_another_disk_is_written_beside_its_target)
{
    SKIP_UNLESS_ROOT("to mount a disk of its own");
    TempDir dir;
    SmallDisk other;
    write_file(other / "real.wav", "old");
    fs::create_symlink(other / "real.wav", dir / "link.wav");
    ASSERT_TRUE(platform::write_output_file(dir / "link.wav", "new"));
    EXPECT_EQ(read_file(other / "real.wav"), "new");

    // A file another program writes goes beside the target too, so it can be renamed over it.
    auto partial = platform::WorkingFile::create_beside(dir / "link.wav");
    ASSERT_TRUE(partial) << partial.error().message;
    EXPECT_EQ(partial->path().parent_path(), other.path());
    write_file(partial->path(), "newer");
    ASSERT_TRUE(platform::move_into_place(*partial));
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(read_file(other / "real.wav"), "newer");
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path()), fs::directory_iterator()), 1);
}

namespace {

// An access list as the system stores it in "system.posix_acl_access": a version, then one
// entry of tag, permissions and id per line of `setfacl`.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xFFFFFFFF;
};
std::string acl_bytes(std::initializer_list<AclEntry> entries)
{
    std::string bytes = { 2, 0, 0, 0 };
    for (const AclEntry& entry : entries) {
        for (std::uint32_t value :
            { std::uint32_t(entry.tag) | std::uint32_t(entry.permissions) << 16, entry.id })
            for (int shift = 0; shift < 32; shift += 8)
                bytes += static_cast<char>(value >> shift & 0xFF);
    }
    return bytes;
}
constexpr std::uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOthers = 0x20;

std::string attribute(const fs::path& path, const char* name)
{
    char value[512];
    ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

mode_t mode_of(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

} // namespace

TEST(WorkingFiles, a_working_file_is_its_owners_alone_until_it_takes_the_access_it_is_to_have)
{
    TempDir dir;
    auto script = platform::WorkingFile::create(held(dir.path()), { "cut", ".txt" });
    ASSERT_TRUE(script);
    EXPECT_EQ(mode_of(script->path()), 0600u);

    // A new output gets what a file made with 0666 gets: 0666 less the umask, or what the
    // folder's default access list gives; a replaced one keeps its mode and access list.
    const std::string denied_to_one = acl_bytes(
        { { kOwner, 6 }, { kUser, 0, 4321 }, { kGroup, 4 }, { kMask, 4 }, { kOthers, 4 } });
    fs::create_directory(dir / "shared");
    const std::string open_to_the_group
        = acl_bytes({ { kOwner, 7 }, { kGroup, 7 }, { kMask, 7 }, { kOthers, 5 } });
    ASSERT_EQ(::setxattr((dir / "shared").c_str(), "system.posix_acl_default",
                  open_to_the_group.data(), open_to_the_group.size(), 0),
        0);
    write_file(dir / "listed.txt", "old");
    fs::permissions(dir / "listed.txt", fs::perms(0644));
    ASSERT_EQ(::setxattr((dir / "listed.txt").c_str(), "system.posix_acl_access",
                  denied_to_one.data(), denied_to_one.size(), 0),
        0);
    struct Case {
        mode_t umask;
        fs::path output;
        mode_t mode;
    };
    const Case cases[] = {
        { 002, dir / "new.txt", 0664 },
        { 027, dir / "private.txt", 0640 },
        { 077, dir / "shared" / "new.txt", 0664 },
        { 077, dir / "listed.txt", 0644 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const mode_t before = ::umask(c.umask);
        auto written = platform::write_output_file(c.output, "new");
        ::umask(before);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(read_file(c.output), "new");
        EXPECT_EQ(mode_of(c.output), c.mode);
    }
    EXPECT_EQ(attribute(dir / "listed.txt", "system.posix_acl_access"), denied_to_one);
}

TEST(WorkingFiles, names_taken_beforehand_and_another_users_leftovers_are_passed_over)
{
    TempDir dir;
    // Someone who may write the folder takes the names a run would choose one after another.
    const std::string pid = std::to_string(getpid());
    for (int n = 0; n <= 300; ++n)
        write_file(dir / ("out.wav.tovrin-" + pid + "-" + std::to_string(n) + ".tmp.lock"), "");
    ASSERT_TRUE(platform::write_output_file(dir / "out.wav", "RIFF"));
    EXPECT_EQ(read_file(dir / "out.wav"), "RIFF");

    // Root's clean-up leaves another user's working file, in a shared folder, as it is.
    if (::geteuid() != 0)
        return;
    const fs::path theirs
        = dir / ("thesis.docx.tovrin-" + std::to_string(gone_process_id()) + "-2.tmp");
    write_file(theirs, "their thesis");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(platform::write_output_file(dir / "out.wav", "RIFF"));
    EXPECT_EQ(read_file(theirs), "their thesis");
}

TEST(WriteOutputFile, two_writers_of_one_output_never_take_each_other_for_a_swap)
{
    // Two runs of the same user write one output at once: each rename is legitimate.
    TempDir dir;
    const fs::path output = dir / "out.txt";
    auto write_many = [&](char mark) {
        int failed = 0;
        for (int round = 0; round < 150; ++round)
            failed += !platform::write_output_file(output, std::string(4096, mark));
        return failed;
    };
    auto first = std::async(std::launch::async, write_many, 'a');
    auto second = std::async(std::launch::async, write_many, 'b');
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    const std::string left = read_file(output);
    EXPECT_TRUE(left == std::string(4096, 'a') || left == std::string(4096, 'b'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string> { "out.txt" });
}

TEST(Folders, a_clean_up_follows_no_link_and_takes_nothing_of_another_users)
{
    SKIP_UNLESS_ROOT("to give a file to another user");
    // A marked folder no process holds, with a link to a folder outside and a file of another
    // user's inside: the link goes, what it leads to and the other user's file stay.
    TempDir dir;
    fs::create_directories(dir / "elsewhere" / "deep");
    write_file(dir / "elsewhere" / "deep" / "notes.txt", "kept");
    const platform::Folder tmp = held(dir.path());
    {
        auto lock = platform::FolderLock::create(tmp, "job_x").value();
        ASSERT_TRUE(lock);
        fs::create_directories(dir / "job_x" / "sub");
        fs::create_directory_symlink(dir / "elsewhere", dir / "job_x" / "sub" / "link");
        write_file(dir / "job_x" / "sub" / "audio.wav", "ours");
        write_file(dir / "job_x" / "theirs.txt", "theirs");
        ASSERT_EQ(::chown((dir / "job_x" / "theirs.txt").c_str(), 65534, 65534), 0);
    }
    EXPECT_FALSE(platform::FolderLock::remove_unheld(tmp, "job_x"));
    EXPECT_EQ(read_file(dir / "elsewhere" / "deep" / "notes.txt"), "kept");
    EXPECT_EQ(names_in(dir / "job_x"), std::vector<std::string> { "theirs.txt" });
}

TEST(MoveOwnFile, across_disks_the_file_is_whole_in_one_place_at_every_moment)
{
    SKIP_UNLESS_ROOT("to mount disks of its own");
    SmallDisk from(4 * 1024 * 1024);
    SmallDisk to(1024 * 1024);
    const std::string big(2 * 1024 * 1024, 'b');
    const std::string small(256 * 1024, 's');
    write_file(from / "big.wav", big);
    write_file(from / "small.wav", small);
    fs::create_symlink(from / "small.wav", from / "link.wav");

    // No room on the other disk: the file stays as it was, and nothing is left there.
    auto refused = platform::move_own_file(held(from.path()), "big.wav", held(to.path()), "r.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "No space left on device (os error 28)");
    EXPECT_EQ(read_file(from / "big.wav"), big);
    EXPECT_EQ(names_in(to.path()), std::vector<std::string> {});
    // A link is no file of the user's to move.
    auto linked = platform::move_own_file(held(from.path()), "link.wav", held(to.path()), "r.wav");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "это не обычный файл этого пользователя");
    EXPECT_TRUE(fs::is_symlink(from / "link.wav"));

    // With room, it is copied whole, owner-only, and only then gone from where it was.
    ASSERT_TRUE(platform::move_own_file(held(from.path()), "small.wav", held(to.path()), "r.wav"));
    EXPECT_EQ(read_file(to / "r.wav"), small);
    EXPECT_EQ(
        fs::status(to / "r.wav").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(to.path()), std::vector<std::string> { "r.wav" });
    EXPECT_FALSE(fs::exists(from / "small.wav"));
}
