// Generated recordings of the awkward kinds people bring, each cut and burned with real FFmpeg,
// the new files judged on what they hold: their streams, their length against what the edit
// takes from the source, and the beep and the white flash that the source has at 4 s.

#include "media/burn.h"
#include "media/cut.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

#include <ostream>

namespace meldo {
namespace {

    using namespace test;

    // A black picture that turns white at 4 s, in 4:4:4 so that an odd size stays odd.
    std::string flash(std::string size = "160x120", int rate = 25, int seconds = 6)
    {
        return "color=c=black:size=" + size + ":rate=" + std::to_string(rate)
            + ":duration=" + std::to_string(seconds)
            + ",format=yuv444p,drawbox=color=white:t=fill:enable='gte(t,4)'";
    }

    // Silence that turns into a tone at 4 s; `hole` drops 1-3 s of its packets, as a recorder's
    // dropout leaves a gap in the timestamps.
    enum class Hole { Without, With };
    std::string beep(int rate = 48000, int seconds = 6, Hole hole = Hole::Without)
    {
        return "aevalsrc='if(gte(t,4),0.5*sin(2*PI*440*t),0)':s=" + std::to_string(rate)
            + ":d=" + std::to_string(seconds)
            + (hole == Hole::With ? ",aselect='not(between(t,1,3))'" : "");
    }

    const std::vector<std::string> kH264 = { "-c:v", "libx264", "-pix_fmt", "yuv420p" };
    std::vector<std::string> with(std::vector<std::string> first, std::vector<std::string> rest)
    {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

    const std::vector<std::string> kCutStreams = { "audio mp3", "video h264 yuv420p" };
    const std::vector<std::string> kBurnStreams = { "video h264 yuv420p", "audio aac" };

    struct EditInput {
        std::string name;
        std::vector<Source> inputs;
        std::vector<std::string> codecs; // "{srt}" stands for a subtitle file ending at 60 s
        // The picture shows the flash and the cues where they are (not a single frame, nor one
        // too small for them).
        bool picture_times = true;
        double keep_share = 1; // of the file's bytes: a file cut short
        std::string failure = {}; // what both edits say after "<phrase>: "
        // Where the source has the beep and the flash: MKV keeps no note of an MP3 encoder's delay
        // (1105 samples), and FFmpeg moves the picture along with the sound.
        double event_at = 4.0;
    };

    void PrintTo(const EditInput& input, std::ostream* out) { *out << input.name; }

    std::vector<EditInput> edit_inputs()
    {
        const std::vector<std::string> two_tracks = { "-map", "0", "-map", "1", "-map", "2" };
        const std::vector<std::string> subtitles
            = { "-i", "{srt}", "-map", "0", "-map", "1", "-map", "2" };
        return {
            // A second language or a commentary that runs 12 s under a 6-s video.
            { "commentary.mkv", { flash(), beep(), "sine=frequency=880:duration=12" },
                with(two_tracks, with(kH264, { "-c:a", "aac" })) },
            { "commentary.mp4", { flash(), beep(), "sine=frequency=880:duration=12" },
                with(two_tracks, with(kH264, { "-c:a", "aac" })) },
            { "commentary.ts", { flash(), beep(), "sine=frequency=880:duration=12" },
                with(two_tracks, { "-c:v", "mpeg2video", "-c:a", "mp2" }) },
            // Subtitles whose last cue ends at 60 s.
            { "subtitled.mkv", { flash(), beep() },
                with(subtitles, with(kH264, { "-c:a", "aac", "-c:s", "srt" })) },
            { "subtitled.mp4", { flash(), beep() },
                with(subtitles, with(kH264, { "-c:a", "aac", "-c:s", "mov_text" })) },
            // A clock that starts at an hour: the header's duration counts from zero.
            { "hour.mkv", { flash(), beep() },
                with(kH264, { "-c:a", "aac", "-output_ts_offset", "3600" }) },
            // A still under the talk: one frame at 0 s.
            { "still.mp4", { "color=c=black:size=160x120:rate=25:duration=0.04", beep() },
                with(kH264, { "-c:a", "aac" }), false },
            // A dropout of 1-3 s in the sound.
            { "dropout.mkv", { flash(), beep(48000, 6, Hole::With) },
                with(kH264, { "-c:a", "pcm_s16le" }) },
            { "dropout.ts", { flash(), beep(48000, 6, Hole::With) },
                { "-c:v", "mpeg2video", "-c:a", "mp2" } },
            // Telephone sound: MP4 holds no MP3 at 8 kHz.
            { "phone.mp4", { flash(), beep(8000) }, with(kH264, { "-c:a", "aac" }) },
            { "phone.mkv", { flash(), beep(8000) }, with(kH264, { "-c:a", "libmp3lame" }), true, 1,
                {}, 4 + 1105.0 / 8000 },
            // Odd sizes of screen recordings and cropped video.
            { "screen.mkv", { flash("641x481", 10), beep() }, { "-c:v", "ffv1", "-c:a", "flac" } },
            { "wide.mkv", { flash("4097x128", 10), beep() }, { "-c:v", "ffv1", "-c:a", "flac" } },
            { "dot.mkv", { flash("1x1", 10), beep() }, { "-c:v", "ffv1", "-c:a", "flac" }, false },
            // A header that says 10 s over data that holds about 7.
            { "short.mp4", { flash("160x120", 25, 10), beep(48000, 10) },
                with(kH264, { "-c:a", "aac", "-movflags", "+faststart" }), true, 0.7 },
            { "short.mkv", { flash("160x120", 25, 10), beep(48000, 10) },
                with(kH264, { "-c:a", "aac" }), true, 0.7 },
            // Wider than H.264 goes.
            { "banner.mkv", { flash("16385x2", 10), beep() }, { "-c:v", "ffv1", "-c:a", "flac" },
                false, 1, "кадр размером 16385×2 не поддерживается кодировщиком H.264" },
        };
    }

    // Where the picture's and the first sound track's packets end, from the file's start, as
    // ffprobe reads them: what a burn takes from the source.
    double held_by_picture_and_sound(const fs::path& path)
    {
        double end = 0;
        for (const char* stream : { "V:0", "a:0" }) {
            for (auto& packet : ffprobe_sections({ "-select_streams", stream, "-show_entries",
                     "packet=pts_time,duration_time", path.string() })) {
                double pts = 0, duration = 0;
                std::from_chars(packet["pts_time"].data(),
                    packet["pts_time"].data() + packet["pts_time"].size(), pts);
                std::from_chars(packet["duration_time"].data(),
                    packet["duration_time"].data() + packet["duration_time"].size(), duration);
                end = std::max(end, pts + duration);
            }
        }
        return end - std::max(probed_format(path, "start_time"), 0.0);
    }

    class MediaEditInput : public ::testing::TestWithParam<EditInput> {
    protected:
        MediaRuntime m_runtime;
        TempDir m_media;
    };

    TEST_P(MediaEditInput, cut_and_burn_write_what_they_take_with_sound_and_picture_in_place)
    {
        m_runtime.use_system_ffmpeg();
        const EditInput& c = GetParam();
        fs::path srt = m_media / "late.srt";
        write_file(srt, "1\n00:00:59,000 --> 00:01:00,000\nКонец\n");
        std::vector<std::string> codecs = c.codecs;
        std::ranges::replace(codecs, std::string("{srt}"), srt.string());
        fs::path source = m_media / c.name;
        make_media(source, c.inputs, codecs);
        if (c.keep_share < 1) {
            std::string bytes = read_file(source);
            write_file(
                source, bytes.substr(0, static_cast<std::size_t>(bytes.size() * c.keep_share)));
        }

        // Spans 0.12-1.68 and 2.82-5.68: what happened at 4 s lands at 4 - 0.12 - 1.14 = 2.74.
        auto cut = render_kept_segments(
            source, { phrase(0.3, 1.5), phrase(3.0, 5.5) }, Fillers::Keep, "без пауз");
        // Cues from 0.2 to 1.8 s and from 2.0 to 2.9 s.
        auto burn = render_burned_subtitles(
            source, { phrase(0.2, 1.8, "Первая фраза"), phrase(2.0, 2.9, "Вторая") }, 42);
        if (!c.failure.empty()) {
            ASSERT_FALSE(cut);
            EXPECT_EQ(cut.error().message, "Не удалось обрезать запись: " + c.failure);
            ASSERT_FALSE(burn);
            EXPECT_EQ(burn.error().message, "Не удалось вшить субтитры: " + c.failure);
            EXPECT_EQ(std::distance(fs::directory_iterator(m_media.path()), {}), 2);
            return;
        }
        ASSERT_TRUE(cut) << cut.error().message;
        ASSERT_TRUE(burn) << burn.error().message;

        {
            SCOPED_TRACE("cut");
            fs::path output = cut->path;
            EXPECT_EQ(probed_streams(output), kCutStreams);
            EXPECT_NEAR(cut->after, player_seconds(output), 0.01);
            EXPECT_NEAR(cut->after, 4.42, 0.1);
            // Picture under all of the sound, a still held on screen.
            auto seconds = probed_stream_seconds(output);
            ASSERT_EQ(seconds.size(), 2u);
            EXPECT_NEAR(seconds[1], seconds[0], 0.15);
            double sound = first_sound(output);
            EXPECT_NEAR(sound, c.event_at - 1.26, 0.02);
            if (c.picture_times) {
                EXPECT_NEAR(first_bright_picture(output), sound, 0.1 + 0.005);
            }
        }
        {
            SCOPED_TRACE("burn");
            fs::path output = burn->path;
            EXPECT_EQ(probed_streams(output), kBurnStreams);
            double held = held_by_picture_and_sound(source);
            if (c.keep_share < 1) {
                EXPECT_LT(held, 9.0) << "the file was not cut short";
            }
            EXPECT_NEAR(probed_seconds(output), held, 0.1);
            EXPECT_NEAR(first_sound(output), c.event_at, 0.05);
            if (c.picture_times) {
                // Within a frame: the copy's frames lie on a grid of its frame rate.
                EXPECT_NEAR(first_bright_picture(output), c.event_at, 0.105);
                // White letters inside a cue; the dark picture alone after the last one.
                auto brightest = brightest_at(output, { 1.0, 3.5 });
                EXPECT_GT(brightest[0], 150);
                EXPECT_LT(brightest[1], 40);
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(GeneratedInputs, MediaEditInput, ::testing::ValuesIn(edit_inputs()),
        [](const auto& info) { return test_name(info.param.name); });

} // namespace
} // namespace meldo
