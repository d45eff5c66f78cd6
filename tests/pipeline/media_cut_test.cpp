// Cutting to kept phrases with real FFmpeg on generated recordings, and the run's outcome
// judged with a stand-in FFmpeg.

#include "media/cut.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <regex>
#include <sstream>

namespace meldo {
namespace {

    using namespace test;

    const std::vector<Segment> kTwoPhrases = { phrase(0.10, 2.50), phrase(4.00, 6.25) };

    // The argument lines of each FFmpeg run that the stand-in logged.
    std::vector<std::vector<std::string>> logged_runs(const fs::path& log)
    {
        std::vector<std::vector<std::string>> runs;
        std::istringstream lines(read_file(log));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.starts_with("--- "))
                runs.emplace_back();
            else if (!runs.empty())
                runs.back().push_back(line);
        }
        return runs;
    }

    class MediaCut : public ::testing::Test {
    protected:
        MediaRuntime m_runtime;
        TempDir m_media;
    };

    TEST_F(MediaCut, audio_keeps_the_padded_phrases_as_mp3_beside_the_source)
    {
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "speech.mp3";
        make_audio(source, 8);
        auto source_bytes = read_file(source);

        auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "смонтировано");
        ASSERT_TRUE(result) << result.error().message;
        fs::path output = m_media / "speech — смонтировано.mp3";
        EXPECT_EQ(result->path, output.string());
        EXPECT_NEAR(result->before, player_seconds(source), 0.03);
        EXPECT_EQ(result->removed_fillers, 0u);

        // The figure is the file's own length, which MP3 frames round up by a few hundredths.
        EXPECT_NEAR(result->after, player_seconds(output), 0.01);
        EXPECT_NEAR(result->after, 5.29, 0.08);
        std::string listing = stream_listing(output);
        EXPECT_NE(listing.find("Audio: mp3"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("Video:"), std::string::npos) << listing;
        EXPECT_EQ(read_file(source), source_bytes);
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaCut, a_damaged_frame_of_the_source_does_not_fail_the_cut)
    {
        // FFmpeg complains of the frames it cannot decode and goes on; the file still checks out.
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "speech.mp3";
        make_audio(source, 8);
        std::string bytes = read_file(source);
        bytes.replace(bytes.size() / 3, 600, 600, '\x55');
        write_file(source, bytes);
        auto complaints = platform::run_to_end(kSystemFfmpeg,
            { "-hide_banner", "-loglevel", "error", "-i", source.string(), "-f", "null", "-" });
        ASSERT_TRUE(complaints);
        ASSERT_FALSE(complaints->err.empty()) << "the damage went unnoticed";

        auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "смонтировано");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_NEAR(probed_seconds(m_media / "speech — смонтировано.mp3"), 5.29, 0.3);
    }

    // Real inputs of the kinds people bring, one test each so that they run side by side.
    struct CutInput {
        std::string name;
        std::vector<Source> inputs;
        std::vector<std::string> codecs;
        std::vector<std::string> streams; // of the file written
        bool interlaced = false; // the source's picture
    };

    void PrintTo(const CutInput& input, std::ostream* out) { *out << input.name; }

    std::vector<CutInput> cut_inputs()
    {
        const std::string phone_picture = kDarkPicture
            + ",select='not(between(t,0.5,2.5)*lt(mod(n,3),1))'"; // a third of frames lost
        return {
            // 8 kHz WAV comes in quarter-second packets.
            { "voice.wav", { late_tone(8000) }, { "-c:a", "pcm_s16le" }, { "audio mp3" } },
            // Cover art and a title naming "Video:" are no picture.
            { "song.mp3", { late_tone(44100), "color=c=red:size=64x64:duration=0.1" },
                { "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-frames:v", "1",
                    "-disposition:v", "attached_pic", "-metadata", "title=Video: a song" },
                { "audio mp3" } },
            // A phone's clip: 30 fps with frames missing.
            { "phone.mp4", { phone_picture, late_tone(48000) },
                { "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" },
                { "audio mp3", "video h264 yuv420p" } },
            // 10-bit 4:4:4, which few players show.
            { "deep.mkv", { kDarkPicture, late_tone(44100) },
                { "-c:v", "libx264", "-pix_fmt", "yuv444p10le", "-c:a", "flac" },
                { "audio mp3", "video h264 yuv420p" } },
            // Two tracks, the second marked as the one to play: the first is cut.
            { "tracks.mkv", { late_tone(48000), "sine=frequency=880:duration=6" },
                { "-map", "0", "-map", "1", "-c:a", "flac", "-disposition:a:0", "0",
                    "-disposition:a:1", "default" },
                { "audio mp3" } },
            // A recorder that starts the sound 2 s after the picture.
            { "late.mkv", { kDarkPicture, { late_tone(48000, 2), 2 } },
                { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" },
                { "audio mp3", "video h264 yuv420p" } },
            { "late.mp4", { kDarkPicture, { late_tone(48000, 2), 2 } },
                { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" },
                { "audio mp3", "video h264 yuv420p" } },
            // A TV recording, whose clock starts at an hour; cut down, its sound starts late.
            { "hour.ts", { kDarkPicture, late_tone(48000) },
                { "-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", "3600" },
                { "audio mp3", "video h264 yuv420p" } },
            { "late.ts", { kDarkPicture, { late_tone(48000, 2), 2 } },
                { "-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", "3600" },
                { "audio mp3", "video h264 yuv420p" } },
            // Interlaced, top field first, as television sends it.
            { "tv.ts", { kInterlacedPicture, late_tone(48000) }, kTvCodecs,
                { "audio mp3", "video h264 yuv420p" }, true },
        };
    }

    class MediaCutInput : public MediaCut, public ::testing::WithParamInterface<CutInput> { };

    TEST_P(MediaCutInput, keeps_sound_and_picture_together)
    {
        // Spans 0.12-1.68 and 2.82-5.68: what happened at 4 s lands at 4 - 0.12 - 1.14 = 2.74.
        m_runtime.use_system_ffmpeg();
        const CutInput& c = GetParam();
        fs::path source = m_media / c.name;
        make_media(source, c.inputs, c.codecs);
        auto result = render_kept_segments(
            source, { phrase(0.3, 1.5), phrase(3.0, 5.5) }, Fillers::Keep, "без пауз");
        ASSERT_TRUE(result) << result.error().message;
        fs::path output = result->path;
        bool picture = c.streams.size() > 1;
        EXPECT_EQ(output.extension(), picture ? ".mp4" : ".mp3");
        EXPECT_EQ(probed_streams(output), c.streams);
        EXPECT_NEAR(result->after, player_seconds(output), 0.01);
        double sound = first_sound(output);
        EXPECT_NEAR(sound, 2.74, 0.02);
        if (picture) {
            EXPECT_NEAR(first_bright_picture(output), sound, 1.0 / 30 + 0.005);
            // Sound under every kept piece, silence where the source had none yet.
            auto seconds = probed_stream_seconds(output);
            ASSERT_EQ(seconds.size(), 2u);
            EXPECT_NEAR(seconds[0], seconds[1], 0.1);
        }
        if (c.interlaced) {
            EXPECT_GT(interlaced_share(source), 0.9);
            EXPECT_LT(interlaced_share(output), 0.1);
        }
    }

    INSTANTIATE_TEST_SUITE_P(RealInputs, MediaCutInput, ::testing::ValuesIn(cut_inputs()),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaCut, a_long_recording_with_hundreds_of_spans_is_cut_whole)
    {
        // An hour's talk has hundreds of pauses; FFmpeg refuses a plain sum of that many terms.
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "long.mp3";
        make_audio(source, 602);
        std::vector<Segment> phrases;
        for (int i = 0; i < 300; ++i)
            phrases.push_back(phrase(2 * i + 0.5, 2 * i + 1.0));

        auto result = render_kept_segments(source, phrases, Fillers::Keep, "без пауз");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_NEAR(result->after, 300 * (0.5 + 2 * kPhraseMargin), 0.08);
        EXPECT_NEAR(played_seconds(m_media / "long — без пауз.mp3"), result->after, 0.01);
    }

    TEST_F(MediaCut, video_gives_mp4_with_the_cut_audio_first)
    {
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "clip.mp4";
        make_video(source, 8, Sound::With);

        auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "без пауз");
        ASSERT_TRUE(result) << result.error().message;
        fs::path output = m_media / "clip — без пауз.mp4";
        EXPECT_EQ(result->path, output.string());
        std::string listing = stream_listing(output);
        auto audio = listing.find("Stream #0:0");
        auto video = listing.find("Stream #0:1");
        ASSERT_NE(video, std::string::npos) << listing;
        EXPECT_NE(listing.find("Audio: mp3", audio), std::string::npos);
        EXPECT_LT(listing.find("Audio: mp3", audio), video);
        EXPECT_NE(listing.find("Video: h264", video), std::string::npos) << listing;
        EXPECT_NEAR(media_seconds(output), 5.29, 0.15);
    }

    TEST_F(MediaCut, video_without_sound_fails_with_ffmpegs_last_line)
    {
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "mute.mp4";
        make_video(source, 3, Sound::Without);

        auto result = render_kept_segments(source, { phrase(0.5, 1.5) }, Fillers::Keep, "без пауз");
        ASSERT_FALSE(result);
        const std::string prefix = "Не удалось обрезать запись: ";
        ASSERT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
        EXPECT_GT(result.error().message.size(), prefix.size());
        EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaCut, filler_phrases_at_the_end_shorten_after_but_not_before)
    {
        m_runtime.use_system_ffmpeg();
        fs::path source = m_media / "speech.mp3";
        make_audio(source, 8);
        std::vector<Segment> segments = { phrase(0.5, 2.0, "Ну, да."),
            phrase(2.5, 4.0, "Завтра приду"), phrase(6.0, 7.0, "Э-э...") };

        auto result = render_kept_segments(source, segments, Fillers::Drop, "без пауз");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->removed_fillers, 2u);
        EXPECT_NEAR(result->before, player_seconds(source), 0.03);
        EXPECT_NEAR(result->after, 1.86, 0.08);
    }

    // The answer tells the two files' lengths as a player shows them: the recording's own,
    // however much silence follows its last phrase, and the cut's, even where the margins and
    // the frames make it a little longer than the phrases.
    TEST_F(MediaCut, before_and_after_are_the_lengths_of_the_recording_and_of_the_cut)
    {
        m_runtime.use_system_ffmpeg();
        struct Case {
            std::string name;
            int seconds;
            std::vector<Segment> phrases;
        };
        const Case cases[] = {
            { "long silent tail.mp3", 60, { phrase(1.0, 3.0), phrase(4.5, 6.5) } },
            { "speech to the end.mp3", 5, { phrase(0.0, 2.4), phrase(2.6, 5.0) } },
            { "speech to the end.mp4", 5, { phrase(0.2, 2.4), phrase(3.1, 5.0) } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fs::path source = m_media / c.name;
            if (c.name.ends_with(".mp4"))
                make_video(source, c.seconds, Sound::With);
            else
                make_audio(source, c.seconds);
            auto result = render_kept_segments(source, c.phrases, Fillers::Keep, "без пауз");
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_NEAR(result->before, player_seconds(source), 0.03);
            EXPECT_NEAR(result->after, player_seconds(result->path), 0.01);
        }
    }

    TEST_F(MediaCut, two_cuts_at_once_do_not_share_their_script)
    {
        m_runtime.use_system_ffmpeg();
        fs::path first = m_media / "one.mp3";
        fs::path second = m_media / "two.mp3";
        make_audio(first, 8);
        make_audio(second, 8);
        std::vector<Segment> other = { phrase(1.0, 2.0) };

        auto a = std::async(std::launch::async,
            [&] { return render_kept_segments(first, kTwoPhrases, Fillers::Keep, "без пауз"); });
        auto b = std::async(std::launch::async,
            [&] { return render_kept_segments(second, other, Fillers::Keep, "без пауз"); });
        auto ra = a.get();
        auto rb = b.get();
        ASSERT_TRUE(ra) << ra.error().message;
        ASSERT_TRUE(rb) << rb.error().message;
        EXPECT_NEAR(media_seconds(ra->path), 5.29, 0.08);
        EXPECT_NEAR(media_seconds(rb->path), 1.36, 0.08);
    }

    TEST_F(MediaCut, refusals_before_ffmpeg_starts)
    {
        fs::path log = m_media / "calls.log";
        ScopedEnv log_env("STAND_IN_LOG", log.string());
        m_runtime.use_stand_in("");
        fs::path source = m_media / "speech.mp3";
        write_file(source, "x");

        struct Case {
            fs::path path;
            std::vector<Segment> segments;
            std::string message;
        };
        const std::string missing
            = "Исходный файл не найден. Возможно, его удалили или переименовали.";
        const std::string no_speech = "В записи не нашлось речи для сохранения";
        const Case cases[] = {
            { m_media / "gone.mp3", kTwoPhrases, missing },
            { m_media / "gone.mp3", {}, missing }, // the source is checked first
            { source, {}, no_speech },
            { source, { phrase(0.1, 0.4, "Ну"), phrase(1.0, 1.5, "угу, угу") }, no_speech },
        };
        for (const auto& c : cases) {
            auto result = render_kept_segments(c.path, c.segments, Fillers::Drop, "без пауз");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_FALSE(fs::exists(log));
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaCut, command_line_and_script_as_ffmpeg_receives_them)
    {
        fs::path log = m_media / "calls.log";
        fs::path script_copy = m_media / "script-seen.txt";
        ScopedEnv log_env("STAND_IN_LOG", log.string());
        // The stream lines make the probes see a picture and sound; the runs that carry no script
        // stop at the copy, so only the cut writes its output.
        m_runtime.use_stand_in("err   Stream #0:0: Audio: mp3\nerr   Stream #0:1: Video: h264\n"
                               "copy after:-/filter_complex "
            + script_copy.string() + "\nwrite arg:-1 10\n");
        fs::path source = m_media / "talk.final.mov";
        write_file(source, "x");

        auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "без пауз");
        ASSERT_TRUE(result) << result.error().message;
        fs::path output = m_media / "talk.final — без пауз.mp4";
        EXPECT_EQ(result->path, output.string());

        // The cut is the one run with a filter script; the last looks at the file written before
        // it takes the output's place.
        auto runs = logged_runs(log);
        auto scripted = std::ranges::find_if(
            runs, [](const auto& run) { return std::ranges::count(run, "-/filter_complex") > 0; });
        ASSERT_NE(scripted, runs.end());
        const auto& cut = *scripted;
        ASSERT_EQ(cut.size(), 32u);
        // FFmpeg writes into the working file beside the output through the descriptor it is
        // handed, and the probe reads it the same way; the file then takes the output's place.
        // No chapter and no time code of the recording goes with it.
        EXPECT_EQ(cut[31], "/dev/fd/3");
        const std::vector<std::string> expected = { "-hide_banner", "-loglevel", "level+info",
            "-nostats", "-y", "-reinit_filter:v", "0", "-i", source.string(), "-/filter_complex",
            cut[10], "-map", "[a]", "-map", "[v]", "-c:v", "libopenh264", "-pix_fmt", "yuv420p",
            "-b:v", "2500k", "-c:a", "libmp3lame", "-b:a", "128k", "-map_chapters", "-1",
            "-write_tmcd", "0", "-f", "mp4", cut[31] };
        EXPECT_EQ(cut, expected);
        EXPECT_EQ(runs.back(), (std::vector<std::string> { "-hide_banner", "-i", cut[31] }));
        EXPECT_TRUE(fs::exists(output));
        EXPECT_EQ(names_in(m_media.path()).size(), 4u)
            << testing::PrintToString(names_in(m_media.path()));
        EXPECT_EQ(fs::path(cut[10]).parent_path(), m_runtime.tmp());
        // The picture is the stream the probe named; the sound, the first audio track.
        EXPECT_EQ(read_file(script_copy),
            "[0:1]pad=ceil(iw/2)*2:ceil(ih/2)*2,fps=30.000:start_time=0,"
            "tpad=stop_mode=clone:stop_duration=6.434,trim=end_pts=193,"
            "select='between(pts,0,79)+between(pts,114,192)',setpts=N[v];"
            "[0:a:0]aresample=async=1000:flags=res:first_pts=0:min_hard_comp=0.1,"
            "asegment=timestamps=0.000|2.680|3.820|6.430[p0][p1][p2][p3][p4];"
            "[p0]anullsink;[p1]asetpts=PTS-STARTPTS[k1];[p2]anullsink;"
            "[p3]asetpts=PTS-STARTPTS[k3];[p4]anullsink;[k1][k3]concat=n=2:v=0:a=1[a]");
        // The stand-in lists no length, so the figure stays the spans' sum.
        EXPECT_NEAR(result->after, 5.29, 1e-9);
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaCut, ffmpeg_exit_zero_without_a_finished_output_is_a_failure_that_keeps_the_old)
    {
        fs::path source = m_media / "speech.wav";
        write_file(source, "x");
        fs::path output = m_media / "speech — без пауз.mp3";
        write_file(output, "an earlier cut");
        struct Case {
            std::string script;
            std::string message;
        };
        const Case cases[] = {
            { "", "Не удалось обрезать запись: неизвестная ошибка" },
            { "err first\nerr-raw last one\\r\\n", "Не удалось обрезать запись: last one" },
            { "err first\nerr-raw \\n", "Не удалось обрезать запись: first" }, // never blank
            { "err [out] broken\nexit 1", "Не удалось обрезать запись: [out] broken" },
            // A file that lacks the sound is not finished, whatever the exit code; one left
            // empty is one FFmpeg never wrote.
            { "write arg:-1 10", "Не удалось обрезать запись: FFmpeg записал неполный файл" },
            { "err Conversion failed!\nwrite arg:-1 0",
                "Не удалось обрезать запись: Conversion failed!" },
            { "err   Stream #0:0: Audio: mp3\nerr Error writing trailer: Input/output error\n"
              "write arg:-1 10",
                "Не удалось записать файл: " + output.string()
                    + ": Input/output error (os error 5)" },
        };
        for (const auto& c : cases) {
            m_runtime.use_stand_in(c.script);
            auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "без пауз");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(read_file(output), "an earlier cut");
            EXPECT_EQ(std::distance(fs::directory_iterator(m_media.path()), {}), 2);
        }
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    TEST_F(MediaCut, a_script_that_cannot_be_written_stops_before_the_cut)
    {
        fs::path log = m_media / "calls.log";
        ScopedEnv log_env("STAND_IN_LOG", log.string());
        m_runtime.use_stand_in("");
        write_file(m_runtime.tmp(), "a file where the temporary folder should be");
        fs::path source = m_media / "speech.wav";
        write_file(source, "x");

        auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "без пауз");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
            "Не удалось подготовить обработку: Not a directory (os error 20)");
        for (const auto& run : logged_runs(log))
            EXPECT_EQ(std::ranges::count(run, "-/filter_complex"), 0);
        EXPECT_FALSE(fs::exists(m_media / "speech — без пауз.mp3"));
    }

    TEST_F(MediaCut, an_ffmpeg_that_cannot_start_leaves_no_script)
    {
        fs::path source = m_media / "speech.wav";
        write_file(source, "x");
        auto result = render_kept_segments(source, kTwoPhrases, Fillers::Keep, "без пауз");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
            "Не удалось запустить обработку: No such file or directory (os error 2)");
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

} // namespace
} // namespace meldo
