// The picture of the edits in time, with real FFmpeg on generated recordings that carry markers
// (a beep and a coloured or white frame at known times): a cut or a burn shows at each moment
// the frame the source shows then, in step with its sound, however few or irregular the
// source's frames are, a burn shows every cue, and no edit writes more than the source holds.

#include "media/burn.h"
#include "media/cut.h"
#include "media/video_probe.h"

#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace meldo {
namespace {

    using namespace test;

    class MediaTiming : public ::testing::Test {
    protected:
        MediaTiming() { m_runtime.use_system_ffmpeg(); }

        MediaRuntime m_runtime;
        TempDir m_media;
    };

    const std::vector<std::string> kH264Aac
        = { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" };

    std::vector<std::string> with(std::vector<std::string> first, std::vector<std::string> rest)
    {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

    // The picture's and the sound's length in the file, in that order whatever the streams'.
    std::pair<double, double> picture_and_sound_seconds(const fs::path& path)
    {
        std::pair<double, double> found { -1, -1 };
        for (auto& s :
            ffprobe_sections({ "-show_entries", "stream=codec_type,duration", path.string() })) {
            double value = -1;
            std::from_chars(
                s["duration"].data(), s["duration"].data() + s["duration"].size(), value);
            (s["codec_type"] == "video" ? found.first : found.second) = value;
        }
        return found;
    }

    // A screen recording, a meeting's WebM and a slideshow: slides that change on a red, blue,
    // lime green background at 0, 2 and 5 s, with a frame only where the slide changes (and a last
    // one at 9 s), or one a second; a tone under all 10 s.
    struct SparseInput {
        std::string name;
        std::string frames; // the picture's frames as a select expression on 25-fps frames
        std::vector<std::string> codecs;
    };

    void PrintTo(const SparseInput& input, std::ostream* out) { *out << input.name; }

    const SparseInput kSparseInputs[] = {
        { "screen.mp4", "eq(n,0)+eq(n,50)+eq(n,125)+eq(n,225)",
            with({ "-fps_mode", "vfr" }, kH264Aac) },
        { "meeting.webm", "eq(n,0)+eq(n,50)+eq(n,125)+eq(n,225)",
            { "-fps_mode", "vfr", "-c:v", "libvpx", "-c:a", "libopus" } },
        { "slides.mp4", "not(mod(n,25))", with({ "-fps_mode", "vfr" }, kH264Aac) },
    };

    class SparsePicture : public MediaTiming, public ::testing::WithParamInterface<SparseInput> { };

    TEST_P(SparsePicture, a_cut_shows_each_slide_where_the_source_shows_it)
    {
        const SparseInput& c = GetParam();
        fs::path source = m_media / c.name;
        make_media(source,
            { "color=c=red:size=160x120:rate=25:duration=10,"
              "drawbox=color=blue:t=fill:enable='gte(t,2)',"
              "drawbox=color=lime:t=fill:enable='gte(t,5)',select='"
                    + c.frames + "'",
                "sine=frequency=440:duration=10" },
            c.codecs);

        // Spans 0.32-1.18 (red: the change at 2 s falls between the spans) and 3.32-6.68 (blue,
        // turning green at 5 s, 2.54 s into the cut). The first slide is shown under its sound.
        auto cut = render_kept_segments(
            source, { phrase(0.5, 1.0), phrase(3.5, 6.5) }, Fillers::Keep, "без пауз");
        ASSERT_TRUE(cut) << cut.error().message;
        // The red difference of the picture (V): red 240, blue 110, lime green 34.
        auto shown
            = picture_at(cut->path, "VAVG", { 0.1, 0.43, 0.76, 0.96, 1.7, 2.44, 2.64, 3.38, 4.1 });
        const double red = 240, blue = 110, green = 34;
        const std::vector<double> wanted = { red, red, red, blue, blue, blue, green, green, green };
        ASSERT_EQ(shown.size(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i)
            EXPECT_NEAR(shown[i], wanted[i], 25) << i;
        auto [picture, sound] = picture_and_sound_seconds(cut->path);
        EXPECT_NEAR(sound, 4.22, 0.03);
        EXPECT_NEAR(picture, sound, 0.11); // within a frame of the grid's 10 a second
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, SparsePicture, ::testing::ValuesIn(kSparseInputs),
        [](const auto& info) { return test_name(info.param.name); });

    // Sources at 25 and 29.97 frames a second, frames from 0, with twelve kept spans at every
    // phase against the frames. In each span one frame is white (the first or the last wholly
    // inside it, or one in the middle) with a beep at its time; every frame the cut may not show
    // (one that ends before a span or starts after it) is red.
    struct SteadyInput {
        std::string name;
        int rate_numerator;
        int rate_denominator;
        std::vector<std::string> codecs;
    };

    void PrintTo(const SteadyInput& input, std::ostream* out) { *out << input.name; }

    const SteadyInput kSteadyInputs[] = {
        { "camera.mp4", 25, 1, kH264Aac },
        { "camera.mov", 25, 1, { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le" } },
        { "phone.mp4", 30000, 1001, kH264Aac },
        { "phone.mkv", 30000, 1001, { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "flac" } },
    };

    class SteadyPicture : public MediaTiming, public ::testing::WithParamInterface<SteadyInput> { };

    TEST_P(SteadyPicture, a_cut_keeps_each_frame_with_its_beep_and_none_from_outside_its_spans)
    {
        const SteadyInput& c = GetParam();
        const double rate = double(c.rate_numerator) / c.rate_denominator;
        std::vector<Segment> phrases;
        std::string outside = "0", flashes = "0", beeps = "0";
        long shown_until = 0; // the first frame after the spans so far
        std::vector<double> flash_times; // in the source
        for (int j = 0; j < 12; ++j) {
            double start = 1.0 + 2.311 * j;
            phrases.push_back(phrase(start, start + 1.0 + 0.029 * j));
            Interval span { start - kPhraseMargin, start + 1.0 + 0.029 * j + kPhraseMargin };
            // The frames [on, after) may be shown: from the one on screen when the span starts
            // to the last that starts in it.
            long on = long(std::floor(span.start * rate + 1e-6));
            long after = long(std::ceil(span.end * rate - 1e-6));
            outside
                += "+between(n," + std::to_string(shown_until) + "," + std::to_string(on - 1) + ")";
            shown_until = after;
            // The first and the last frame wholly inside the span, or one in the middle.
            long flash = j % 3 == 0 ? long(std::ceil(span.start * rate - 1e-6))
                : j % 3 == 1        ? long(std::floor(span.end * rate + 1e-6)) - 1
                                    : (on + after) / 2;
            flashes += "+eq(n," + std::to_string(flash) + ")";
            double at = flash / rate;
            flash_times.push_back(at);
            beeps += "+between(t," + std::to_string(at) + "," + std::to_string(at + 0.04) + ")";
        }
        outside += "+gte(n," + std::to_string(shown_until) + ")";
        fs::path source = m_media / c.name;
        std::string rate_text
            = std::to_string(c.rate_numerator) + "/" + std::to_string(c.rate_denominator);
        make_media(source,
            { "color=c=black:size=160x120:rate=" + rate_text
                    + ":duration=30,drawbox=color=red:t=fill:enable='" + outside
                    + "',drawbox=color=white:t=fill:enable='" + flashes + "'",
                "aevalsrc='0.5*sin(2*PI*1000*t)*(" + beeps + ")':s=48000:d=30" },
            c.codecs);

        auto cut = render_kept_segments(source, phrases, Fillers::Keep, "без пауз");
        ASSERT_TRUE(cut) << cut.error().message;
        fs::path output = cut->path;

        // Each beep where the spans put it, to the 5 ms the onsets are read in.
        auto spans = kept_spans(phrases, Fillers::Keep).intervals;
        std::vector<double> expected;
        double kept = 0;
        for (std::size_t j = 0; j < spans.size(); ++j) {
            expected.push_back(kept + flash_times[j] - spans[j].start);
            kept += spans[j].end - spans[j].start;
        }
        auto beeps_heard = sound_onsets(output);
        ASSERT_EQ(beeps_heard.size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j)
            EXPECT_NEAR(beeps_heard[j], expected[j], 0.006) << j;

        // Each white frame once, within a frame of its beep; no red frame at all.
        auto luma = measured(output, "movie", "signalstats", "lavfi.signalstats.YAVG");
        auto red = measured(output, "movie", "signalstats", "lavfi.signalstats.VAVG");
        std::vector<double> white;
        for (const Measure& m : luma) {
            if (m.value > 128)
                white.push_back(m.time);
        }
        ASSERT_EQ(white.size(), beeps_heard.size());
        for (std::size_t j = 0; j < white.size(); ++j)
            EXPECT_NEAR(white[j], beeps_heard[j], 1 / rate + 0.006) << j;
        for (const Measure& m : red)
            EXPECT_LT(m.value, 180) << "a frame from outside the spans at " << m.time;
        // As many frames as the sound lasts, to the frame.
        auto [picture, sound] = picture_and_sound_seconds(output);
        EXPECT_NEAR(sound, kept, 0.03);
        EXPECT_NEAR(double(luma.size()), sound * rate, 1.0);
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, SteadyPicture, ::testing::ValuesIn(kSteadyInputs),
        [](const auto& info) { return test_name(info.param.name); });

    // A dark picture that is one frame under 12 s of talk, that ends at 7 s of 10, or that has
    // no frames from 4 to 7 s.
    struct BurnPicture {
        std::string name;
        std::string picture;
        std::vector<std::string> codecs;
        double seconds; // the sound's, which the copy must last
    };

    void PrintTo(const BurnPicture& input, std::ostream* out) { *out << input.name; }

    const BurnPicture kBurnPictures[] = {
        { "still.mp4", "color=c=black:size=160x120:rate=25:duration=0.04", kH264Aac, 12 },
        { "early.mp4", "color=c=black:size=160x120:rate=25:duration=7", kH264Aac, 10 },
        { "hole.mkv", "color=c=black:size=160x120:rate=25:duration=10,select='not(between(t,4,7))'",
            with({ "-fps_mode", "vfr" }, kH264Aac), 10 },
    };

    class BurnedCues : public MediaTiming, public ::testing::WithParamInterface<BurnPicture> { };

    TEST_P(BurnedCues, every_cue_is_on_screen_for_its_whole_time)
    {
        const BurnPicture& c = GetParam();
        fs::path source = m_media / c.name;
        make_media(source,
            { c.picture, "sine=frequency=330:duration=" + std::to_string(int(c.seconds)) },
            c.codecs);
        auto burn = render_burned_subtitles(source,
            { phrase(1.0, 2.0, "Один"), phrase(4.5, 5.5, "Два"), phrase(8.6, 9.4, "Три") }, 42);
        ASSERT_TRUE(burn) << burn.error().message;

        // White letters at the start, the middle and the end of each cue; the dark picture
        // alone between them.
        auto shown = picture_at(burn->path, "YMAX",
            { 1.05, 1.5, 1.95, 4.55, 5.0, 5.45, 8.65, 9.0, 9.35, 0.5, 3.0, 7.0 });
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_GT(shown[i], 150) << i;
        for (std::size_t i = 9; i < shown.size(); ++i)
            EXPECT_LT(shown[i], 40) << i;
        auto [picture, sound] = picture_and_sound_seconds(burn->path);
        EXPECT_NEAR(sound, c.seconds, 0.05);
        EXPECT_NEAR(picture, c.seconds, 0.05);
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, BurnedCues, ::testing::ValuesIn(kBurnPictures),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaTiming, a_silent_video_is_burned_whole_and_its_length_read_to_its_last_frame)
    {
        // A picture with reordered frames, whose last decoded frame is not its last shown, and
        // a slide shown from 30 s for 0.04 s.
        fs::path silent = m_media / "silent.mp4";
        make_media(silent, { "testsrc=size=160x120:rate=25:duration=20" },
            { "-c:v", "libx264", "-pix_fmt", "yuv420p" });
        fs::path sparse = m_media / "sparse.mp4";
        make_media(sparse,
            { "color=c=red:size=160x120:rate=25:duration=31,select='eq(n,0)+eq(n,25)+eq(n,750)'",
                "sine=duration=12" },
            with({ "-fps_mode", "vfr" }, kH264Aac));
        auto held = held_lengths(kSystemFfmpeg, silent, probe_media(kSystemFfmpeg, silent).value())
                        .value();
        ASSERT_TRUE(held.picture);
        EXPECT_NEAR(*held.picture, 20.0, 1e-6);
        EXPECT_FALSE(held.sound);
        held = held_lengths(kSystemFfmpeg, sparse, probe_media(kSystemFfmpeg, sparse).value())
                   .value();
        ASSERT_TRUE(held.picture && held.sound);
        EXPECT_NEAR(*held.picture, 30.04, 1e-6);
        EXPECT_NEAR(*held.sound, 12.0, 0.03);

        auto burn = render_burned_subtitles(silent, { phrase(1.0, 2.0, "Тишина") }, 42);
        ASSERT_TRUE(burn) << burn.error().message;
        EXPECT_NEAR(probed_seconds(burn->path), 20.0, 0.01);
    }

    TEST_F(MediaTiming, a_burn_copies_no_time_code_and_no_damaged_last_packet)
    {
        // A camera's MOV carries a time-code track; a file cut short at half its bytes ends in
        // a packet it holds only in part.
        fs::path camera = m_media / "camera.mov";
        make_media(camera, { "testsrc=size=160x120:rate=25:duration=3", "sine=duration=3" },
            with(kH264Aac, { "-timecode", "01:00:00:00" }));
        ASSERT_NE(stream_listing(camera).find("tmcd"), std::string::npos);
        fs::path whole = m_media / "whole.mp4";
        make_media(whole, { "testsrc=size=160x120:rate=25:duration=10", "sine=duration=10" },
            with(kH264Aac, { "-movflags", "+faststart" }));
        std::string bytes = read_file(whole);
        fs::path half = m_media / "half.mp4";
        write_file(half, bytes.substr(0, bytes.size() / 2));

        for (const fs::path& source : { camera, half }) {
            SCOPED_TRACE(source.filename());
            auto burn = render_burned_subtitles(source, { phrase(0.5, 1.5, "Кадр") }, 42);
            ASSERT_TRUE(burn) << burn.error().message;
            EXPECT_EQ(probed_streams(burn->path),
                (std::vector<std::string> { "video h264 yuv420p", "audio aac" }));
            auto decoded = platform::run_to_end(kSystemFfmpeg,
                { "-hide_banner", "-v", "error", "-i", burn->path, "-f", "null", "-" });
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->err, "");
        }
    }

    // Phrases that reach the end of a short file, or that a recogniser's rounding put past it.
    struct ShortFile {
        std::string name;
        std::vector<Source> inputs;
        std::vector<std::string> codecs;
        std::vector<Segment> phrases;
        double kept; // seconds of sound the cut keeps
    };

    void PrintTo(const ShortFile& input, std::ostream* out) { *out << input.name; }

    const std::string kPicture5 = "testsrc=size=160x120:rate=25:duration=5";
    const std::string kPicture8 = "testsrc=size=160x120:rate=25:duration=8";
    const ShortFile kShortFiles[] = {
        // 0.12-2.18 and 2.82 to the end at 5 s.
        { "to_the_end.mp4", { kPicture5, "sine=duration=5" }, kH264Aac,
            { phrase(0.3, 2.0), phrase(3.0, 4.99) }, 4.24 },
        // Nothing to cut: 0 to the end.
        { "whole.mp4", { kPicture5, "sine=duration=5" }, kH264Aac, { phrase(0.1, 4.99) }, 5.0 },
        // 0.12-2.18 and 5.82 to the end at 8 s.
        { "past_the_end.mp4", { kPicture8, "sine=duration=8" }, kH264Aac,
            { phrase(0.3, 2.0), phrase(6.0, 10.2) }, 4.24 },
        { "past_the_end.mp3", { "sine=duration=8" }, { "-c:a", "libmp3lame" },
            { phrase(0.3, 2.0), phrase(6.0, 10.2) }, 4.24 },
    };

    class ShortFileCut : public MediaTiming, public ::testing::WithParamInterface<ShortFile> { };

    TEST_P(ShortFileCut, keeps_no_more_than_the_file_holds)
    {
        const ShortFile& c = GetParam();
        fs::path source = m_media / c.name;
        make_media(source, c.inputs, c.codecs);
        auto cut = render_kept_segments(source, c.phrases, Fillers::Keep, "без пауз");
        ASSERT_TRUE(cut) << cut.error().message;

        auto [picture, sound] = picture_and_sound_seconds(cut->path);
        // MP3 frames round the sound up a little.
        EXPECT_NEAR(sound, c.kept, 0.06);
        if (picture >= 0) {
            EXPECT_NEAR(picture, sound, 0.08); // two frames
        }
        EXPECT_NEAR(cut->before, player_seconds(source), 0.03);
        EXPECT_NEAR(cut->after, player_seconds(cut->path), 0.01);
    }

    INSTANTIATE_TEST_SUITE_P(Recordings, ShortFileCut, ::testing::ValuesIn(kShortFiles),
        [](const auto& info) { return test_name(info.param.name); });

    TEST_F(MediaTiming, phrases_wholly_past_the_end_leave_nothing_to_keep)
    {
        fs::path source = m_media / "tone.mp3";
        make_audio(source, 3);
        auto cut = render_kept_segments(
            source, { phrase(4.0, 5.0), phrase(6.0, 7.0) }, Fillers::Keep, "без пауз");
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message, "В записи не нашлось речи для сохранения");
        EXPECT_FALSE(fs::exists(m_media / "tone — без пауз.mp3"));
    }

} // namespace
} // namespace meldo
