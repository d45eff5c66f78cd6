// What a rewritten output keeps of the file it replaces, and what it never takes: the new file
// has the old one's mode, owner and group; the clean-up of working files beside it never takes
// the output itself, however it is named, and no output is written into a working file through a
// link; an output that is the recording itself is refused;
// and the archive keeps the recording's path from the root. The program runs as a person runs
// it, with the real FFmpeg and espeak-ng and the stand-in recogniser.

#include "export/export.h"
#include "history/history.h"
#include "media_test_support.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace meldo {
namespace {

    using namespace test;

    constexpr uid_t kNobody = 65534;

    struct Access {
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool operator==(const Access&) const = default;
    };

    void PrintTo(const Access& access, std::ostream* out)
    {
        *out << std::oct << access.mode << std::dec << " " << access.owner << ":" << access.group;
    }

    Access access_of(const fs::path& path)
    {
        struct stat info { };
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return { info.st_mode & 0777, info.st_uid, info.st_gid };
    }

    class ReplacedOutputs : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_rt.script(kAsrToolName,
                recogniser_script("phrase 0.6 1.4 Привет, мир\nphrase 2.0 2.8 До свидания\n"));
        }

        // Exit code and standard output of the program, with `env` added to the test's.
        std::pair<int, std::string> run(
            const std::vector<std::string>& args, std::vector<std::string> env = {})
        {
            const fs::path out = m_rt.work().parent_path() / "out.txt";
            int code = wait_for_exit(start_program(program_path(), args, out, std::move(env)));
            return { code, read_file(out) };
        }

        fs::path work() const { return m_rt.work(); }

        TestRuntime m_rt;
    };

    TEST_F(ReplacedOutputs, every_writer_keeps_the_mode_and_owner_of_the_file_it_replaces)
    {
        SKIP_UNLESS_ROOT("to give the replaced files to another user");
        const fs::path talk = work() / "talk.wav";
        make_tone(talk, 3);
        const std::vector<Segment> phrases = { phrase(0.1, 0.9, "Привет") };

        // Each writer and the files it replaces.
        struct Writer {
            std::string name;
            std::vector<fs::path> outputs;
            std::function<void()> write;
        };
        std::vector<fs::path> transcripts;
        for (const auto& name :
            { "расшифровка.docx", "расшифровка.txt", "расшифровка с таймкодами.txt", "субтитры.srt",
                "субтитры.vtt", "расшифровка для печати.html", "расшифровка.json" })
            transcripts.push_back(work() / ("talk — " + std::string(name)));
        const std::vector<Writer> writers = {
            { "export", transcripts,
                [&] {
                    auto written
                        = export_transcript(talk.string(), phrases, { "all" }, settings_default());
                    ASSERT_TRUE(written) << written.error().message;
                } },
            { "settings", { settings_path() },
                [&] { ASSERT_TRUE(save_settings(settings_default())); } },
            { "--cut", { work() / "talk — без пауз.mp3" },
                [&] {
                    auto [code, out] = run({ "--cut", talk.string() });
                    ASSERT_EQ(code, 0) << out;
                } },
            { "--say", { work() / "speech.wav" },
                [&] {
                    auto [code, out]
                        = run({ "--say", "win:ru", (work() / "speech.wav").string(), "Привет" });
                    ASSERT_EQ(code, 0) << out;
                } },
        };

        // A new name takes what the umask gives; a replaced file keeps what it had.
        const mode_t umask_before = ::umask(027);
        struct Case {
            std::optional<Access> before;
            Access after;
        };
        const Case cases[] = {
            { std::nullopt, { 0640, 0, 0 } },
            { Access { 0600, 0, 0 }, { 0600, 0, 0 } },
            { Access { 0600, 4321, 4322 }, { 0600, 4321, 4322 } },
            { Access { 0640, 4321, 4322 }, { 0640, 4321, 4322 } },
            { Access { 0664, 0, 4322 }, { 0664, 0, 4322 } },
        };
        for (const Writer& writer : writers) {
            for (const Case& c : cases) {
                SCOPED_TRACE(writer.name + " " + testing::PrintToString(c.before));
                for (const fs::path& output : writer.outputs) {
                    fs::create_directories(output.parent_path());
                    fs::remove(output);
                    if (c.before) {
                        write_file(output, "the person's own file");
                        ASSERT_EQ(::chown(output.c_str(), c.before->owner, c.before->group), 0);
                        ASSERT_EQ(::chmod(output.c_str(), c.before->mode), 0);
                    }
                }
                writer.write();
                for (const fs::path& output : writer.outputs) {
                    EXPECT_NE(read_file(output), "the person's own file") << output;
                    EXPECT_EQ(access_of(output), c.after) << output;
                }
            }
        }
        ::umask(umask_before);
    }

    TEST_F(ReplacedOutputs, a_user_who_may_not_keep_the_owner_or_group_gives_no_one_more)
    {
        SKIP_UNLESS_ROOT("to run the program as another user");
        const fs::path home = work() / "home";
        fs::create_directories(home);
        ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
        fs::permissions(m_rt.work().parent_path(), fs::perms(0755));
        fs::permissions(work(), fs::perms(0755));
        fs::create_directories(m_rt.shared_tmp());
        ASSERT_EQ(::chown(m_rt.shared_tmp().c_str(), kNobody, kNobody), 0);
        const fs::path program = copy_program(home);
        const fs::path speech = home / "speech.wav";
        const std::pair<Access, Access> cases[] = {
            // The user's own file of a group the user is not in: the new file is of the
            // user's group, which may hold other people, so that group gets what others get.
            { { 0640, kNobody, 4322 }, { 0600, kNobody, kNobody } },
            { { 0664, kNobody, 4322 }, { 0644, kNobody, kNobody } },
            // Another user's file that the user's group may write: the user owns the new one.
            { { 0060, 4321, kNobody }, { 0660, kNobody, kNobody } },
        };
        for (const auto& [before, after] : cases) {
            SCOPED_TRACE(testing::PrintToString(before));
            write_file(speech, "the person's own file");
            ASSERT_EQ(::chown(speech.c_str(), before.owner, before.group), 0);
            ASSERT_EQ(::chmod(speech.c_str(), before.mode), 0);
            auto ran = platform::run_to_end("/usr/bin/setpriv",
                { "--reuid=65534", "--regid=65534", "--clear-groups", "--", program.string(),
                    "--say", "win:ru", speech.string(), "Привет" });
            ASSERT_TRUE(ran);
            ASSERT_EQ(ran->exit_code, 0) << ran->out;
            EXPECT_EQ(access_of(speech), after);
        }
    }

    TEST_F(
        ReplacedOutputs, the_sweep_never_takes_an_output_named_like_a_working_file_nor_writes_one)
    {
        // The output itself bears a working file's name...
        const fs::path odd = work() / "речь.tovrin-1-0.tmp";
        auto [code, out] = run({ "--say", "win:ru", odd.string(), "Привет" });
        ASSERT_EQ(code, 0) << out;
        EXPECT_TRUE(out.starts_with("Готово: ")) << out;
        EXPECT_EQ(names_in(work()), std::vector<std::string> { odd.filename() });
        EXPECT_TRUE(read_file(odd).starts_with("RIFF"));

        // A link to a file named so is refused, for speech and for an edit: the clean-up of the
        // next output in that folder would take the file, and a written file would be lost. The
        // file and the link stay as they were.
        const fs::path talk = work() / "talk.wav";
        make_tone(talk, 3);
        fs::remove(odd);
        struct Case {
            std::vector<std::string> args;
            fs::path link;
            std::string target;
            std::string failure; // the mode's own words before the output's name
        };
        const Case cases[] = {
            { { "--say", "win:ru", (work() / "речь.wav").string(), "Привет" }, work() / "речь.wav",
                "цель.tovrin-4-0.tmp", "Ошибка: Не удалось сохранить " },
            { { "--cut", talk.string() }, work() / "talk — без пауз.mp3", "обрезка.tovrin-5-0.tmp",
                "Ошибка обрезки: Не удалось записать файл: " },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.front());
            fs::create_symlink(c.target, c.link);
            write_file(work() / c.target, "the person's own file");
            const auto before = names_in(work());
            auto [code, out] = run(c.args);
            EXPECT_EQ(code, 1);
            EXPECT_EQ(out,
                c.failure + c.link.string() + ": ссылка ведёт на рабочий файл программы: "
                    + (work() / c.target).string() + "\n");
            EXPECT_EQ(read_file(work() / c.target), "the person's own file");
            EXPECT_EQ(fs::read_symlink(c.link), c.target);
            EXPECT_EQ(names_in(work()), before);
            fs::remove(c.link);
            fs::remove(work() / c.target);
        }
    }

    TEST_F(ReplacedOutputs, the_clean_up_beside_an_output_is_done_before_the_output_takes_its_place)
    {
        // A stop once the output is in place ends the run with «Готово», however slowly the
        // folder lists: nothing is left to do by then but to say so.
        const fs::path talk = work() / "talk.wav";
        make_tone(talk, 3);
        const fs::path reached = m_rt.work().parent_path() / "reached";
        const fs::path gate = m_rt.work().parent_path() / "gate";
        const fs::path killed = work() / "был.tovrin-999999-1.tmp";
        struct Case {
            std::vector<std::string> args;
            fs::path output;
        };
        const Case cases[] = {
            { { "--cut", talk.string() }, work() / "talk — без пауз.mp3" },
            { { "--say", "win:ru", (work() / "out.wav").string(), "Привет" }, work() / "out.wav" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.front());
            fs::remove(reached);
            fs::remove(gate);
            write_file(killed, "x");
            const fs::path out = m_rt.work().parent_path() / "out.txt";
            pid_t program = start_program(program_path(), c.args, out,
                { std::string("LD_PRELOAD=") + MELDO_HOLD_AFTER_RENAME,
                    "HOLD_RENAMED_TO=" + c.output.filename().string(),
                    "HOLD_REACHED=" + reached.string(), "HOLD_UNTIL=" + gate.string() });
            ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
            EXPECT_FALSE(fs::exists(killed));
            write_file(gate, "");
            EXPECT_EQ(wait_for_exit(program), 0) << read_file(out);
            EXPECT_TRUE(read_file(out).starts_with("Готово: ")) << read_file(out);
        }
    }

    TEST_F(ReplacedOutputs, an_output_that_is_the_recording_itself_is_refused)
    {
        const fs::path talk = work() / "talk.wav";
        const fs::path clip = work() / "clip.mp4";
        make_tone(talk, 3);
        make_video(clip, 3, Sound::With);
        const std::string talk_bytes = read_file(talk);
        const std::string clip_bytes = read_file(clip);
        const std::string refused = "это сама исходная запись, её нельзя заменить";

        // A link at the output's name to the recording, and a second hard link of it.
        for (bool hard : { false, true }) {
            SCOPED_TRACE(hard ? "hard link" : "symbolic link");
            auto link = [&](const fs::path& from, const fs::path& to) {
                hard ? fs::create_hard_link(to, from) : fs::create_symlink(to.filename(), from);
            };
            const fs::path cut = work() / "talk — без пауз.mp3";
            const fs::path subs = work() / "clip — с субтитрами.mp4";
            const fs::path transcript = work() / "talk — расшифровка.txt";
            link(cut, talk);
            link(subs, clip);
            link(transcript, talk);

            auto [cut_code, cut_out] = run({ "--cut", talk.string() });
            EXPECT_EQ(cut_code, 1);
            EXPECT_EQ(cut_out,
                "Ошибка обрезки: Не удалось записать файл: " + cut.string() + ": " + refused
                    + "\n");
            auto [subs_code, subs_out] = run({ "--subs", clip.string() });
            EXPECT_EQ(subs_code, 1);
            EXPECT_EQ(subs_out,
                "Ошибка: Не удалось записать файл: " + subs.string() + ": " + refused + "\n");
            auto exported = export_transcript(talk.string(), { phrase(0.1, 0.9) }, { "txt" }, {});
            ASSERT_FALSE(exported);
            EXPECT_EQ(exported.error().message,
                "Не удалось сохранить " + transcript.string() + ": " + refused);

            EXPECT_EQ(read_file(talk), talk_bytes);
            EXPECT_EQ(read_file(clip), clip_bytes);
            EXPECT_EQ(names_in(work()).size(), 5u) << testing::PrintToString(names_in(work()));
            for (const fs::path& made : { cut, subs, transcript })
                fs::remove(made);
        }
    }

    TEST_F(ReplacedOutputs, a_mode_given_a_relative_path_archives_it_from_the_root)
    {
        make_tone(work() / "talk.wav", 3);
        const fs::path out = m_rt.work().parent_path() / "out.txt";
        int code = wait_for_exit(start_program("/usr/bin/env",
            { "-C", work().string(), program_path().string(), "--cut", "talk.wav" }, out));
        ASSERT_EQ(code, 0) << read_file(out);
        auto items = list_entries();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].path, (work() / "talk.wav").string());
        EXPECT_TRUE(items[0].exists);
    }

} // namespace
} // namespace meldo
