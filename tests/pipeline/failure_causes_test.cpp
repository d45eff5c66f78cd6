// Failures named by their real cause, not blamed on the recording: a tool that a signal ended
// (the system's out-of-memory killer, a person's kill) is named with the signal, and what it
// printed is not trusted; a temporary folder whose lock cannot be taken, or that has no room for
// its mark, says so and leaves nothing behind.

#include "media_test_support.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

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
            { "conversion", [&] { m_rt.stand_in_ffmpeg("write arg:-1 20000\nkill-self 9\n"); },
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
        // Room for the job's folder, none for the mark inside it.
        disk.fill_inodes(1);
        auto [code, out] = run({ "--cut", m_talk.string() });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out,
            "Ошибка распознавания: Не удалось создать временную папку: No space left on device "
            "(os error 28)\n");
        EXPECT_EQ(names_in(tmp), std::vector<std::string> {});
    }

} // namespace
} // namespace meldo
