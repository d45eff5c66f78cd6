// The --cut and --subs modes end to end: the program run with a runtime folder whose FFmpeg is
// the real one and whose recogniser is a stand-in printing phrase lines.

#include "core/format.h"
#include "main/media_modes.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

namespace meldo {
namespace {

    using namespace test;

    // Recogniser lines carry the 0.5 s lead-in: these become 0.1–2.5, 3.0–3.7 and 4.5–7.0 s.
    const std::string kThreePhrases = recogniser_script("phrase 0.6 3.0 Привет, мир\n"
                                                        "phrase 3.5 4.2 Ну, да.\n"
                                                        "phrase 5.0 7.5 До свидания\n");

    class MediaModes : public ::testing::Test {
    protected:
        MediaModes()
            : m_appdata("APPDATA", m_settings.path().string())
        {
            m_runtime.use_system_ffmpeg();
            fs::path root = m_runtime.ffmpeg_path().parent_path().parent_path().parent_path();
            fs::path model = root / "models" / "asr-gigaam-v3";
            for (const char* name :
                { "encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt" })
                write_file(model / name, "");
            write_file(root / "models" / "vad" / "silero_vad.onnx", "");
            m_sherpa = root / "engines" / "sherpa-onnx";
        }

        void recogniser_prints(std::string_view script)
        {
            install_stand_in(m_sherpa, "sherpa-onnx-vad-with-offline-asr", script);
        }

        // Exit code and standard output of the program.
        std::pair<int, std::string> run_program(std::vector<std::string> args)
        {
            auto run = platform::run_to_end(program_path(), args);
            EXPECT_TRUE(run) << run.error().message;
            return run ? std::pair { run->exit_code, run->out } : std::pair { -1, std::string() };
        }

        MediaRuntime m_runtime;
        TempDir m_settings;
        ScopedEnv m_appdata;
        TempDir m_media;
        fs::path m_sherpa;
    };

    TEST_F(MediaModes, cut_prints_lengths_with_latin_c_and_writes_only_the_cut_file)
    {
        recogniser_prints(kThreePhrases);
        // A line feed in the name must not split the one printed line.
        fs::path source = m_media / "speech\nnotes.mp3";
        make_audio(source, 8);

        auto [code, out] = run_program({ "--cut", source.string() });
        fs::path output = m_media / "speech\nnotes — без пауз.mp3";
        // Kept: 0.00–2.68 and 4.32–7.18 (5.54 s); the filler phrase is dropped. The length
        // printed is the file's own, which MP3 frames round up a little.
        double written = probed_seconds(output);
        EXPECT_NEAR(written, 5.54, 0.08);
        EXPECT_EQ(out,
            "Готово: 7.0 c -> " + one_decimal(written) + " c, пустых фраз убрано 1, файл "
                + (m_media / "speech\u2424notes — без пауз.mp3").string() + "\n");
        EXPECT_EQ(code, 0);

        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_media.path()))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(
            files, (std::vector<fs::path> { "speech\nnotes — без пауз.mp3", "speech\nnotes.mp3" }));
    }

    TEST_F(MediaModes, cut_failures_name_the_step_that_failed)
    {
        fs::path source = m_media / "speech.mp3";
        make_audio(source, 2);
        struct Case {
            std::string recogniser;
            std::vector<std::string> args;
            std::string out;
        };
        const Case cases[] = {
            { kThreePhrases, { "--cut" }, "Ошибка распознавания: Файл не найден\n" },
            { recogniser_script("phrase 0.6 1.0 Угу.\n"), { "--cut", source.string(), "ignored" },
                "Ошибка обрезки: В записи не нашлось речи для сохранения\n" },
        };
        for (const auto& c : cases) {
            recogniser_prints(c.recogniser);
            auto [code, out] = run_program(c.args);
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(code, 1);
        }
    }

    TEST_F(MediaModes, subs_burns_a_video_copy_and_refuses_sound_only)
    {
        recogniser_prints(kThreePhrases);
        fs::path video = m_media / "clip.mp4";
        fs::path audio = m_media / "tone.mp3";
        make_video(video, 3, Sound::With);
        make_audio(audio, 2);

        auto [code, out] = run_program({ "--subs", video.string() });
        fs::path output = m_media / "clip — с субтитрами.mp4";
        EXPECT_EQ(out, "Готово: " + output.string() + "\n");
        EXPECT_EQ(code, 0);
        EXPECT_NE(stream_listing(output).find("Video: h264"), std::string::npos);

        auto [audio_code, audio_out] = run_program({ "--subs", audio.string() });
        EXPECT_EQ(audio_out, "Ошибка: Это аудиозапись без картинки — вшивать субтитры не во что\n");
        EXPECT_EQ(audio_code, 1);
    }

    TEST(MediaModeNumbers, one_decimal_rounds_exact_halves_to_even)
    {
        struct Case {
            double value;
            const char* text;
        };
        const Case cases[] = {
            { 0.0, "0.0" },
            { 5.29, "5.3" },
            { 2.25, "2.2" },
            { 0.75, "0.8" },
            { 0.125, "0.1" },
            { 2.35, "2.4" }, // 2.35000000000000008882 lies above the half
            { 1234.96, "1235.0" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(one_decimal(c.value), c.text) << c.value;
    }

} // namespace
} // namespace meldo
