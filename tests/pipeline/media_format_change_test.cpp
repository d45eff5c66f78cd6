// Recordings whose streams change mid-file, or that hold less or other than their listing says,
// transcribed (--cut, with a stand-in recogniser that keeps the sound it is given), cut and
// burned with real FFmpeg. Each carries beeps with a white frame at known times, and the files
// written are judged by FFmpeg: the sound keeps the recording's timeline, every frame is the
// source's own, and the lengths told are those the files play.

#include "core/format.h"
#include "media/burn.h"
#include "media/cut.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

#include <ostream>

namespace meldo {
namespace {

    using namespace test;

    class MediaFormatChange : public ::testing::Test {
    protected:
        MediaFormatChange()
            : m_appdata("APPDATA", m_settings.path().string())
        {
            m_runtime.use_system_ffmpeg();
            m_sherpa = m_runtime.install_recognition_models();
        }

        // Runs --cut with a recogniser that keeps what it hears in heard() and finds a phrase
        // around each of `times` (0.3 s either side); answers what the program printed.
        std::string cut_as_transcribed(const fs::path& source, const std::vector<double>& times)
        {
            std::string script = "copy arg:-1 " + heard().string() + "\n";
            for (double time : times) {
                script += "phrase " + fixed_decimals(time + 0.2, 3) + " "
                    + fixed_decimals(time + 0.8, 3) + " слово\n";
            }
            install_stand_in(
                m_sherpa, "sherpa-onnx-vad-with-offline-asr", recogniser_script(script));
            auto run = platform::run_to_end(program_path(), { "--cut", source.string() });
            EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->out : run.error().message);
            return run ? run->out : std::string();
        }

        fs::path heard() const { return m_media / "heard.wav"; }

        MediaRuntime m_runtime;
        TempDir m_settings;
        ScopedEnv m_appdata;
        TempDir m_media;
        fs::path m_sherpa;
    };

    // When the picture turns white (mean luma above 128), each time once.
    std::vector<double> white_frames(const fs::path& path)
    {
        std::vector<double> found;
        for (const Measure& m : measured(path, "movie", "signalstats", "lavfi.signalstats.YAVG")) {
            if (m.value > 128)
                found.push_back(m.time);
        }
        return found;
    }

    std::size_t frame_count(const fs::path& path)
    {
        return measured(path, "movie", "signalstats", "lavfi.signalstats.YAVG").size();
    }

    void expect_near_each(
        const std::vector<double>& found, const std::vector<double>& wanted, double within)
    {
        ASSERT_EQ(found.size(), wanted.size()) << testing::PrintToString(found);
        for (std::size_t i = 0; i < wanted.size(); ++i)
            EXPECT_NEAR(found[i], wanted[i], within) << i;
    }

    // Where each kept moment lands in a cut of 0.96-s spans around `times` laid end to end.
    std::vector<double> in_the_cut(const std::vector<double>& times)
    {
        std::vector<double> landed;
        for (std::size_t i = 0; i < times.size(); ++i)
            landed.push_back(0.96 * static_cast<double>(i) + 0.48);
        return landed;
    }

    std::vector<double> shifted(std::vector<double> times, double by)
    {
        for (double& time : times)
            time += by;
        return times;
    }

    // A beep of 0.1 s at 2 and 5 s of each part, in `channels` channels at `rate`, for `seconds`.
    std::string beeps(int rate, int channels, double seconds = 6)
    {
        std::string one = "0.5*sin(2*PI*1000*t)*(between(t,2,2.1)+between(t,5,5.1))";
        std::string all = one;
        for (int c = 1; c < channels; ++c)
            all += "|" + one;
        return "aevalsrc='" + all + "':s=" + std::to_string(rate)
            + ":d=" + fixed_decimals(seconds, 3);
    }

    // A black picture with a white frame at 2 and 5 s of each part.
    std::string flashes(const std::string& size, int rate, double seconds)
    {
        return "color=c=black:size=" + size + ":rate=" + std::to_string(rate) + ":duration="
            + fixed_decimals(seconds, 3) + ",drawbox=color=white:t=fill:enable='eq(n,"
            + std::to_string(2 * rate) + ")+eq(n," + std::to_string(5 * rate) + ")'";
    }

    // A TV recording of two 6-s parts, the second's sound in another format, as an advertisement
    // break brings: the parts' transport streams one after the other.
    struct SoundChange {
        std::string name;
        std::string codec;
        int rate1, channels1, rate2, channels2;
    };

    void PrintTo(const SoundChange& c, std::ostream* out) { *out << c.name; }

    const SoundChange kSoundChanges[] = {
        { "aac_44k_mono_to_48k_stereo.ts", "aac", 44100, 1, 48000, 2 },
        { "mp2_mono_to_stereo.ts", "mp2", 48000, 1, 48000, 2 },
        { "ac3_stereo_to_5_1.ts", "ac3", 48000, 2, 48000, 6 },
    };

    class SoundFormatChange : public MediaFormatChange,
                              public ::testing::WithParamInterface<SoundChange> { };

    TEST_P(SoundFormatChange, the_sound_keeps_the_recordings_timeline_in_every_use)
    {
        const SoundChange& c = GetParam();
        fs::path parts[2] = { m_media / "part1.ts", m_media / "part2.ts" };
        make_media(parts[0], { flashes("320x240", 25, 6), beeps(c.rate1, c.channels1) },
            { "-c:v", "mpeg2video", "-b:v", "1M", "-c:a", c.codec });
        make_media(parts[1], { flashes("320x240", 25, 6), beeps(c.rate2, c.channels2) },
            { "-c:v", "mpeg2video", "-b:v", "1M", "-c:a", c.codec, "-output_ts_offset", "6" });
        fs::path source = m_media / c.name;
        write_file(source, read_file(parts[0]) + read_file(parts[1]));
        std::vector<double> whites = white_frames(source);
        ASSERT_EQ(whites.size(), 4u);

        // The recogniser hears every beep where the recording has its white frame: as far apart
        // as those, the second part starting a little early, as it does in the file. (FFmpeg
        // times the AAC frames between two stamped ones at the first part's rate, a few
        // milliseconds off.)
        std::string printed = cut_as_transcribed(source, whites);
        std::vector<double> heard_beeps = sound_onsets(heard());
        ASSERT_FALSE(heard_beeps.empty());
        expect_near_each(heard_beeps, shifted(whites, heard_beeps[0] - whites[0]), 0.03);
        EXPECT_NEAR(played_seconds(heard()), 12.5, 0.1);

        // The cut keeps four spans of 0.96 s, each beep under its white frame.
        fs::path cut = m_media / (fs::path(c.name).stem().string() + " — без пауз.mp4");
        EXPECT_NE(printed.find(" -> 3.8 c"), std::string::npos) << printed;
        std::vector<double> cut_beeps = sound_onsets(cut);
        expect_near_each(cut_beeps, in_the_cut(whites), 0.05);
        expect_near_each(white_frames(cut), cut_beeps, 0.045);
        EXPECT_NEAR(played_seconds(cut), 3.84, 0.03);

        // The burned copy plays its sound at its own speed: each beep where its frame is.
        std::vector<Segment> phrases;
        for (double time : whites)
            phrases.push_back(phrase(time - 0.3, time + 0.3, "Гудок"));
        auto burn = render_burned_subtitles(source, phrases, 42);
        ASSERT_TRUE(burn) << burn.error().message;
        std::vector<double> burned_beeps = sound_onsets(burn->path);
        expect_near_each(white_frames(burn->path), whites, 0.045);
        expect_near_each(burned_beeps, white_frames(burn->path), 0.045);
        EXPECT_NEAR(played_seconds(burn->path), 12.0, 0.1);
        EXPECT_TRUE(m_runtime.leftovers().empty());
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, SoundFormatChange, ::testing::ValuesIn(kSoundChanges),
        [](const auto& info) { return test_name(info.param.name); });

    // A meeting's WebM whose picture changes size every 3 s, VP8 and Opus, a beep and a white
    // frame at 2 s of each part.
    struct PictureChange {
        std::string name;
        std::vector<std::string> sizes;
    };

    void PrintTo(const PictureChange& c, std::ostream* out) { *out << c.name; }

    const PictureChange kPictureChanges[] = {
        { "one_change.webm", { "320x240", "320x240", "640x360", "640x360" } },
        { "three_changes.webm", { "320x240", "640x360", "320x240", "640x360" } },
    };

    class PictureSizeChange : public MediaFormatChange,
                              public ::testing::WithParamInterface<PictureChange> { };

    TEST_P(PictureSizeChange, every_frame_is_the_sources_own_and_in_step_with_its_sound)
    {
        const PictureChange& c = GetParam();
        std::string list;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            fs::path part = m_media / ("part" + std::to_string(i) + ".webm");
            make_media(part,
                { flashes(c.sizes[i], 30, 3) + ",drawbox=enable='0'",
                    "aevalsrc='0.5*sin(2*PI*1000*t)*between(t,2,2.1)':s=48000:d=3" },
                { "-c:v", "libvpx", "-b:v", "500k", "-c:a", "libopus" });
            list += "file '" + part.string() + "'\n";
        }
        fs::path list_file = m_media / "parts.txt";
        write_file(list_file, list);
        fs::path source = m_media / c.name;
        run_ffmpeg({ "-f", "concat", "-safe", "0", "-i", list_file.string(), "-c", "copy",
            source.string() });
        std::vector<double> whites = white_frames(source);
        ASSERT_EQ(whites.size(), 4u);
        std::vector<double> beeps_at = sound_onsets(source);
        ASSERT_EQ(beeps_at.size(), 4u);

        std::vector<Segment> phrases;
        for (double time : whites)
            phrases.push_back(phrase(time - 0.3, time + 0.3, "Гудок"));
        auto cut = render_kept_segments(source, phrases, Fillers::Keep, "без пауз");
        ASSERT_TRUE(cut) << cut.error().message;
        // The cut's sound is the kept phrases', no more; each beep under its white frame.
        EXPECT_NEAR(played_seconds(cut->path), 3.84, 0.03);
        EXPECT_NEAR(cut->after, 3.84, 0.05);
        std::vector<double> cut_beeps = sound_onsets(cut->path);
        expect_near_each(cut_beeps, in_the_cut(beeps_at), 0.03);
        expect_near_each(white_frames(cut->path), cut_beeps, 1.0 / 30 + 0.02);

        // The burned copy: a frame every 30th of a second, none shown twice, each white one
        // with its beep.
        auto burn = render_burned_subtitles(source, phrases, 42);
        ASSERT_TRUE(burn) << burn.error().message;
        EXPECT_NEAR(double(frame_count(burn->path)), probed_seconds(burn->path) * 30, 1.0);
        std::vector<double> burned_beeps = sound_onsets(burn->path);
        expect_near_each(burned_beeps, beeps_at, 0.02);
        expect_near_each(white_frames(burn->path), whites, 1.0 / 30 + 0.005);
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, PictureSizeChange, ::testing::ValuesIn(kPictureChanges),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaFormatChange, a_video_track_without_a_frame_is_no_picture)
    {
        // A call recorded with the camera off: 12 s of sound and a declared H.264 track.
        fs::path source = m_media / "camera_off.mkv";
        make_media(source, { beeps(48000, 1, 12), "color=size=320x240:rate=25:duration=1" },
            { "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "libx264", "-frames:v", "0" });
        ASSERT_NE(stream_listing(source).find("Video: h264"), std::string::npos);

        std::string printed = cut_as_transcribed(source, { 2.0, 5.0 });
        fs::path cut = m_media / "camera_off — без пауз.mp3";
        EXPECT_NE(printed.find(cut.string()), std::string::npos) << printed;
        EXPECT_EQ(probed_streams(cut), (std::vector<std::string> { "audio mp3" }));

        // --subs says so before anything is transcribed.
        fs::path started = m_media / "recogniser-started";
        install_stand_in(m_sherpa, "sherpa-onnx-vad-with-offline-asr",
            recogniser_script("write-text " + started.string() + " x\n"));
        auto run = platform::run_to_end(program_path(), { "--subs", source.string() });
        ASSERT_TRUE(run);
        EXPECT_EQ(run->out, "Ошибка: Это аудиозапись без картинки — вшивать субтитры не во что\n");
        EXPECT_FALSE(fs::exists(started));
    }

    // Recordings whose listing tells more than they hold, or other than they play: chapters over
    // the whole file, a voice recorder's raw AAC, a clock that starts at an hour, a subtitle
    // track that runs on; and a camera's time code.
    struct Lengths {
        std::string name;
        std::vector<Source> inputs;
        std::vector<std::string> codecs; // "{chapters}" and "{srt}" stand for files made here
    };

    void PrintTo(const Lengths& c, std::ostream* out) { *out << c.name; }

    const std::string kPicture12 = "testsrc=size=160x120:rate=25:duration=12";
    const Lengths kLengths[] = {
        { "chapters.mp4", { kPicture12, beeps(48000, 1, 12) },
            { "-i", "{chapters}", "-map_metadata", "2", "-map_chapters", "2", "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac" } },
        { "chapters.mkv", { kPicture12, beeps(48000, 1, 12) },
            { "-i", "{chapters}", "-map_chapters", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                "-c:a", "aac" } },
        // Quiet at first, so FFmpeg guesses its length from a low bitrate.
        { "recorder.aac", { "aevalsrc='if(gte(t,10),0.5*sin(2*PI*1000*t),0)':s=44100:d=12" },
            { "-c:a", "aac", "-f", "adts" } },
        { "hour.mkv", { kPicture12, beeps(48000, 1, 12) },
            { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-output_ts_offset",
                "3600" } },
        { "subtitled.mkv", { kPicture12, beeps(48000, 1, 12) },
            { "-i", "{srt}", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-pix_fmt",
                "yuv420p", "-c:a", "aac", "-c:s", "srt" } },
        { "camera.mxf", { kPicture12, beeps(48000, 1, 12) },
            { "-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "pcm_s16le", "-timecode",
                "10:00:00:00" } },
        { "camera.dv", { "testsrc=size=720x576:rate=25:duration=12", beeps(48000, 2, 12) },
            { "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-timecode",
                "10:00:00:00" } },
    };

    class ListedLengths : public MediaFormatChange,
                          public ::testing::WithParamInterface<Lengths> { };

    TEST_P(ListedLengths, before_is_what_the_recording_covers_and_the_cut_holds_only_its_spans)
    {
        const Lengths& c = GetParam();
        fs::path chapters = m_media / "chapters.txt";
        write_file(chapters,
            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=6000\ntitle=Один\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=6000\nEND=12000\ntitle=Два\n");
        fs::path srt = m_media / "late.srt";
        write_file(srt, "1\n00:00:59,000 --> 00:01:00,000\nКонец\n");
        std::vector<std::string> codecs = c.codecs;
        std::ranges::replace(codecs, std::string("{chapters}"), chapters.string());
        std::ranges::replace(codecs, std::string("{srt}"), srt.string());
        fs::path source = m_media / c.name;
        make_media(source, c.inputs, codecs);

        auto cut = render_kept_segments(
            source, { phrase(2.0, 3.0), phrase(7.0, 8.7) }, Fillers::Keep, "без пауз");
        ASSERT_TRUE(cut) << cut.error().message;
        EXPECT_NEAR(cut->before, 12.0, 0.05);
        EXPECT_NEAR(cut->after, 3.42, 0.05);
        EXPECT_NEAR(player_seconds(cut->path), cut->after, 0.01);
        std::string listing = stream_listing(cut->path);
        EXPECT_EQ(listing.find("Chapter"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("tmcd"), std::string::npos) << listing;
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, ListedLengths, ::testing::ValuesIn(kLengths),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaFormatChange, a_low_rate_mp3_cut_tells_the_length_it_plays)
    {
        // MPEG-2.5 at 8 kHz, whose encoder delay and padding FFmpeg lists as length.
        fs::path source = m_media / "phone.wav";
        make_media(source, { beeps(8000, 1, 12) }, { "-c:a", "pcm_s16le" });
        auto cut = render_kept_segments(
            source, { phrase(1.0, 2.5), phrase(4.5, 5.7) }, Fillers::Keep, "без пауз");
        ASSERT_TRUE(cut) << cut.error().message;
        EXPECT_NEAR(played_seconds(cut->path), 3.42, 0.01);
        EXPECT_NEAR(cut->after, played_seconds(cut->path), 0.005);
        EXPECT_GT(probed_seconds(cut->path), cut->after + 0.05) << "FFmpeg's listing";
    }

    TEST_F(MediaFormatChange, a_field_recorders_many_channels_are_heard_and_cut)
    {
        for (int channels : { 10, 12, 16 }) {
            SCOPED_TRACE(channels);
            // Each channel silent but one, which beeps at 2 and 5 s.
            std::string graph = "aevalsrc='0";
            for (int c = 1; c < channels; ++c)
                graph += c == channels / 2
                    ? "|0.9*sin(2*PI*1000*t)*(between(t,2,2.1)+between(t,5,5.1))"
                    : "|0";
            graph += "':s=48000:d=8";
            fs::path source = m_media / ("field" + std::to_string(channels) + ".wav");
            make_media(source, { graph }, { "-c:a", "pcm_s24le" });

            std::string printed = cut_as_transcribed(source, { 2.0, 5.0 });
            expect_near_each(sound_onsets(heard()), { 2.5, 5.5 }, 0.01);
            fs::path cut = m_media / ("field" + std::to_string(channels) + " — без пауз.mp3");
            EXPECT_NE(printed.find(cut.string()), std::string::npos) << printed;
            expect_near_each(sound_onsets(cut), { 0.48, 1.44 }, 0.03);
        }
    }

} // namespace
} // namespace meldo
