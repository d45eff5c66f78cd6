// Subtitle burning and the video probe with real FFmpeg on generated recordings, and the exact
// command line as a stand-in FFmpeg receives it.

#include "media/burn.h"
#include "media/video_probe.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace meldo {
namespace {

    using namespace test;

    Segment phrase(double start, double end, std::string text)
    {
        Segment segment;
        segment.start = start;
        segment.end = end;
        segment.text = std::move(text);
        return segment;
    }

    const std::vector<Segment> kPhrases = {
        phrase(0.2, 1.8, "Съешь ещё «мягких» булок — и выпей чаю"),
        phrase(2.0, 2.9, "Ёжик в тумане"),
    };

    class MediaBurn : public ::testing::Test {
    protected:
        MediaRuntime m_runtime;
        TempDir m_media;
    };

    TEST_F(MediaBurn, probe_sees_pictures_but_not_cover_art_or_sound)
    {
        make_audio(m_media / "tone.mp3", 1);
        make_video(m_media / "clip.mp4", 1, Sound::With);
        make_video(m_media / "mute.mp4", 1, Sound::Without);
        make_mp3_with_cover(m_media / "cover.mp3");
        struct Case {
            const char* name;
            bool video;
        };
        const Case cases[] = { { "tone.mp3", false }, { "clip.mp4", true }, { "mute.mp4", true },
            { "cover.mp3", false }, { "missing.mp4", false } };
        for (const auto& c : cases)
            EXPECT_EQ(has_video_stream(kSystemFfmpeg, m_media / c.name).value(), c.video) << c.name;
        EXPECT_FALSE(has_video_stream(m_media / "no-ffmpeg", m_media / "clip.mp4").value());
    }

    TEST_F(MediaBurn, probe_counts_only_stream_lines_of_the_error_output)
    {
        struct Case {
            const char* script;
            bool video;
        };
        const Case cases[] = {
            { "err   Stream #0:0: Video: h264, yuv420p\nexit 1", true },
            { "err     title           : Video: how to\nexit 1", false },
            { "err   Stream #0:1: Video: png, 64x64 (attached pic)\nexit 1", false },
            { "out   Stream #0:0: Video: h264\nexit 1", false },
            { "err   Stream #0:0: video: h264\nexit 1", false },
        };
        for (const auto& c : cases) {
            m_runtime.use_stand_in(c.script);
            EXPECT_EQ(has_video_stream(m_runtime.ffmpeg_path(), "any.mp4").value(), c.video)
                << c.script;
        }
    }

    // Real inputs of the kinds people bring, one test each so that they run side by side.
    struct BurnInput {
        std::string name;
        std::vector<std::string> codecs;
        std::vector<std::string> streams; // of the file written
        int sound_late_by = 0; // seconds into the file where the sound track starts
        std::string picture = "color=c=black:size=320x240:rate=25:duration=4";
        bool interlaced = false; // the picture
    };

    void PrintTo(const BurnInput& input, std::ostream* out) { *out << input.name; }

    const BurnInput kBurnInputs[] = {
        { "camera.mov", { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le" },
            { "video h264 yuv420p", "audio aac" } },
        { "deep.mkv", { "-c:v", "libx264", "-pix_fmt", "yuv422p10le", "-c:a", "flac" },
            { "video h264 yuv420p", "audio aac" } },
        { "full.mkv", { "-c:v", "libx264", "-pix_fmt", "yuv444p", "-c:a", "libvorbis" },
            { "video h264 yuv420p", "audio aac" } },
        { "talk.mkv", { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libopus" },
            { "video h264 yuv420p", "audio opus" } }, // copied
        // Sound that starts 2 s into the file keeps its place, copied or encoded.
        { "late.mp4", { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" },
            { "video h264 yuv420p", "audio aac" }, 2 },
        { "late.mkv", { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "flac" },
            { "video h264 yuv420p", "audio aac" }, 2 },
        // A TV recording: its clock starts at an hour, its picture is interlaced.
        { "hour.ts", { "-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", "3600" },
            { "video h264 yuv420p", "audio aac" } },
        { "tv.ts", kTvCodecs, { "video h264 yuv420p", "audio aac" }, 0,
            "testsrc2=size=320x240:rate=50:duration=4,lutyuv=y=val/16,"
            "tinterlace=mode=interleave_top",
            true },
    };

    class MediaBurnInput : public MediaBurn, public ::testing::WithParamInterface<BurnInput> { };

    TEST_P(MediaBurnInput, gets_a_picture_players_show_and_sound_mp4_holds)
    {
        // Cues from 0.2 to 1.8 s and from 2.0 to 2.9 s over a dark picture of 4 s.
        m_runtime.use_system_ffmpeg();
        const BurnInput& c = GetParam();
        fs::path source = m_media / c.name;
        make_media(source,
            { c.picture,
                { "sine=frequency=330:duration=" + std::to_string(4 - c.sound_late_by),
                    c.sound_late_by } },
            c.codecs);
        auto result = render_burned_subtitles(source, kPhrases, 42);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(probed_streams(result->path), c.streams);
        EXPECT_NEAR(probed_seconds(result->path), 4.0, 0.1);
        EXPECT_NEAR(first_sound(result->path), c.sound_late_by, 0.05);
        // White letters inside a cue; the dark picture alone after the last one.
        auto brightest = brightest_at(result->path, { 1.0, 3.5 });
        EXPECT_GT(brightest[0], 150);
        EXPECT_LT(brightest[1], 40);
        if (c.interlaced) {
            EXPECT_GT(interlaced_share(source), 0.9);
            EXPECT_LT(interlaced_share(result->path), 0.1);
        }
    }

    INSTANTIATE_TEST_SUITE_P(RealInputs, MediaBurnInput, ::testing::ValuesIn(kBurnInputs),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaBurn, video_gets_an_h264_copy_with_the_sound_copied)
    {
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "talk.final.mp4";
        make_video(source, 3, Sound::With);
        auto source_bytes = read_file(source);

        auto result = render_burned_subtitles(source, kPhrases, 42);
        ASSERT_TRUE(result) << result.error().message;
        fs::path output = m_media / "talk.final — с субтитрами.mp4";
        EXPECT_EQ(result->path, output.string());
        EXPECT_DOUBLE_EQ(result->before, 2.9);
        EXPECT_DOUBLE_EQ(result->after, 2.9);
        EXPECT_EQ(result->removed_fillers, 0u);

        std::string listing = stream_listing(output);
        EXPECT_NE(listing.find("Video: h264"), std::string::npos) << listing;
        EXPECT_NE(listing.find("Audio: aac"), std::string::npos) << listing;
        EXPECT_EQ(read_file(source), source_bytes);
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaBurn, relative_source_of_a_video_without_sound)
    {
        // FFmpeg works in the temporary folder, so a relative source must be resolved first.
        m_runtime.use_system_ffmpeg();
        make_video(m_media / "mute.mp4", 2, Sound::Without);
        fs::path before = fs::current_path();
        fs::current_path(m_media.path());
        auto result = render_burned_subtitles("mute.mp4", kPhrases, 42);
        fs::current_path(before);

        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->path, (m_media / "mute — с субтитрами.mp4").string());
        EXPECT_NE(stream_listing(m_media / "mute — с субтитрами.mp4").find("Video: h264"),
            std::string::npos);
    }

    TEST_F(MediaBurn, empty_phrase_list_is_handed_to_ffmpeg_which_decides)
    {
        // The stand-in copies its input to the output the burn names after "-f mp4"; the other
        // runs stop at the copy.
        m_runtime.use_stand_in("err   Stream #0:0: Video: h264\ncopy after:-i after:mp4\n");
        fs::path source = m_media / "clip.mp4";
        write_file(source, "x");

        auto result = render_burned_subtitles(source, {}, 42);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->before, 0.0);
        EXPECT_EQ(result->after, 0.0);
        EXPECT_TRUE(fs::exists(m_media / "clip — с субтитрами.mp4"));
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaBurn, refusals_leave_nothing_behind)
    {
        make_audio(m_media / "tone.mp3", 1);
        make_mp3_with_cover(m_media / "cover.mp3");
        make_video(m_media / "clip.mp4", 1, Sound::With);
        const std::string no_picture = "Это аудиозапись без картинки — вшивать субтитры не во что";
        struct Case {
            bool ffmpeg;
            const char* name;
            std::string message;
        };
        const Case cases[] = {
            { true, "gone.mp4", "Исходный файл не найден" }, { true, "tone.mp3", no_picture },
            { true, "cover.mp3", no_picture }, // cover art is no picture
            { false, "clip.mp4", no_picture }, // no FFmpeg: the probe sees no picture
        };
        for (const auto& c : cases) {
            std::error_code ec;
            fs::remove(m_runtime.ffmpeg_path(), ec);
            if (c.ffmpeg)
                m_runtime.use_system_ffmpeg();
            auto result = render_burned_subtitles(m_media / c.name, kPhrases, 42);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_FALSE(fs::exists(m_media / "tone — с субтитрами.mp4"));
        EXPECT_FALSE(fs::exists(m_media / "cover — с субтитрами.mp4"));
        EXPECT_FALSE(fs::exists(m_media / "clip — с субтитрами.mp4"));
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaBurn, a_subtitle_file_that_cannot_be_written_stops_before_the_burn)
    {
        fs::path log = m_media / "calls.log";
        ScopedEnv log_env("STAND_IN_LOG", log.string());
        m_runtime.use_stand_in("err   Stream #0:0: Video: h264\n");
        write_file(m_runtime.tmp(), "a file where the temporary folder should be");
        fs::path source = m_media / "clip.mp4";
        write_file(source, "x");

        auto result = render_burned_subtitles(source, kPhrases, 42);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
            "Не удалось подготовить субтитры: Not a directory (os error 20)");
        EXPECT_EQ(read_file(log).find("-vf"), std::string::npos);
        EXPECT_FALSE(fs::exists(m_media / "clip — с субтитрами.mp4"));
    }

    TEST_F(MediaBurn, command_line_as_ffmpeg_receives_it_and_a_missing_output_fails)
    {
        // The sound is copied when MP4 holds it and encoded to AAC when it does not.
        struct Case {
            std::string sound_line;
            std::vector<std::string> sound_args;
        };
        const Case cases[] = {
            { "", { "-c:a", "copy" } },
            { "err   Stream #0:2(eng): Audio: aac (LC), 48000 Hz\n", { "-c:a", "copy" } },
            { "err   Stream #0:2: Audio: pcm_s16le, 44100 Hz\n",
                { "-c:a", "aac", "-b:a", "192k" } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.sound_line);
            fs::path log = m_media / "calls.log";
            std::filesystem::remove(log);
            ScopedEnv log_env("STAND_IN_LOG", log.string());
            m_runtime.use_stand_in("err   Stream #0:0: Video: png (attached pic)\n"
                                   "err   Stream #0:1: Video: h264\n"
                + c.sound_line + "err-raw [mp4 @ 0x5581] Could not find tag\\r\\n");
            fs::path source = m_media / "clip.mov";
            write_file(source, "x");

            auto result = render_burned_subtitles(source, kPhrases, 30);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "Не удалось вшить субтитры: Could not find tag");

            std::istringstream lines(read_file(log));
            std::vector<std::string> burn;
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("--- "))
                    burn.clear();
                else
                    burn.push_back(line);
            }
            ASSERT_GT(burn.size(), 17u);
            // The stand-in lists no rate and no packets: the picture on a grid of 30 frames a
            // second, as long as it lasts.
            EXPECT_TRUE(std::regex_match(burn[16],
                std::regex(
                    "pad=ceil\\(iw/2\\)\\*2:ceil\\(ih/2\\)\\*2,fps=30\\.000:start_time=0,"
                    "subtitles=subs\\.tovrin-[0-9]+-[0-9]+\\.srt:force_style='FontName=Arial,"
                    "FontSize=15,PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,"
                    "BorderStyle=1,Outline=1,Shadow=0,MarginV=18'")))
                << burn[16];
            // FFmpeg writes into a working file beside the output through the descriptor it is
            // handed; a failed run leaves neither.
            fs::path output = m_media / "clip — с субтитрами.mp4";
            EXPECT_EQ(burn.back(), "/dev/fd/3");
            // The picture is the stream that is not cover art; the sound, the first track.
            // A packet the source holds only in part is not copied, nor a camera's time code.
            std::vector<std::string> expected = { "-hide_banner", "-loglevel", "level+info",
                "-nostats", "-y", "-fflags", "+discardcorrupt", "-reinit_filter:v", "0", "-i",
                source.string(), "-map", "0:1", "-map", "0:a:0?", "-vf", burn[16], "-c:v",
                "libopenh264", "-pix_fmt", "yuv420p", "-b:v", "2500k" };
            expected.insert(expected.end(), c.sound_args.begin(), c.sound_args.end());
            expected.insert(expected.end(), { "-write_tmcd", "0", "-f", "mp4", burn.back() });
            EXPECT_EQ(burn, expected);
            EXPECT_FALSE(fs::exists(output));
            for (const std::string& name : names_in(m_media.path()))
                EXPECT_EQ(name.find(".tovrin-"), std::string::npos) << name;
        }
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

} // namespace
} // namespace meldo
