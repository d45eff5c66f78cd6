// Outputs that are not an ordinary file on a disk with room: a full disk, a full temporary
// folder, a FIFO, a file made read-only, a link to another disk. The program runs as a person
// runs it (as root here), with the real FFmpeg and espeak-ng and the stand-in recogniser.
// Whatever stood at an output's name stays as it was, nothing is left beside it, and the
// message says why; an output that can be written is written.

#include "media_test_support.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace meldo {
namespace {

    using namespace test;

    constexpr const char* kNoSpace = "No space left on device (os error 28)";
    constexpr const char* kDenied = "Permission denied (os error 13)";
    constexpr const char* kFifo = "это именованный канал, а не обычный файл";

    // What lies in a folder: each entry's kind, mode, inode and, for a file, its bytes.
    struct EntryState {
        fs::file_type type;
        fs::perms perms;
        ino_t inode;
        std::string bytes;
        bool operator==(const EntryState&) const = default;
    };
    using Snapshot = std::map<fs::path, EntryState>;

    Snapshot snapshot(const fs::path& folder)
    {
        Snapshot entries;
        for (const auto& entry : fs::directory_iterator(folder)) {
            struct stat info { };
            ::lstat(entry.path().c_str(), &info);
            auto status = entry.symlink_status();
            entries[entry.path().filename()] = { status.type(), status.permissions(), info.st_ino,
                status.type() == fs::file_type::regular ? read_file(entry.path()) : "" };
        }
        return entries;
    }

    class OutputFiles : public ::testing::Test {
    protected:
        void SetUp() override
        {
            build_runtime(runtime());
            // Recogniser lines carry the 0.5 s lead-in: 0.1–2.5 s and 4.5–7.0 s.
            install_stand_in(runtime() / "engines" / "sherpa-onnx",
                "sherpa-onnx-vad-with-offline-asr",
                recogniser_script("phrase 0.6 3.0 Привет, мир\nphrase 5.0 7.5 До свидания\n"));
            // A copy of the program, so that the self-test's report lands in this test's folder.
            fs::create_directories(bin());
            copy_program(bin());
            fs::create_directories(media());
        }

        fs::path runtime() const { return m_dir / "runtime"; }
        fs::path bin() const { return m_dir / "bin"; }
        fs::path media() const { return m_dir / "media"; }

        // Exit code and standard output, or for the self-test its report's last line. A run
        // that has not ended in the time that marks a hang is stopped: something held it.
        std::pair<int, std::string> run_program(std::vector<std::string> args)
        {
            fs::remove(bin() / "tovrin-selftest.log");
            bool selftest = args.front() == "--selftest";
            args.insert(args.begin(),
                { "--kill-after=5", std::to_string(kHangLimit.count()),
                    (bin() / "tovrin-meldo").string() });
            auto run = platform::run_to_end("/usr/bin/timeout", args);
            EXPECT_TRUE(run) << run.error().message;
            if (!run)
                return { -1, "" };
            EXPECT_NE(run->exit_code, 124) << "the program did not end";
            if (!selftest)
                return { run->exit_code, run->out };
            std::string report = read_file(bin() / "tovrin-selftest.log");
            auto last
                = report.size() < 2 ? std::string::npos : report.rfind('\n', report.size() - 2);
            return { run->exit_code, last == std::string::npos ? report : report.substr(last + 1) };
        }

        TempDir m_dir;
        ScopedEnv m_runtime_env { "TOVRIN_RUNTIME", runtime().string() };
        ScopedEnv m_tmp_env { "TOVRIN_TMP", (m_dir / "tmp").string() };
        ScopedEnv m_appdata_env { "APPDATA", (m_dir / "appdata").string() };
        ScopedEnv m_log_env { "STAND_IN_LOG", std::nullopt };
    };

    // What stands at an output's name, each case a run of its own that ctest may spread. A media
    // edit meets a nearly full disk, as in the field; the small files a full one.
    enum class Obstacle { NearlyFullDisk, FullDisk, Fifo, ReadOnly };
    struct ObstacleCase {
        std::string name;
        Obstacle obstacle;
        std::vector<std::string> args; // {disk} stands for the disk's folder
        std::string output; // the earlier output, on the disk
        std::string line; // and {out} for the output's path
    };
    const std::string kCutFailed = "Ошибка обрезки: Не удалось записать файл: {out}: ";
    const std::string kBurnFailed = "Ошибка: Не удалось записать файл: {out}: ";
    const std::string kSayFailed = "Ошибка: Не удалось сохранить {out}: ";
    const std::string kSelftestFailed = "FAIL {disk}/tone.mp3: Не удалось сохранить {out}: ";
    const ObstacleCase kObstacleCases[] = {
        { "nearly_full_disk_cut", Obstacle::NearlyFullDisk, { "--cut", "{disk}/tone.mp3" },
            "tone — без пауз.mp3", kCutFailed + kNoSpace + "\n" },
        { "nearly_full_disk_subs", Obstacle::NearlyFullDisk, { "--subs", "{disk}/clip.mp4" },
            "clip — с субтитрами.mp4", kBurnFailed + kNoSpace + "\n" },
        { "full_disk_selftest", Obstacle::FullDisk, { "--selftest", "{disk}/tone.mp3" },
            "tone — расшифровка.docx",
            "FAIL {disk}/tone.mp3: Ошибка записи Word: {out}: " + std::string(kNoSpace) + "\n" },
        { "full_disk_say", Obstacle::FullDisk,
            { "--say", "win:ru", "{disk}/out.wav", "Привет", "мир" }, "out.wav",
            kSayFailed + kNoSpace + "\n" },
        { "fifo_selftest", Obstacle::Fifo, { "--selftest", "{disk}/tone.mp3" },
            "tone — расшифровка.txt", kSelftestFailed + kFifo + "\n" },
        { "fifo_cut", Obstacle::Fifo, { "--cut", "{disk}/tone.mp3" }, "tone — без пауз.mp3",
            kCutFailed + kFifo + "\n" },
        { "fifo_say", Obstacle::Fifo, { "--say", "win:ru", "{disk}/out.wav", "Привет" }, "out.wav",
            kSayFailed + kFifo + "\n" },
        // Read-only outputs hold against root too, who could write them.
        { "read_only_cut", Obstacle::ReadOnly, { "--cut", "{disk}/tone.mp3" },
            "tone — без пауз.mp3", kCutFailed + kDenied + "\n" },
        { "read_only_selftest", Obstacle::ReadOnly, { "--selftest", "{disk}/tone.mp3" },
            "tone — субтитры.srt", kSelftestFailed + kDenied + "\n" },
        { "read_only_say", Obstacle::ReadOnly, { "--say", "win:ru", "{disk}/out.wav", "Привет" },
            "out.wav", kSayFailed + kDenied + "\n" },
    };

    // ctest lists each case by its name.
    void PrintTo(const ObstacleCase& c, std::ostream* out) { *out << c.name; }

    class OutputObstacles : public OutputFiles,
                            public ::testing::WithParamInterface<ObstacleCase> { };

    TEST_P(OutputObstacles, what_stands_at_an_output_name_is_kept_and_the_run_says_why)
    {
        SKIP_UNLESS_ROOT("to mount a disk of its own");
        const ObstacleCase& c = GetParam();
        SmallDisk disk;
        const fs::path output = disk / c.output;
        auto place = [&](std::string text) {
            for (auto [key, path] : { std::pair { "{disk}", disk.path() }, { "{out}", output } })
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                    text.replace(at, std::string_view(key).size(), path.string());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(place(arg));
        make_audio(disk / "tone.mp3", 8);
        make_video(disk / "clip.mp4", 3, Sound::With);
        switch (c.obstacle) {
        case Obstacle::NearlyFullDisk:
        case Obstacle::FullDisk:
            write_file(output, "an earlier output the disk holds");
            disk.fill(c.obstacle == Obstacle::NearlyFullDisk ? 16 * 1024 : 0);
            break;
        case Obstacle::Fifo:
            ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);
            break;
        case Obstacle::ReadOnly:
            write_file(output, "made read-only by its owner");
            fs::permissions(output, fs::perms(0444));
            break;
        }
        // A self-test writes the transcripts before the one that fails; nothing else appears,
        // and nothing that was there changes.
        Snapshot before = snapshot(disk.path());
        auto [code, line] = run_program(args);
        EXPECT_EQ(line, place(c.line));
        EXPECT_EQ(code, 1);
        Snapshot after = snapshot(disk.path());
        if (args.front() == "--selftest") {
            std::erase_if(after, [&](const auto& entry) {
                return !before.contains(entry.first)
                    && entry.first.string().starts_with("tone — расшифровка");
            });
        }
        EXPECT_EQ(after, before);
    }

    INSTANTIATE_TEST_SUITE_P(EachMode, OutputObstacles, ::testing::ValuesIn(kObstacleCases),
        [](const auto& info) { return info.param.name; });

    TEST_F(OutputFiles, a_full_temporary_folder_is_named_and_not_blamed_on_the_recording)
    {
        SKIP_UNLESS_ROOT("to mount a disk of its own");
        SmallDisk disk;
        fs::create_directories(disk / "tmp");
        disk.fill();
        ScopedEnv tmp_env("TOVRIN_TMP", (disk / "tmp").string());
        make_audio(media() / "tone.mp3", 8);

        auto [code, out] = run_program({ "--cut", (media() / "tone.mp3").string() });
        EXPECT_EQ(out,
            "Ошибка распознавания: Не удалось записать во временную папку "
                + (disk / "tmp").string() + ": " + kNoSpace + "\n");
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(fs::is_empty(disk / "tmp" / platform::user_temp_name()));
    }

    TEST_F(OutputFiles, an_output_linked_to_another_disk_is_written_through_the_link)
    {
        SKIP_UNLESS_ROOT("to mount a disk of its own");
        make_audio(media() / "tone.mp3", 8);
        make_video(media() / "clip.mp4", 3, Sound::With);
        struct Case {
            std::vector<std::string> args;
            std::string link; // beside the source, leading to the other disk
            std::vector<std::string> streams; // of the file written there
        };
        const Case cases[] = {
            { { "--cut", (media() / "tone.mp3").string() }, "tone — без пауз.mp3",
                { "audio mp3" } },
            { { "--subs", (media() / "clip.mp4").string() }, "clip — с субтитрами.mp4",
                { "video h264 yuv420p", "audio aac" } },
            { { "--say", "win:ru", (media() / "speech.wav").string(), "Привет" }, "speech.wav",
                { "audio pcm_s16le" } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.front());
            SmallDisk other;
            const fs::path target = other / "kept here.bin";
            write_file(target, "an earlier output on another disk");
            fs::create_symlink(target, media() / c.link);
            Snapshot media_before = snapshot(media());

            auto [code, out] = run_program(c.args);
            EXPECT_TRUE(out.starts_with("Готово: ")) << out;
            EXPECT_EQ(code, 0);
            EXPECT_EQ(snapshot(media()), media_before);
            EXPECT_EQ(probed_streams(target), c.streams);
            EXPECT_EQ(snapshot(other.path()).size(), 1u);
            fs::remove(media() / c.link);
        }
    }

    TEST_F(OutputFiles, a_dangling_link_at_an_output_name_stays_and_its_target_is_written)
    {
        make_audio(media() / "tone.mp3", 8);
        make_video(media() / "clip.mp4", 3, Sound::With);
        struct Case {
            std::vector<std::string> args;
            std::string link; // beside the source
            std::string failed; // the line when the link leads into a missing folder
            std::vector<std::string> streams; // of the file written where it leads
        };
        const Case cases[] = {
            { { "--cut", (media() / "tone.mp3").string() }, "tone — без пауз.mp3",
                "Ошибка обрезки: Не удалось записать файл: ", { "audio mp3" } },
            { { "--subs", (media() / "clip.mp4").string() }, "clip — с субтитрами.mp4",
                "Ошибка: Не удалось записать файл: ", { "video h264 yuv420p", "audio aac" } },
            { { "--say", "win:ru", (media() / "speech.wav").string(), "Привет" }, "speech.wav",
                "Ошибка: Не удалось сохранить ", { "audio pcm_s16le" } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.front());
            const fs::path link = media() / c.link;

            // Into a folder that is not there: the run says so, and nothing changes.
            fs::create_symlink("missing/new.bin", link);
            Snapshot before = snapshot(media());
            auto [code, out] = run_program(c.args);
            EXPECT_EQ(out,
                c.failed + link.string() + ": ссылка ведёт в папку, которой нет: "
                    + (media() / "missing").string() + "\n");
            EXPECT_EQ(code, 1);
            EXPECT_EQ(snapshot(media()), before);
            fs::remove(link);

            // Into a folder that is: the file is made there, and the link stays as it was.
            fs::create_directories(media() / "there");
            fs::create_symlink("there/new.bin", link);
            before = snapshot(media());
            std::tie(code, out) = run_program(c.args);
            EXPECT_TRUE(out.starts_with("Готово: ") && out.ends_with(link.string() + "\n")) << out;
            EXPECT_EQ(code, 0);
            EXPECT_EQ(snapshot(media()), before);
            EXPECT_EQ(fs::read_symlink(link), "there/new.bin");
            EXPECT_EQ(probed_streams(media() / "there" / "new.bin"), c.streams);
            EXPECT_EQ(snapshot(media() / "there").size(), 1u);
            fs::remove(link);
            fs::remove_all(media() / "there");
        }
    }

} // namespace
} // namespace meldo
