// Failures named by their real cause, not blamed on the recording: a tool that a signal ended
// (the system's out-of-memory killer, a person's kill) is named with the signal, and what it
// printed is not trusted; a temporary folder whose lock cannot be taken, or that has no room for
// its mark, says so and leaves nothing behind.

#include "media_test_support.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace meldo {
namespace {

    using namespace test;

    class FailureCauses : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_rt.script(kAsrToolName, recogniser_script("phrase 0.6 1.4 Привет, мир\n"));
            make_tone(m_talk, 3);
            m_bytes = read_file(m_talk);
        }

        // Exit code and standard output of the program, with `env` added to the test's.
        std::pair<int, std::string> run(
            const std::vector<std::string>& args, std::vector<std::string> env = {})
        {
            const fs::path out = m_rt.work().parent_path() / "out.txt";
            int code = wait_for_exit(start_program(program_path(), args, out, std::move(env)));
            return { code, read_file(out) };
        }

        fs::path ffmpeg() const { return m_rt.root() / "engines" / "ffmpeg" / "ffmpeg"; }

        void system_ffmpeg()
        {
            fs::remove(ffmpeg());
            fs::create_symlink(kSystemFfmpegPath, ffmpeg());
        }

        // FFmpeg as the system's, except that it kills itself by SIGKILL when given `what`.
        void ffmpeg_killed_when_asked(std::string_view what)
        {
            const fs::path ffmpeg = this->ffmpeg();
            fs::remove(ffmpeg);
            write_file(ffmpeg,
                "#!/bin/sh\n"
                "for arg; do [ \"$arg\" = "
                    + std::string(what)
                    + " ] && kill -9 $$; done\n"
                      "exec /usr/bin/ffmpeg \"$@\"\n");
            fs::permissions(ffmpeg, fs::perms::owner_all);
        }

        // FFmpeg as the system's, except that the run whose arguments, all together, then " @ "
        // and the file it is handed first (/dev/fd/3, which the program opened), meet the shell
        // pattern `pattern` gets `signal` at its first read or write of a file, `at`, so while it
        // reads its input or writes its output. Runs that meet `spared` first go plain.
        void ffmpeg_signalled_at(
            const std::string& spared, const std::string& pattern, std::string_view at, int signal)
        {
            const fs::path ffmpeg = this->ffmpeg();
            fs::remove(ffmpeg);
            write_file(ffmpeg,
                "#!/bin/sh\ncase \"$* @ $(readlink /proc/$$/fd/3)\" in\n" + spared + ") ;;\n"
                    + pattern + ") export LD_PRELOAD=" MELDO_RAISE_AT " RAISE_AT=" + std::string(at)
                    + " RAISE_SIGNAL=" + std::to_string(signal)
                    + " ;;\nesac\nexec /usr/bin/ffmpeg \"$@\"\n");
            fs::permissions(ffmpeg, fs::perms::owner_all);
        }

        TestRuntime m_rt;
        fs::path m_talk = m_rt.work() / "talk.wav";
        std::string m_bytes;
    };

    TEST_F(FailureCauses, a_tool_killed_by_a_signal_is_named_and_its_output_not_trusted)
    {
        const std::string killed = "остановлен сигналом SIGKILL (Killed)";
        struct Case {
            std::string name;
            std::function<void()> arrange;
            std::string out;
        };
        const Case cases[] = {
            // Killed half-way through the conversion, with part of the sound written.
            { "conversion",
                [&] { ffmpeg_signalled_at("'no run has these'", "*pcm_s16le*", "write", 9); },
                "Ошибка распознавания: Не удалось преобразовать звук: FFmpeg " + killed },
            // Killed after some phrases: they are a part of the recording's.
            { "recognition",
                [&] {
                    m_rt.script(kAsrToolName,
                        recogniser_script("phrase 0.6 1.4 Привет, мир\nkill-self 9\n"));
                },
                "Ошибка распознавания: Движок распознавания " + killed },
            // Killed while it lists its encoders: the list is not taken for the whole.
            { "encoder list", [&] { ffmpeg_killed_when_asked("-encoders"); },
                "Ошибка обрезки: Не удалось узнать возможности FFmpeg: FFmpeg " + killed },
            // Killed while it writes the cut.
            { "cut", [&] { ffmpeg_killed_when_asked("libmp3lame"); },
                "Ошибка обрезки: Не удалось обрезать запись: FFmpeg " + killed },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            system_ffmpeg();
            m_rt.script(kAsrToolName, recogniser_script("phrase 0.6 1.4 Привет, мир\n"));
            c.arrange();
            auto [code, out] = run({ "--cut", m_talk.string() });
            EXPECT_EQ(code, 1);
            EXPECT_EQ(out, c.out + "\n");
            EXPECT_EQ(names_in(m_rt.work()), std::vector<std::string> { "talk.wav" });
            EXPECT_EQ(read_file(m_talk), m_bytes);
            EXPECT_EQ(names_in(m_rt.tmp()), std::vector<std::string> {});
        }
    }

    // A signal that stops FFmpeg at any of its runs (a kill, or a stop signal it catches and
    // ends on by itself) fails the mode with FFmpeg and the signal named: what it read or wrote
    // decides nothing.
    TEST_F(FailureCauses, ffmpeg_stopped_by_a_signal_at_any_step_is_named_and_decides_nothing)
    {
        const fs::path clip = m_rt.work() / "clip.mp4";
        make_video(clip, 2, Sound::With);
        const std::string clip_bytes = read_file(clip);
        struct Step {
            std::string name;
            std::string mode;
            std::string pattern;
            std::string_view at;
            std::string failure;
        };
        // A probe of the source is "-hide_banner -i /dev/fd/3" handed the source; of the new file,
        // the same handed the working file.
        auto probe_of = [](const fs::path& source) {
            return "'-hide_banner -i /dev/fd/3 @ " + source.string() + "'";
        };
        const std::string none = "'no run has these arguments'";
        const std::string cut = "Ошибка обрезки: Не удалось обрезать запись: ";
        const std::string burn = "Ошибка: Не удалось вшить субтитры: ";
        const std::string conversion = "Ошибка распознавания: Не удалось преобразовать звук: ";
        const Step steps[] = {
            { "cut: source probe", "--cut", probe_of(m_talk), "read", cut },
            { "cut: conversion", "--cut", "*pcm_s16le*", "write", conversion },
            { "cut: packet listing", "--cut", "*framecrc*", "read", cut },
            { "cut: render", "--cut", "*libmp3lame*", "write", cut },
            { "cut: output probe", "--cut", "'-hide_banner -i /dev/fd/3 @ '*", "read", cut },
            { "subs: source probe", "--subs", probe_of(clip), "read", burn },
            { "subs: conversion", "--subs", "*pcm_s16le*", "write", conversion },
            { "subs: render", "--subs", "*subtitles=*", "write", burn },
            { "subs: output probe", "--subs", "'-hide_banner -i /dev/fd/3 @ '*", "read", burn },
        };
        const std::pair<int, std::string> signals[] = {
            { 9, "FFmpeg остановлен сигналом SIGKILL (Killed)" },
            { 15, "FFmpeg остановлен сигналом SIGTERM (Terminated)" },
        };
        for (const Step& step : steps) {
            const fs::path& source = step.mode == "--cut" ? m_talk : clip;
            // The output probe is told from the source's by its file name.
            const std::string spared
                = step.name.ends_with("output probe") ? probe_of(source) : none;
            for (const auto& [signal, named] : signals) {
                SCOPED_TRACE(step.name + ", signal " + std::to_string(signal));
                ffmpeg_signalled_at(spared, step.pattern, step.at, signal);
                auto [code, out] = run({ step.mode, source.string() });
                EXPECT_EQ(code, 1);
                EXPECT_EQ(out, step.failure + named + "\n");
                EXPECT_EQ(
                    names_in(m_rt.work()), (std::vector<std::string> { "clip.mp4", "talk.wav" }));
                EXPECT_EQ(read_file(m_talk), m_bytes);
                EXPECT_EQ(read_file(clip), clip_bytes);
                EXPECT_EQ(names_in(m_rt.tmp()), std::vector<std::string> {});
            }
        }
    }

    // A stop that comes while the program's libraries still start, before any of its own code
    // runs, ends the run as any stop does.
    TEST_F(FailureCauses, a_stop_signal_during_the_programs_start_ends_the_run_as_a_stop)
    {
        for (int signal : { SIGTERM, SIGINT }) {
            SCOPED_TRACE(signal);
            auto [code, out] = run({ "--cut", m_talk.string() },
                { std::string("LD_PRELOAD=") + MELDO_RAISE_AT, "RAISE_AT=start",
                    "RAISE_SIGNAL=" + std::to_string(signal) });
            EXPECT_EQ(code, 128 + signal);
            EXPECT_EQ(out, "Остановлено: новый файл не записан\n");
            EXPECT_EQ(names_in(m_rt.work()), std::vector<std::string> { "talk.wav" });
            EXPECT_EQ(names_in(m_rt.tmp()), std::vector<std::string> {});
        }
    }

    TEST_F(FailureCauses, a_lock_that_fails_in_the_temporary_folder_is_named_and_leaves_nothing)
    {
        fs::create_directories(m_rt.tmp());
        const std::pair<const char*, const char*> errors[] = {
            { "EIO", "Input/output error (os error 5)" },
            { "EINTR", "Interrupted system call (os error 4)" },
            { "EBADF", "Bad file descriptor (os error 9)" },
        };
        for (const auto& [error, cause] : errors) {
            SCOPED_TRACE(error);
            // Twice: the second run meets no folder of the first.
            for (int i = 0; i < 2; ++i) {
                auto [code, out] = run({ "--cut", m_talk.string() },
                    { std::string("LD_PRELOAD=") + MELDO_FAIL_LOCKS,
                        "FAIL_LOCKS_IN=" + m_rt.tmp().string(),
                        std::string("FAIL_LOCKS=") + error });
                EXPECT_EQ(code, 1);
                EXPECT_EQ(out,
                    "Ошибка распознавания: Не удалось создать временную папку: "
                        + std::string(cause) + "\n");
                EXPECT_EQ(names_in(m_rt.tmp()), std::vector<std::string> {});
            }
        }
        // Without the failing locks the same run goes through.
        auto [code, out] = run({ "--cut", m_talk.string() });
        EXPECT_EQ(code, 0) << out;
    }

    TEST_F(FailureCauses, a_job_folder_without_room_for_its_mark_is_removed_and_the_disk_named)
    {
        SKIP_UNLESS_ROOT("to mount a disk of its own");
        SmallDisk disk(1024 * 1024, 64);
        const fs::path tmp = disk / "tmp";
        fs::create_directories(tmp);
        ScopedEnv tmp_env("TOVRIN_TMP", tmp.string());
        // Room for the user's own folder and the job's folder in it, none for the mark inside it.
        disk.fill_inodes(2);
        auto [code, out] = run({ "--cut", m_talk.string() });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out,
            "Ошибка распознавания: Не удалось создать временную папку: No space left on device "
            "(os error 28)\n");
        EXPECT_EQ(names_in(tmp), std::vector<std::string> { platform::user_temp_name() });
        EXPECT_EQ(names_in(tmp / platform::user_temp_name()), std::vector<std::string> {});
    }

    // Anything but a regular file given as the recording is refused before any tool runs, with
    // what it is said: a FIFO never holds the run. A recording FFmpeg knows yet cannot read (a
    // phone video cut short before its index) is told as damaged, not as a format.
    TEST_F(FailureCauses, a_recording_that_is_no_whole_file_is_named_for_what_it_is)
    {
        const fs::path ffmpeg = this->ffmpeg();
        const fs::path runs = m_rt.work().parent_path() / "ffmpeg-runs.txt";
        fs::remove(ffmpeg);
        write_file(ffmpeg,
            "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
        fs::permissions(ffmpeg, fs::perms::owner_all);
        const fs::path media = m_rt.work();
        ASSERT_EQ(::mkfifo((media / "pipe.wav").c_str(), 0644), 0);
        fs::create_directory(media / "folder.mp4");
        write_file(media / "empty.wav", "");
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string socket_path = (media / "sock.wav").string();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const fs::path whole = m_rt.work().parent_path() / "whole.mp4";
        make_video(whole, 2, Sound::With);
        write_file(media / "cut-short.mp4", read_file(whole).substr(0, 3000));
        const std::string unreadable = "Ошибка распознавания: Не удалось прочитать файл: ";
        const std::pair<std::string, std::string> cases[] = {
            { "pipe.wav", "это именованный канал, а не обычный файл" },
            { "sock.wav", "это сокет, а не обычный файл" },
            { "folder.mp4", "это папка" },
            { "empty.wav", "файл пуст" },
            { "/dev/null", "это устройство, а не обычный файл" },
            { "cut-short.mp4", "файл повреждён или не дописан" },
        };
        const auto before = names_in(media);
        for (const std::string mode : { "--cut", "--subs" }) {
            for (const auto& [name, cause] : cases) {
                SCOPED_TRACE(mode + " " + name);
                fs::remove(runs);
                const fs::path recording = name.starts_with("/") ? fs::path(name) : media / name;
                auto [code, out] = run({ mode, recording.string() });
                EXPECT_EQ(code, 1);
                EXPECT_EQ(out, unreadable + cause + "\n");
                if (name != "cut-short.mp4") {
                    EXPECT_FALSE(fs::exists(runs)) << "FFmpeg ran";
                }
                EXPECT_TRUE(m_rt.calls(kAsrToolName).empty());
                EXPECT_EQ(names_in(media), before);
                EXPECT_EQ(names_in(m_rt.tmp()), std::vector<std::string> {});
            }
        }
        ::close(sock);
    }

    // An output the edit would be refused is told at once, before the transcription, which can
    // take an hour: a FIFO at its name, a card that is read-only.
    TEST_F(FailureCauses, an_output_that_will_be_refused_is_told_before_the_transcription)
    {
        system_ffmpeg();
        const fs::path clip = m_rt.work() / "clip.mp4";
        make_video(clip, 2, Sound::With);
        const fs::path fifo = m_rt.work() / "talk — без пауз.mp3";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        auto [code, out] = run({ "--cut", m_talk.string() });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out,
            "Ошибка обрезки: Не удалось записать файл: " + fifo.string()
                + ": это именованный канал, а не обычный файл\n");
        EXPECT_TRUE(m_rt.calls(kAsrToolName).empty());
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);

        SKIP_UNLESS_ROOT("to mount a read-only disk");
        SmallDisk card(8 * 1024 * 1024);
        fs::copy_file(m_talk, card / "talk.wav");
        fs::copy_file(clip, card / "clip.mp4");
        auto remounted
            = platform::run_to_end("/bin/mount", { "-o", "remount,ro", card.path().string() });
        ASSERT_TRUE(remounted && remounted->exit_code == 0);
        const std::string read_only = ": Read-only file system (os error 30)\n";
        const std::pair<std::vector<std::string>, std::string> cases[] = {
            { { "--cut", (card / "talk.wav").string() },
                "Ошибка обрезки: Не удалось записать файл: "
                    + (card / "talk — без пауз.mp3").string() + read_only },
            { { "--subs", (card / "clip.mp4").string() },
                "Ошибка: Не удалось записать файл: " + (card / "clip — с субтитрами.mp4").string()
                    + read_only },
        };
        for (const auto& [args, said] : cases) {
            SCOPED_TRACE(args.front());
            std::tie(code, out) = run(args);
            EXPECT_EQ(code, 1);
            EXPECT_EQ(out, said);
            EXPECT_TRUE(m_rt.calls(kAsrToolName).empty());
        }
    }

    // Where the system has no /proc (a sandbox, a minimal container), the umask the program
    // started with still shapes a new file, and a tool that must be handed an open file is not
    // started, with the reason named; nothing is left behind.
    TEST_F(FailureCauses, without_proc_the_umask_holds_and_a_run_names_what_it_lacks)
    {
        SKIP_UNLESS_ROOT("to run the program in a mount namespace of its own");
        system_ffmpeg();
        const fs::path said = m_rt.work() / "said.wav";
        auto without_proc = [&](std::vector<std::string> args) {
            args.insert(args.begin(),
                { "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "umount -l /proc && umask 077 && exec \"$0\" \"$@\"",
                    program_path().string() });
            const fs::path out = m_rt.work().parent_path() / "out.txt";
            int code = wait_for_exit(start_program("/usr/bin/unshare", args, out));
            return std::pair { code, read_file(out) };
        };
        auto [code, out] = without_proc({ "--say", "win:ru", said.string(), "Привет" });
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(fs::status(said).permissions(), fs::perms(0600));

        const auto before = names_in(m_rt.work());
        std::tie(code, out) = without_proc({ "--cut", m_talk.string() });
        EXPECT_EQ(code, 1);
        EXPECT_NE(out.find("в системе нет /dev/fd (не смонтирована /proc)"), std::string::npos)
            << out;
        EXPECT_EQ(names_in(m_rt.work()), before);
        EXPECT_EQ(names_in(m_rt.tmp()), std::vector<std::string> {});
        EXPECT_EQ(read_file(m_talk), m_bytes);
    }

} // namespace
} // namespace meldo
