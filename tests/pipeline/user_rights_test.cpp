// Failures as a user without root's rights meets them: the program run as "nobody" on files it
// may not read and into folders and files it may not write. Each message names the user's own
// file and the real cause, and nothing that was there changes.

#include "media_test_support.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace meldo {
namespace {

    using namespace test;

    constexpr uid_t kNobody = 65534;
    constexpr const char* kDenied = "Permission denied (os error 13)";

    // Every file under `folder`: its mode and bytes.
    using Snapshot = std::map<fs::path, std::pair<fs::perms, std::string>>;
    Snapshot snapshot(const fs::path& folder)
    {
        Snapshot files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                files[entry.path()] = { entry.status().permissions(), read_file(entry.path()) };
        }
        return files;
    }

    class UserRights : public ::testing::Test {
    protected:
        void SetUp() override
        {
            SKIP_UNLESS_ROOT("to hand files to another user and run the program as that user");
            fs::permissions(m_dir.path(), fs::perms(0755));
            build_runtime(runtime());
            // Recogniser lines carry the 0.5 s lead-in.
            install_stand_in(runtime() / "engines" / "sherpa-onnx",
                "sherpa-onnx-vad-with-offline-asr",
                recogniser_script("phrase 0.6 1.6 Привет, мир\nphrase 2.0 2.8 До свидания\n"));
            // The stand-ins are links into the build folder, which another user may not be
            // able to enter: they become copies.
            for (const auto& entry :
                fs::directory_iterator(runtime() / "engines" / "sherpa-onnx")) {
                if (!entry.is_symlink())
                    continue;
                fs::path target = fs::read_symlink(entry.path());
                fs::remove(entry.path());
                fs::copy_file(target, entry.path());
            }
            for (const fs::path& folder : { tmp(), appdata(), home(), bin() }) {
                fs::create_directories(folder);
                owned_by_nobody(folder);
            }
            fs::create_directories(locked());
            fs::create_directories(hidden());
            fs::permissions(hidden(), fs::perms(0700));
            copy_program(bin());
        }

        fs::path runtime() const { return m_dir / "runtime"; }
        fs::path tmp() const { return m_dir / "tmp"; }
        fs::path appdata() const { return m_dir / "appdata"; }
        fs::path home() const { return m_dir / "home"; } // the user's own folder
        fs::path locked() const { return m_dir / "locked"; } // the user may read, not write
        fs::path hidden() const { return m_dir / "hidden"; } // the user may not enter
        fs::path bin() const { return m_dir / "bin"; } // a copy of the program, for its report

        static void owned_by_nobody(const fs::path& path)
        {
            ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
        }

        // A file of the user's that the user made read-only.
        static void protect(const fs::path& path)
        {
            write_file(path, "the user's own " + path.filename().string());
            owned_by_nobody(path);
            fs::permissions(path, fs::perms(0444));
        }

        // Exit code and standard output of the program run as nobody.
        std::pair<int, std::string> run_as_nobody(std::vector<std::string> args)
        {
            args.insert(args.begin(),
                { "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                    (bin() / "tovrin-meldo").string() });
            auto run = platform::run_to_end("/usr/bin/setpriv", args);
            EXPECT_TRUE(run) << run.error().message;
            return run ? std::pair { run->exit_code, run->out } : std::pair { -1, std::string() };
        }

        TempDir m_dir;
        ScopedEnv m_runtime_env { "TOVRIN_RUNTIME", runtime().string() };
        ScopedEnv m_tmp_env { "TOVRIN_TMP", tmp().string() };
        ScopedEnv m_appdata_env { "APPDATA", appdata().string() };
        ScopedEnv m_log_env { "STAND_IN_LOG", std::nullopt };
    };

    TEST_F(UserRights, failures_name_the_users_file_and_the_real_cause_and_change_nothing)
    {
        const fs::path secret = locked() / "secret.mp3"; // root's, not for others to read
        const fs::path unreachable = hidden() / "talk.mp3";
        const fs::path shared = locked() / "tone.mp3"; // readable in a folder not the user's
        const fs::path tone = home() / "tone.mp3";
        const fs::path clip = home() / "clip.mp4";
        for (const fs::path& audio : { secret, unreachable, shared, tone })
            make_audio(audio, 3);
        make_video(clip, 3, Sound::With);
        fs::permissions(secret, fs::perms(0600));
        for (const fs::path& file : { tone, clip })
            owned_by_nobody(file);

        const fs::path cut_output = home() / "tone — без пауз.mp3";
        const fs::path subs_output = home() / "clip — с субтитрами.mp4";
        const fs::path speech_output = home() / "out.wav";
        const fs::path transcript = home() / "tone — расшифровка.docx";
        for (const fs::path& file : { cut_output, subs_output, speech_output, transcript })
            protect(file);

        struct Case {
            std::vector<std::string> args;
            std::string out; // the line the mode prints
            std::string report; // for the self-test: the line of its report
        };
        const Case cases[] = {
            { { "--cut", secret.string() },
                "Ошибка распознавания: Нет доступа к файлу: " + secret.string() + "\n", "" },
            { { "--subs", unreachable.string() },
                "Ошибка распознавания: Нет доступа к файлу: " + unreachable.string() + "\n", "" },
            { { "--cut", shared.string() },
                "Ошибка обрезки: Не удалось записать файл: "
                    + (locked() / "tone — без пауз.mp3").string() + ": " + kDenied + "\n",
                "" },
            { { "--cut", tone.string() },
                "Ошибка обрезки: Не удалось записать файл: " + cut_output.string() + ": " + kDenied
                    + "\n",
                "" },
            { { "--subs", clip.string() },
                "Ошибка: Не удалось записать файл: " + subs_output.string() + ": " + kDenied + "\n",
                "" },
            { { "--say", "win:ru", (locked() / "out.wav").string(), "Привет" },
                "Ошибка: Не удалось сохранить " + (locked() / "out.wav").string() + ": " + kDenied
                    + "\n",
                "" },
            { { "--say", "win:ru", speech_output.string(), "Привет" },
                "Ошибка: Не удалось сохранить " + speech_output.string() + ": " + kDenied + "\n",
                "" },
            { { "--selftest", tone.string() }, "",
                "FAIL " + tone.string() + ": Не удалось сохранить " + transcript.string() + ": "
                    + kDenied + "\n" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.front() + " " + c.args[1]);
            const Snapshot before = snapshot(home());
            const Snapshot locked_before = snapshot(locked());
            fs::remove(bin() / "tovrin-selftest.log");

            auto [code, out] = run_as_nobody(c.args);
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(code, 1);
            if (!c.report.empty()) {
                std::string report = read_file(bin() / "tovrin-selftest.log");
                EXPECT_TRUE(report.ends_with(c.report)) << report;
            }
            EXPECT_EQ(snapshot(home()), before);
            EXPECT_EQ(snapshot(locked()), locked_before);
        }
    }

    // With a temporary folder every user may write (as /tmp is), another user sees that a job
    // runs and nothing of what it holds: its folder is the owner's alone, and so are its files.
    TEST_F(UserRights, a_job_in_a_shared_temporary_folder_keeps_the_recording_to_its_owner)
    {
        fs::permissions(tmp(), fs::perms(01777));
        const fs::path reached = m_dir / "reached";
        const fs::path gate = m_dir / "gate";
        install_stand_in(runtime() / "engines" / "sherpa-onnx", "sherpa-onnx-vad-with-offline-asr",
            recogniser_script("write-text " + reached.string() + " x\nwait-for " + gate.string()
                + "\nphrase 0.6 1.6 Привет, мир\n"));
        const fs::path tone = home() / "tone.mp3";
        make_audio(tone, 3);

        const fs::path out = m_dir / "out.txt";
        const pid_t program = start_program(program_path(), { "--cut", tone.string() }, out);
        ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
        // The job's folder lies in the user's own folder there, both the user's alone.
        const fs::path own = tmp() / platform::user_temp_name();
        const fs::path folder = own / "job_cut";
        EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
        const std::vector<std::string> held = { ".tovrin-meldo.lock", "audio.wav" };
        EXPECT_EQ(names_in(folder), held);
        for (const std::string& name : held)
            EXPECT_EQ(fs::status(folder / name).permissions(), fs::perms(0600)) << name;
        // Another user can neither list the folder nor read the converted recording.
        for (const auto& [tool, path] :
            { std::pair { "/bin/ls", folder }, std::pair { "/bin/cat", folder / "audio.wav" } }) {
            auto looked = platform::run_to_end("/usr/bin/setpriv",
                { "--reuid=65534", "--regid=65534", "--clear-groups", "--", tool, path.string() });
            ASSERT_TRUE(looked);
            EXPECT_NE(looked->exit_code, 0) << tool;
            EXPECT_EQ(looked->out, "") << tool;
        }
        write_file(gate, "");
        EXPECT_EQ(wait_for_exit(program), 0) << read_file(out);
        EXPECT_EQ(names_in(own), std::vector<std::string> {});
    }

} // namespace
} // namespace meldo
