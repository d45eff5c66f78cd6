// The --cut and --subs modes end to end: the program run with a runtime folder whose FFmpeg is
// the real one and whose recogniser is a stand-in printing phrase lines.

#include "core/format.h"
#include "main/media_modes.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <ostream>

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
            m_sherpa = m_runtime.install_recognition_models();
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
        // Kept: 0.00–2.68 and 4.32–7.18 (5.54 s); the filler phrase is dropped. The lengths
        // printed are those the two files play.
        double written = played_seconds(output);
        EXPECT_NEAR(written, 5.54, 0.01);
        EXPECT_EQ(out,
            "Готово: " + one_decimal(played_seconds(source)) + " c -> " + one_decimal(written)
                + " c, пустых фраз убрано 1, файл "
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
            { kThreePhrases, { "--cut" }, "Укажите файл: tovrin-meldo --cut ФАЙЛ\n" },
            { kThreePhrases, { "--cut", "nosuch.mp3" },
                "Ошибка распознавания: Файл не найден: nosuch.mp3\n" },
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

    // Recordings whose sound starts after the file does or has a hole, or whose clock starts at
    // an hour: the recogniser hears the sound where the file has it, so the cut of what it heard
    // keeps sound and picture together.
    struct TimelineInput {
        std::string name;
        std::vector<Source> inputs;
        std::vector<std::string> codecs;
    };

    void PrintTo(const TimelineInput& input, std::ostream* out) { *out << input.name; }

    const std::vector<std::string> kH264Aac
        = { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" };
    const std::vector<std::string> kTvClock
        = { "-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", "3600" };

    const TimelineInput kTimelineInputs[] = {
        { "late.mkv", { kDarkPicture, { late_tone(48000, 2), 2 } }, kH264Aac },
        { "late.mp4", { kDarkPicture, { late_tone(48000, 2), 2 } }, kH264Aac },
        { "hour.ts", { kDarkPicture, late_tone(48000) }, kTvClock },
        { "late.ts", { kDarkPicture, { late_tone(48000, 2), 2 } }, kTvClock },
        // A recorder's dropout: no sound packets from 1 to 3 s.
        { "dropout.mkv", { kDarkPicture, late_tone(48000) + ",aselect='not(between(t,1,3))'" },
            { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le" } },
        { "dropout.ts", { kDarkPicture, late_tone(48000) + ",aselect='not(between(t,1,3))'" },
            kTvClock },
    };

    class MediaModesTimeline : public MediaModes,
                               public ::testing::WithParamInterface<TimelineInput> { };

    TEST_P(MediaModesTimeline, cut_hears_the_sound_on_the_files_own_timeline)
    {
        // The phrases, lead-in included, become 0.3-1.5 and 3.0-5.5 s; the spans 0.12-1.68 and
        // 2.82-5.68 put what happens at 4 s at 4 - 0.12 - 1.14 = 2.74.
        fs::path heard = m_media / "heard.wav";
        recogniser_prints(recogniser_script("copy arg:-1 " + heard.string()
            + "\n"
              "phrase 0.8 2.0 Добрый день\n"
              "phrase 3.5 6.0 До свидания\n"));
        const TimelineInput& c = GetParam();
        fs::path source = m_media / c.name;
        make_media(source, c.inputs, c.codecs);

        auto [code, out] = run_program({ "--cut", source.string() });
        ASSERT_EQ(code, 0) << out;
        // The lead-in and the file, its silence before a late sound included: no more, no less.
        EXPECT_NEAR(probed_seconds(heard), probed_seconds(source) + 0.5, 0.05);
        EXPECT_NEAR(first_sound(heard), 4.5, 0.02);
        fs::path output = m_media / (fs::path(c.name).stem().string() + " — без пауз.mp4");
        double sound = first_sound(output);
        EXPECT_NEAR(sound, 2.74, 0.02);
        EXPECT_NEAR(first_bright_picture(output), sound, 1.0 / 30 + 0.005);
    }

    INSTANTIATE_TEST_SUITE_P(RealInputs, MediaModesTimeline, ::testing::ValuesIn(kTimelineInputs),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaModes, a_drifting_clock_is_followed_without_holes_and_a_dropout_stays_silent)
    {
        // Five minutes of a tone whose timestamps run 0.1 % ahead of its samples, or behind
        // them, as a live capture's clock does, with a real dropout of 0.2 s at 150 s of its
        // clock; at the rate the recogniser hears, too.
        struct Case {
            int rate;
            double drift;
        };
        for (const Case& c : { Case { 48000, 1.001 }, Case { 16000, 0.999 } }) {
            SCOPED_TRACE(c.rate);
            fs::path heard = m_media / "heard.wav";
            recogniser_prints(recogniser_script(
                "copy arg:-1 " + heard.string() + "\nphrase 0.6 300.5 Долгий разговор\n"));
            fs::path source = m_media / "capture.mkv";
            make_media(source,
                { "sine=frequency=440:sample_rate=" + std::to_string(c.rate)
                    + ":duration=300,asetpts=PTS*" + std::to_string(c.drift)
                    + ",aselect='not(between(t,150,150.2))'" },
                { "-c:a", "pcm_s16le" });

            auto [code, out] = run_program({ "--cut", source.string() });
            ASSERT_EQ(code, 0) << out;
            // The recogniser hears the lead-in and the dropout, nothing more; so does the cut.
            // The dropout is whole packets of the sound, up to 64 ms off its times.
            auto in_heard = silences(heard);
            ASSERT_EQ(in_heard.size(), 2u);
            EXPECT_NEAR(in_heard[0].time, 0, 0.01);
            EXPECT_NEAR(in_heard[1].time, 150.5, 0.07);
            EXPECT_NEAR(in_heard[1].value, 0.2, 0.07);
            auto in_cut = silences(m_media / "capture — без пауз.mp3");
            ASSERT_EQ(in_cut.size(), 1u);
            EXPECT_NEAR(in_cut[0].time, 150, 0.07);
            EXPECT_NEAR(in_cut[0].value, in_heard[1].value, 0.02);
            // The sound keeps the clock's time.
            EXPECT_NEAR(probed_seconds(heard), 300 * c.drift + 0.5, 0.05);
        }
    }

    TEST_F(MediaModes, subs_burns_a_video_copy)
    {
        recogniser_prints(kThreePhrases);
        fs::path video = m_media / "clip.mp4";
        make_video(video, 3, Sound::With);

        auto [code, out] = run_program({ "--subs", video.string() });
        fs::path output = m_media / "clip — с субтитрами.mp4";
        EXPECT_EQ(out, "Готово: " + output.string() + "\n");
        EXPECT_EQ(code, 0);
        EXPECT_NE(stream_listing(output).find("Video: h264"), std::string::npos);
    }

    TEST_F(MediaModes, subs_refuses_sound_only_before_the_recogniser_runs)
    {
        // A recogniser that starts leaves a mark and is held until the test lets it go.
        fs::path started = m_media / "recogniser-started";
        fs::path go = m_media / "go";
        recogniser_prints(recogniser_script(
            "write-text " + started.string() + " x\nwait-for " + go.string() + "\n"));
        fs::path wav = m_media / "speech.wav";
        make_media(wav, { "sine=duration=2" }, { "-c:a", "pcm_s16le" });
        struct Case {
            std::vector<std::string> args;
            std::string out;
        };
        const Case cases[] = {
            { { "--subs", wav.string() },
                "Ошибка: Это аудиозапись без картинки — вшивать субтитры не во что\n" },
            // What FFmpeg cannot look at is left to the transcription to name.
            { { "--subs", (m_media / "gone.mp4").string() },
                "Ошибка распознавания: Файл не найден: " + (m_media / "gone.mp4").string() + "\n" },
            { { "--subs" }, "Укажите файл: tovrin-meldo --subs ФАЙЛ\n" },
        };
        for (const auto& c : cases) {
            auto run = std::async(std::launch::async, [&] { return run_program(c.args); });
            EXPECT_TRUE(wait_until([&] {
                return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                    || fs::exists(started);
            }));
            if (fs::exists(started))
                write_file(go, ""); // fail rather than hang
            auto [code, out] = run.get();
            EXPECT_FALSE(fs::exists(started)) << c.out;
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(code, 1);
        }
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
