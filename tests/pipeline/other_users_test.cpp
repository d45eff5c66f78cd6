// Another user of the same machine, who may read or write the folders the program writes in,
// never gets at the program's working files: a private file is private from its first byte, a
// tool writes only into the file the program holds open, and a link another user planted in a
// shared sticky folder is not followed. Two real users are made for each test and removed after
// it; the other user's side is a process of that user's that watches the folders (inotify) and
// acts on every working file it sees there.
//
// What another user may rename decides nothing either: a temporary folder that user owns, or a
// group shares, holds each user's runs in a folder of that user's own; links on an output's path
// are followed only as the system's rule for sticky folders allows, whatever
// fs.protected_symlinks says, and root never writes through another user's link; the recording
// is read through the file opened first. Each is judged by what is on disk afterwards.

#include "export/export.h"
#include "history/history.h"
#include "media_test_support.h"
#include "platform/files.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>

#include <sys/file.h>

namespace meldo {
namespace {

    using namespace test;

    // A user of the system's own, made for the test (with a group of its name) and removed
    // after it.
    class SystemUser {
    public:
        explicit SystemUser(std::string name)
            : m_name(std::move(name))
        {
            // Another test may be changing the user list at the same moment: its lock is waited
            // for.
            EXPECT_TRUE(wait_until([&] {
                auto made = platform::run_to_end("/usr/sbin/useradd",
                    { "--system", "--no-create-home", "--user-group", "--shell",
                        "/usr/sbin/nologin", m_name });
                return made && made->exit_code == 0;
            })) << m_name;
            if (const passwd* entry = ::getpwnam(m_name.c_str())) {
                uid = entry->pw_uid;
                gid = entry->pw_gid;
            }
        }
        SystemUser(const SystemUser&) = delete;
        SystemUser& operator=(const SystemUser&) = delete;
        ~SystemUser()
        {
            wait_until([&] {
                auto removed = platform::run_to_end("/usr/sbin/userdel", { m_name });
                return removed
                    && (removed->exit_code == 0 || ::getpwnam(m_name.c_str()) == nullptr);
            });
        }

        void owns(const fs::path& path) const
        {
            ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
        }

        uid_t uid = 0;
        gid_t gid = 0;

    private:
        std::string m_name;
    };

    std::string user_name(char which) { return "meldo" + std::to_string(::getpid()) + which; }

    // In a child process: goes on as `user`, with the supplementary `groups`, or ends.
    void become(const SystemUser& user, const std::vector<gid_t>& groups = {})
    {
        if (::setgroups(groups.size(), groups.data()) != 0
            || ::setresgid(user.gid, user.gid, user.gid) != 0
            || ::setresuid(user.uid, user.uid, user.uid) != 0)
            _exit(120);
    }

    // What the other user does with each working file it sees made in the folders it watches.
    enum class Act {
        Open, // opens it for reading
        SwapForLink, // renames it aside and puts a link to the victim in its place
    };

    // The other user's process. It watches until stop(), which answers how many working files
    // it saw and on how many its act succeeded.
    class OtherUserWatch {
    public:
        OtherUserWatch(
            const SystemUser& user, std::vector<fs::path> folders, Act act, fs::path victim = {})
        {
            EXPECT_EQ(::pipe2(m_counts, O_CLOEXEC), 0);
            EXPECT_EQ(::pipe2(m_stop, O_CLOEXEC), 0);
            m_child = ::fork();
            if (m_child == 0) {
                ::close(m_counts[0]);
                ::close(m_stop[1]);
                watch(user, folders, act, victim, m_counts[1], m_stop[0]);
            }
            ::close(m_counts[1]);
            ::close(m_stop[0]);
            char byte = 0;
            EXPECT_EQ(::read(m_counts[0], &byte, 1), 1) << "the other user's watch did not start";
        }
        ~OtherUserWatch()
        {
            if (m_child > 0)
                stop();
        }

        struct Counts {
            int seen = 0; // working files made in the folders
            int done = 0; // of those, the ones the act succeeded on
        };
        Counts stop()
        {
            ::close(m_stop[1]);
            Counts counts;
            EXPECT_EQ(
                ::read(m_counts[0], &counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
            ::close(m_counts[0]);
            int status = 0;
            ::waitpid(m_child, &status, 0);
            m_child = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            return counts;
        }

    private:
        [[noreturn]] static void watch(const SystemUser& user, const std::vector<fs::path>& folders,
            Act act, const fs::path& victim, int report, int stop)
        {
            become(user);
            int events = ::inotify_init1(IN_CLOEXEC);
            std::array<int, 8> watched {};
            std::array<int, 8> folder_fds {};
            for (std::size_t i = 0; i < folders.size() && i < watched.size(); ++i) {
                watched[i]
                    = ::inotify_add_watch(events, folders[i].c_str(), IN_CREATE | IN_MOVED_TO);
                folder_fds[i] = ::open(folders[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (watched[i] < 0 || folder_fds[i] < 0)
                    _exit(121);
            }
            Counts counts;
            char byte = 1;
            if (::write(report, &byte, 1) != 1)
                _exit(122);
            alignas(inotify_event) char buffer[64 * 1024];
            for (;;) {
                pollfd both[2] = { { events, POLLIN, 0 }, { stop, POLLIN, 0 } };
                if (::poll(both, 2, -1) < 0)
                    continue;
                if (!(both[0].revents & POLLIN) && (both[1].revents & (POLLIN | POLLHUP)))
                    break;
                ssize_t got = ::read(events, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->len == 0)
                        continue;
                    std::string_view name = event->name;
                    if (name.find(".tovrin-") == std::string_view::npos || name.ends_with(".lock")
                        || name.ends_with(".aside"))
                        continue;
                    int folder = -1;
                    for (std::size_t i = 0; i < folders.size(); ++i)
                        folder = watched[i] == event->wd ? folder_fds[i] : folder;
                    // The links it puts in place itself are no working files.
                    struct stat info;
                    if (act == Act::SwapForLink
                        && (::fstatat(folder, event->name, &info, AT_SYMLINK_NOFOLLOW) != 0
                            || !S_ISREG(info.st_mode)))
                        continue;
                    ++counts.seen;
                    if (act == Act::Open) {
                        int fd = ::openat(folder, event->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                        if (fd >= 0) {
                            ++counts.done;
                            ::close(fd);
                        }
                    } else if (name.ends_with(".tmp")) {
                        std::string aside = std::string(name) + ".aside";
                        if (::renameat(folder, event->name, folder, aside.c_str()) == 0
                            && ::symlinkat(victim.c_str(), folder, event->name) == 0)
                            ++counts.done;
                    }
                }
            }
            _exit(::write(report, &counts, sizeof counts) == sizeof counts ? 0 : 123);
        }

        pid_t m_child = -1;
        int m_counts[2] = { -1, -1 }; // the start, then the counts
        int m_stop[2] = { -1, -1 }; // closed to stop
    };

    class OtherUsers : public ::testing::Test {
    protected:
        void SetUp() override
        {
            SKIP_UNLESS_ROOT("to make two users and run the program beside them");
            m_a.emplace(user_name('a'));
            m_b.emplace(user_name('b'));
            m_rt.script(kAsrToolName,
                recogniser_script("phrase 0.6 1.4 Привет, мир\nphrase 2.0 2.8 До свидания\n"));
            fs::create_directories(settings_path().parent_path());
            fs::create_directories(history_dir());
            fs::create_directories(work());
            // The other users may reach every folder; what they may do in it is each test's.
            fs::permissions(top(), fs::perms(0755));
            for (const auto& entry : fs::recursive_directory_iterator(top())) {
                if (entry.is_directory() && !entry.is_symlink())
                    fs::permissions(entry.path(), fs::perms(0755));
            }
            m_talk = work() / "talk.wav";
            make_tone(m_talk, 3);
            m_clip = work() / "clip.mp4";
            make_video(m_clip, 3, Sound::With);
        }

        fs::path top() const { return m_rt.work().parent_path(); }
        fs::path work() const { return m_rt.work(); }

        // Exit code and standard output of the program run by root.
        std::pair<int, std::string> run(
            const std::vector<std::string>& args, std::vector<std::string> env = {})
        {
            const fs::path out = top() / "out.txt";
            int code = wait_for_exit(start_program(program_path(), args, out, std::move(env)));
            return { code, read_file(out) };
        }

        // The files a transcript of `source` is written to, and the edits' and speech's outputs.
        static std::vector<fs::path> transcripts_of(const fs::path& source)
        {
            std::vector<fs::path> files;
            for (const char* label : { "расшифровка.docx", "расшифровка.txt",
                     "расшифровка с таймкодами.txt", "субтитры.srt", "субтитры.vtt",
                     "расшифровка для печати.html", "расшифровка.json" })
                files.push_back(source.parent_path() / (source.stem().string() + " — " + label));
            return files;
        }

        TestRuntime m_rt;
        std::optional<SystemUser> m_a;
        std::optional<SystemUser> m_b;
        fs::path m_talk;
        fs::path m_clip;
    };

    TEST_F(OtherUsers, a_user_watching_the_folders_opens_no_working_file_of_a_private_output)
    {
        // Root rewrites its private files, and with a private umask adds to the archive.
        const mode_t umask_before = ::umask(077);
        const fs::path cut = work() / "talk — без пауз.mp3";
        const fs::path subs = work() / "clip — с субтитрами.mp4";
        const fs::path speech = work() / "speech.wav";
        std::vector<fs::path> outputs = transcripts_of(m_talk);
        outputs.insert(outputs.end(), { cut, subs, speech, settings_path() });
        for (const fs::path& output : outputs) {
            write_file(output, "private");
            fs::permissions(output, fs::perms(0600));
        }

        OtherUserWatch watch(
            *m_a, { work(), settings_path().parent_path(), history_dir() }, Act::Open);
        constexpr int kRounds = 20;
        for (int round = 0; round < kRounds; ++round) {
            auto exported = export_transcript(
                m_talk.string(), { phrase(0.1, 0.9, "Привет") }, { "all" }, settings_default());
            ASSERT_TRUE(exported) << exported.error().message;
            ASSERT_TRUE(save_settings(settings_default()));
        }
        for (const std::vector<std::string>& args :
            { std::vector<std::string> { "--cut", m_talk.string() }, { "--subs", m_clip.string() },
                { "--say", "win:ru", speech.string(), "Привет" } }) {
            auto [code, out] = run(args);
            ASSERT_EQ(code, 0) << out;
        }
        const auto counts = watch.stop();
        ::umask(umask_before);

        // Every writer's working files, the archive's among them, were seen, and none opened.
        EXPECT_GE(counts.seen, kRounds * 8 + 3);
        EXPECT_EQ(counts.done, 0);
        for (const fs::path& output : outputs) {
            EXPECT_NE(read_file(output), "private") << output;
            EXPECT_EQ(fs::status(output).permissions(), fs::perms(0600)) << output;
        }
        for (const auto& entry : fs::directory_iterator(history_dir()))
            EXPECT_EQ(entry.status().permissions(), fs::perms(0600)) << entry.path();
    }

    TEST_F(OtherUsers,
        an_edits_working_file_swapped_for_a_link_is_neither_written_through_nor_published)
    {
        // Root edits recordings in a folder of the other user's, who swaps every working file
        // there for a link to a file of root's the moment it appears.
        const fs::path home = work() / "home";
        fs::create_directories(home);
        m_b->owns(home);
        const fs::path victim = top() / "root-file";
        write_file(victim, "root's own");
        fs::permissions(victim, fs::perms(0600));
        fs::copy_file(m_talk, home / "rec.wav");
        fs::copy_file(m_clip, home / "clip.mp4");

        struct Case {
            std::vector<std::string> args;
            fs::path output;
        };
        const Case cases[] = {
            { { "--cut", (home / "rec.wav").string() }, home / "rec — без пауз.mp3" },
            { { "--subs", (home / "clip.mp4").string() }, home / "clip — с субтитрами.mp4" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.front());
            OtherUserWatch racer(*m_b, { home }, Act::SwapForLink, victim);
            auto [code, out] = run(c.args);
            const auto counts = racer.stop();
            ASSERT_GT(counts.done, 0) << "no working file was swapped";

            // FFmpeg wrote into the program's own file, which never took the output's name.
            EXPECT_EQ(read_file(victim), "root's own");
            EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
            EXPECT_EQ(code, 1) << out;
            EXPECT_NE(out.find(c.output.string() + ": рабочий файл "), std::string::npos) << out;
            EXPECT_NE(out.find(" подменён другим файлом\n"), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.output))) << c.output;
        }
    }

    TEST_F(OtherUsers,
        a_link_another_user_planted_in_a_sticky_shared_folder_is_refused_by_every_writer)
    {
        // A folder everyone may write, sticky as /tmp, and the settings' folder made so too; the
        // other user plants links to a private file of root's at every output's name.
        const fs::path shared = work() / "shared";
        fs::create_directories(shared);
        for (const fs::path& folder : { shared, settings_path().parent_path() })
            fs::permissions(folder, fs::perms(01777));
        const fs::path notes = top() / "notes.txt";
        write_file(notes, "root's notes");
        fs::permissions(notes, fs::perms(0600));
        const fs::path talk = shared / "talk.wav";
        const fs::path clip = shared / "clip.mp4";
        fs::copy_file(m_talk, talk);
        fs::copy_file(m_clip, clip);
        const fs::path cut = shared / "talk — без пауз.mp3";
        const fs::path subs = shared / "clip — с субтитрами.mp4";
        const fs::path speech = shared / "out.wav";
        std::vector<fs::path> links = transcripts_of(talk);
        links.insert(links.end(), { cut, subs, speech, settings_path() });
        for (const fs::path& link : links) {
            fs::create_symlink(notes, link);
            m_b->owns(link);
        }
        auto refusal = [](const fs::path& link) {
            return "ссылку " + link.string()
                + " в общей папке оставил другой пользователь, по ней файл не записывается";
        };

        // Each transcript format on its own, so that each is refused, not only the first.
        const std::pair<const char*, const char*> formats[] = { { "docx", "расшифровка.docx" },
            { "txt", "расшифровка.txt" }, { "srt", "субтитры.srt" },
            { "pdf", "расшифровка для печати.html" }, { "json", "расшифровка.json" } };
        for (const auto& [key, name] : formats) {
            auto exported = export_transcript(talk.string(), { phrase(0.1, 0.9) }, { key }, {});
            ASSERT_FALSE(exported) << key;
            const fs::path link = shared / (std::string("talk — ") + name);
            EXPECT_EQ(exported.error().message,
                "Не удалось сохранить " + link.string() + ": " + refusal(link));
        }
        auto saved = save_settings(settings_default());
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find(refusal(settings_path())), std::string::npos)
            << saved.error().message;
        const std::pair<std::vector<std::string>, fs::path> modes[] = {
            { { "--cut", talk.string() }, cut },
            { { "--subs", clip.string() }, subs },
            { { "--say", "win:ru", speech.string(), "Привет" }, speech },
        };
        for (const auto& [args, output] : modes) {
            auto [code, out] = run(args);
            EXPECT_EQ(code, 1) << out;
            EXPECT_NE(out.find(output.string() + ": " + refusal(output) + "\n"), std::string::npos)
                << out;
        }
        EXPECT_EQ(read_file(notes), "root's notes");
        for (const fs::path& link : links)
            EXPECT_EQ(fs::read_symlink(link), notes) << link;

        // A link of root's own there is followed, as the system would follow it.
        const fs::path own = top() / "own.wav";
        fs::remove(speech);
        fs::create_symlink(own, speech);
        auto [code, out] = run({ "--say", "win:ru", speech.string(), "Привет" });
        EXPECT_EQ(code, 0) << out;
        EXPECT_TRUE(read_file(own).starts_with("RIFF"));
        EXPECT_EQ(fs::read_symlink(speech), own);
    }

    // --- What another user may rename decides nothing -------------------------------------

    // fs.protected_symlinks for one scope, put back afterwards. It is global to the machine: the
    // tests that set it take one lock, and no other test depends on its value.
    class ProtectedSymlinks {
    public:
        explicit ProtectedSymlinks(int value)
            : m_lock(
                ::open("/run/meldo-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
        {
            ::flock(m_lock, LOCK_EX);
            m_before = read_file(kSetting);
            write_file(kSetting, std::to_string(value));
        }
        ProtectedSymlinks(const ProtectedSymlinks&) = delete;
        ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
        ~ProtectedSymlinks()
        {
            write_file(kSetting, m_before);
            ::close(m_lock);
        }

    private:
        static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
        int m_lock;
        std::string m_before;
    };

    // Runs `act` in a process of `user`'s (with the supplementary `groups`); whether it
    // succeeded.
    bool as_user(const SystemUser& user, const std::function<bool()>& act,
        const std::vector<gid_t>& groups = {})
    {
        pid_t child = ::fork();
        if (child == 0) {
            become(user, groups);
            _exit(act() ? 0 : 1);
        }
        return wait_for_exit(child) == 0;
    }

    // A process of `user`'s that, until stopped, hands `act` the folder `folder` (held open) and
    // the name of each entry there that an inotify event of `events` names.
    class Racer {
    public:
        using Act = std::function<void(int folder, const std::string& name)>;
        Racer(const SystemUser& user, const fs::path& folder, std::uint32_t events, Act act,
            const std::vector<gid_t>& groups = {})
        {
            int ready[2];
            EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            EXPECT_EQ(::pipe2(m_stop, O_CLOEXEC), 0);
            m_child = ::fork();
            if (m_child == 0) {
                ::close(ready[0]);
                ::close(m_stop[1]);
                become(user, groups);
                int watch = ::inotify_init1(IN_CLOEXEC);
                int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (watch < 0 || held < 0 || ::inotify_add_watch(watch, folder.c_str(), events) < 0)
                    _exit(121);
                char byte = 1;
                if (::write(ready[1], &byte, 1) != 1)
                    _exit(122);
                alignas(inotify_event) char buffer[64 * 1024];
                for (;;) {
                    pollfd both[2] = { { watch, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
                    if (::poll(both, 2, -1) < 0)
                        continue;
                    if (!(both[0].revents & POLLIN) && (both[1].revents & (POLLIN | POLLHUP)))
                        _exit(0);
                    ssize_t got = ::read(watch, buffer, sizeof buffer);
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                        if (event->len > 0)
                            act(held, event->name);
                    }
                }
            }
            ::close(ready[1]);
            ::close(m_stop[0]);
            char byte = 0;
            EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's process did not start";
            ::close(ready[0]);
        }
        Racer(const Racer&) = delete;
        Racer& operator=(const Racer&) = delete;
        ~Racer()
        {
            ::close(m_stop[1]);
            EXPECT_EQ(wait_for_exit(m_child), 0);
        }

    private:
        pid_t m_child = -1;
        int m_stop[2] = { -1, -1 };
    };

    // What a folder holds, all the way down, with each file's bytes: to show nothing changed.
    std::map<std::string, std::string> contents(const fs::path& folder)
    {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = fs::relative(entry.path(), folder).string();
            found[name] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
        }
        return found;
    }

    class SharedFolders : public OtherUsers {
    protected:
        void SetUp() override
        {
            OtherUsers::SetUp();
            if (IsSkipped())
                return;
            // User A's own files, which another user's links lead to.
            m_home_a = top() / "home-a";
            fs::create_directories(m_home_a / "docs" / "chapters");
            write_file(m_home_a / "docs" / "plan.txt", "A's plan");
            write_file(m_home_a / "docs" / "chapters" / "one.txt", "A's chapter");
            write_file(m_home_a / "thesis.txt", "A's thesis");
            for (const auto& entry : fs::recursive_directory_iterator(m_home_a))
                m_a->owns(entry.path());
            m_a->owns(m_home_a);
            fs::permissions(m_home_a / "docs", fs::perms(0700));
            fs::permissions(m_home_a / "thesis.txt", fs::perms(0600));
            // A's recording and settings, A's alone.
            m_appdata_a = top() / "appdata-a";
            fs::create_directories(m_appdata_a);
            m_a->owns(m_appdata_a);
            m_rec_a = m_home_a / "rec.wav";
            fs::copy_file(m_talk, m_rec_a);
            m_a->owns(m_rec_a);
            m_before_a = contents(m_home_a);
        }

        // Exit code and standard output of the program run by `user` (with the supplementary
        // `groups`) and its own settings, `tmp` as its temporary folder.
        std::pair<int, std::string> run_as(const SystemUser& user, const fs::path& appdata,
            const std::vector<std::string>& args, std::vector<std::string> env = {},
            const std::vector<gid_t>& groups = {})
        {
            std::string group_list;
            for (gid_t group : groups)
                group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
            std::vector<std::string> all
                = { "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                      groups.empty() ? "--clear-groups" : "--groups=" + group_list, "--",
                      program_path().string() };
            all.insert(all.end(), args.begin(), args.end());
            env.push_back("APPDATA=" + appdata.string());
            env.push_back("STAND_IN_LOG=" + (appdata / "calls.log").string());
            const fs::path out = top() / "out.txt";
            int code = wait_for_exit(start_program("/usr/bin/setpriv", all, out, std::move(env)));
            return { code, read_file(out) };
        }

        // A's own files as they were.
        void expect_a_untouched() { EXPECT_EQ(contents(m_home_a), m_before_a); }

        fs::path m_home_a;
        fs::path m_appdata_a;
        fs::path m_rec_a;
        std::map<std::string, std::string> m_before_a;
    };

    TEST_F(SharedFolders, a_temporary_folder_another_user_may_rename_in_decides_nothing)
    {
        // The temporary folder: one the other user made for all (1777), and a group folder of
        // root's that both may write, without the sticky bit (2775).
        const gid_t group = m_b->gid;
        struct Kind {
            std::string name;
            bool by_other_user;
        };
        for (int protect : { 0, 1 }) {
            ProtectedSymlinks setting(protect);
            for (const Kind& kind : { Kind { "other user's", true }, Kind { "group", false } }) {
                SCOPED_TRACE(kind.name + ", fs.protected_symlinks=" + std::to_string(protect));
                const fs::path tmp = top() / ("tmp-" + kind.name.substr(0, 5));
                fs::remove_all(tmp);
                fs::create_directories(tmp);
                if (kind.by_other_user) {
                    m_b->owns(tmp);
                    fs::permissions(tmp, fs::perms(01777));
                } else {
                    ASSERT_EQ(::chown(tmp.c_str(), 0, group), 0);
                    fs::permissions(tmp, fs::perms(02775));
                }
                const std::vector<gid_t> groups
                    = kind.by_other_user ? std::vector<gid_t> {} : std::vector<gid_t> { group };
                const std::string own = "user-" + std::to_string(m_a->uid);
                const std::vector<std::string> env = { "TOVRIN_TMP=" + tmp.string() };

                // Planted before: A's folder's name is a link to A's documents.
                ASSERT_TRUE(as_user(*m_b, [&] {
                    return ::symlink((m_home_a / "docs").c_str(), (tmp / own).c_str()) == 0;
                }));
                auto [code, out]
                    = run_as(*m_a, m_appdata_a, { "--cut", m_rec_a.string() }, env, groups);
                EXPECT_EQ(code, 1);
                EXPECT_EQ(out,
                    "Ошибка распознавания: Не удалось создать временную папку: "
                        + (tmp / own).string() + " — ссылка, а не папка\n");
                expect_a_untouched();
                ASSERT_TRUE(as_user(*m_b, [&] { return ::unlink((tmp / own).c_str()) == 0; }));

                // Swapped the moment it is made: for a link to A's documents, or for a folder of
                // the other user's whose job folder holds a link to A's thesis at audio.wav.
                for (bool to_link : { true, false }) {
                    Racer racer(
                        *m_b, tmp, IN_CREATE,
                        [&](int folder, const std::string& name) {
                            if (name != own)
                                return;
                            if (::renameat(folder, own.c_str(), folder, (own + ".aside").c_str())
                                != 0)
                                return;
                            if (to_link) {
                                (void)::symlinkat((m_home_a / "docs").c_str(), folder, own.c_str());
                            } else if (::mkdirat(folder, own.c_str(), 0777) == 0) {
                                const std::string job = own + "/job_cut";
                                (void)::mkdirat(folder, job.c_str(), 0777);
                                (void)::symlinkat((m_home_a / "thesis.txt").c_str(), folder,
                                    (job + "/audio.wav").c_str());
                            }
                        },
                        groups);
                    std::tie(code, out)
                        = run_as(*m_a, m_appdata_a, { "--cut", m_rec_a.string() }, env, groups);
                    // The run goes on in the folder it holds, or names the folder it refuses.
                    EXPECT_TRUE(out.starts_with("Готово: ")
                        || out.find((tmp / own).string()) != std::string::npos)
                        << out;
                    EXPECT_TRUE(fs::exists(tmp / (own + ".aside"))) << "nothing was swapped";
                    fs::remove(m_home_a / "rec — без пауз.mp3");
                    expect_a_untouched();
                    fs::remove_all(tmp / own);
                    fs::remove_all(tmp / (own + ".aside"));
                }
                fs::remove_all(tmp);
            }
        }
    }

    TEST_F(SharedFolders, root_writes_through_no_link_of_another_users_on_an_outputs_path)
    {
        // A file of root's alone that the other user's links lead to.
        const fs::path secret = top() / "secret.txt";
        write_file(secret, "root's secret");
        fs::permissions(secret, fs::perms(0600));
        // In a sticky folder everyone may write, the other user's link to a folder of theirs,
        // which holds their link to the secret at the output's name.
        const fs::path shared = work() / "shared";
        const fs::path theirs = top() / "home-b";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms(01777));
        fs::create_directories(theirs);
        m_b->owns(theirs);
        // In the other user's own folder, their links at the names root's runs write.
        fs::copy_file(m_talk, theirs / "rec.wav");
        m_b->owns(theirs / "rec.wav");
        ASSERT_TRUE(as_user(*m_b, [&] {
            return ::symlink(theirs.c_str(), (shared / "d").c_str()) == 0
                && ::symlink(secret.c_str(), (theirs / "out.wav").c_str()) == 0
                && ::symlink(secret.c_str(), (theirs / "rec — без пауз.mp3").c_str()) == 0
                && ::symlink(secret.c_str(), (theirs / "речь.wav").c_str()) == 0;
        }));
        const std::string calls = (top() / "calls.log").string();
        const std::string refused = " оставил другой пользователь, по ней файл не записывается\n";
        struct Case {
            std::vector<std::string> args;
            std::string out;
        };
        const Case cases[] = {
            { { "--say", "win:ru", (shared / "d" / "out.wav").string(), "Привет" },
                "Ошибка: Не удалось сохранить " + (shared / "d" / "out.wav").string() + ": ссылку "
                    + (shared / "d").string() + " в общей папке" + refused },
            { { "--say", "win:ru", (theirs / "речь.wav").string(), "Привет" },
                "Ошибка: Не удалось сохранить " + (theirs / "речь.wav").string() + ": ссылку "
                    + (theirs / "речь.wav").string() + refused },
            // Refused before the recording is transcribed.
            { { "--cut", (theirs / "rec.wav").string() },
                "Ошибка обрезки: Не удалось записать файл: "
                    + (theirs / "rec — без пауз.mp3").string() + ": ссылку "
                    + (theirs / "rec — без пауз.mp3").string() + refused },
        };
        for (int protect : { 0, 1 }) {
            ProtectedSymlinks setting(protect);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.args.front() + ", fs.protected_symlinks=" + std::to_string(protect));
                fs::remove(calls);
                const fs::path out = top() / "out.txt";
                int code = wait_for_exit(
                    start_program(program_path(), c.args, out, { "STAND_IN_LOG=" + calls }));
                EXPECT_EQ(code, 1);
                EXPECT_EQ(read_file(out), c.out);
                EXPECT_FALSE(fs::exists(calls)) << "a tool ran";
                EXPECT_EQ(read_file(secret), "root's secret");
                EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
            }
        }
    }

    TEST_F(SharedFolders, a_new_outputs_owner_and_mode_are_roots_whatever_link_comes_and_goes)
    {
        // Root, with a private umask, writes into a sticky folder everyone may write, while the
        // other user plants a link to their own bait at the output's name and removes it again.
        ProtectedSymlinks setting(0);
        const fs::path shared = work() / "shared";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms(01777));
        const fs::path bait = top() / "bait.wav";
        write_file(bait, "bait");
        m_b->owns(bait);
        fs::permissions(bait, fs::perms(0666));
        const fs::path output = shared / "out.wav";
        Racer racer(*m_b, shared, IN_CREATE | IN_DELETE | IN_MOVED_TO,
            [&](int folder, const std::string& name) {
                if (name != "out.wav")
                    return;
                (void)::unlinkat(folder, name.c_str(), 0);
                (void)::symlinkat(bait.c_str(), folder, name.c_str());
            });
        const mode_t umask_before = ::umask(077);
        int written = 0;
        for (int round = 0; round < 150; ++round) {
            if (!platform::write_output_file(output, "RIFF root's speech"))
                continue;
            ++written;
            struct stat info;
            // Whatever stands there now, root's file never became the other user's, nor open to
            // them; the bait took none of it.
            if (::lstat(output.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                EXPECT_EQ(info.st_uid, 0u) << round;
                EXPECT_EQ(info.st_mode & 07777, 0600u) << round;
            }
        }
        ::umask(umask_before);
        EXPECT_GT(written, 0);
        EXPECT_EQ(read_file(bait), "bait");
    }

    TEST_F(SharedFolders, the_self_test_report_is_never_written_through_a_link_nor_waits_on_a_fifo)
    {
        // The executable in a sticky folder of root's that everyone may write; the other user
        // plants the report's name there.
        ProtectedSymlinks setting(0);
        const fs::path bin = top() / "bin";
        fs::create_directories(bin);
        fs::permissions(bin, fs::perms(01777));
        copy_program(bin);
        const fs::path report = bin / "tovrin-selftest.log";
        const fs::path tmp = top() / "tmp-all";
        fs::create_directories(tmp);
        fs::permissions(tmp, fs::perms(01777));
        for (bool fifo : { false, true }) {
            SCOPED_TRACE(fifo ? "fifo" : "link");
            fs::remove(report);
            ASSERT_TRUE(as_user(*m_b, [&] {
                return fifo ? ::mkfifo(report.c_str(), 0666) == 0
                            : ::symlink((m_home_a / "thesis.txt").c_str(), report.c_str()) == 0;
            }));
            const fs::path out = top() / "out.txt";
            std::vector<std::string> all = { "--reuid=" + std::to_string(m_a->uid),
                "--regid=" + std::to_string(m_a->gid), "--clear-groups", "--",
                (bin / "tovrin-meldo").string(), "--selftest", m_rec_a.string() };
            const pid_t run = start_program("/usr/bin/setpriv", all, out,
                { "APPDATA=" + m_appdata_a.string(), "TOVRIN_TMP=" + tmp.string(),
                    "STAND_IN_LOG=" + (m_appdata_a / "calls.log").string() });
            EXPECT_EQ(wait_for_exit(run), 0) << read_file(m_appdata_a / "calls.log");
            for (const auto& written : transcripts_of(m_rec_a))
                fs::remove(written);
            expect_a_untouched();
            EXPECT_EQ(fs::symlink_status(report).type(),
                fifo ? fs::file_type::fifo : fs::file_type::symlink);
        }
    }

    TEST_F(SharedFolders, the_recording_is_read_through_the_file_first_opened)
    {
        // Root cuts a recording in the other user's folder; once it has been read, the other
        // user swaps it for a link to a silent recording of root's alone.
        const fs::path theirs = top() / "home-b";
        fs::create_directories(theirs);
        m_b->owns(theirs);
        const fs::path rec = theirs / "rec.wav";
        fs::copy_file(m_talk, rec);
        m_b->owns(rec);
        const fs::path secret = top() / "secret.wav";
        run_ffmpeg({ "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=3", secret.string() });
        fs::permissions(secret, fs::perms(0600));
        Racer racer(*m_b, theirs, IN_CLOSE_NOWRITE, [&](int folder, const std::string& name) {
            if (name == "rec.wav" && ::renameat(folder, "rec.wav", folder, "rec.aside") == 0)
                (void)::symlinkat(secret.c_str(), folder, "rec.wav");
        });
        auto [code, out] = run({ "--cut", rec.string() });
        ASSERT_EQ(code, 0) << out;
        ASSERT_TRUE(fs::is_symlink(rec)) << "nothing was swapped";
        // The cut holds the tone of the recording first opened, not the silence.
        auto level = platform::run_to_end(kSystemFfmpegPath,
            { "-hide_banner", "-i", (theirs / "rec — без пауз.mp3").string(), "-af", "volumedetect",
                "-f", "null", "-" });
        ASSERT_TRUE(level);
        const auto at = level->err.find("mean_volume: ");
        ASSERT_NE(at, std::string::npos) << level->err;
        EXPECT_GT(std::stod(level->err.substr(at + 13)), -40.0) << level->err.substr(at);
    }

    TEST_F(SharedFolders, no_temporary_folder_another_user_fills_locks_anyone_out)
    {
        // Root's sticky folder for everyone, in which the other user left a thousand folders of a
        // job's name and links of a job's name to a folder everyone shares.
        const fs::path tmp = top() / "tmp-all";
        const fs::path common = top() / "common";
        fs::create_directories(tmp);
        fs::create_directories(common);
        fs::permissions(tmp, fs::perms(01777));
        fs::permissions(common, fs::perms(01777));
        write_file(common / "roots.txt", "root's");
        ASSERT_TRUE(as_user(*m_b, [&] {
            bool made = true;
            for (int n = 1; n <= 1000; ++n)
                made = made
                    && ::mkdir(
                           (tmp / (n == 1 ? "job_cut" : "job_cut-" + std::to_string(n))).c_str(),
                           0755)
                        == 0;
            for (int n = 0; n < 20; ++n)
                made = made
                    && ::symlink(common.c_str(), (tmp / ("job_x" + std::to_string(n))).c_str())
                        == 0;
            return made && ::symlink(common.c_str(), (tmp / "user-0").c_str()) == 0;
        }));
        const std::size_t planted = names_in(tmp).size();
        const std::vector<std::string> env = { "TOVRIN_TMP=" + tmp.string() };
        auto [code, out] = run_as(*m_a, m_appdata_a, { "--cut", m_rec_a.string() }, env);
        EXPECT_EQ(code, 0) << out;
        // Root's own folder's name is taken by the other user's link: named, never followed.
        std::tie(code, out) = run({ "--cut", m_talk.string() }, env);
        EXPECT_EQ(out,
            "Ошибка распознавания: Не удалось создать временную папку: " + (tmp / "user-0").string()
                + " — ссылка, а не папка\n");
        EXPECT_EQ(names_in(tmp).size(), planted + 1); // A's own folder
        EXPECT_EQ(names_in(common), std::vector<std::string> { "roots.txt" });

        // PUBLIC's folder, made by the first user to run, lets the second in.
        const fs::path pub = top() / "public";
        fs::create_directories(pub);
        fs::permissions(pub, fs::perms(01777));
        ScopedEnv no_tmp("TOVRIN_TMP", std::nullopt);
        const std::vector<std::string> public_env = { "PUBLIC=" + pub.string() };
        std::tie(code, out) = run_as(*m_a, m_appdata_a, { "--cut", m_rec_a.string() }, public_env);
        EXPECT_EQ(code, 0) << out;
        const fs::path appdata_b = top() / "appdata-b";
        fs::create_directories(appdata_b);
        fs::copy_file(m_talk, appdata_b / "talk.wav");
        m_b->owns(appdata_b);
        m_b->owns(appdata_b / "talk.wav");
        std::tie(code, out)
            = run_as(*m_b, appdata_b, { "--cut", (appdata_b / "talk.wav").string() }, public_env);
        EXPECT_EQ(code, 0) << out;
        const fs::path shared = pub / "Tovrin" / "tmp";
        EXPECT_EQ(fs::status(shared).permissions(), fs::perms(01777));
        for (const SystemUser* user : { &*m_a, &*m_b }) {
            const fs::path own = shared / ("user-" + std::to_string(user->uid));
            struct stat info;
            ASSERT_EQ(::lstat(own.c_str(), &info), 0) << own;
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_uid, user->uid);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
    }

} // namespace
} // namespace meldo
