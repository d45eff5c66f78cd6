// The pure parts of the media edits: kept spans and their filter text, the filler test, output
// names, FFmpeg's last error line and stream listing, the edit answer's JSON and reading
// FFmpeg's capabilities.

#include "media/burn.h"
#include "media/cut.h"
#include "media/edit_paths.h"
#include "media/edit_result.h"
#include "media/ffmpeg_caps.h"
#include "media/steady_picture.h"
#include "media/video_probe.h"
#include "runtime/ffmpeg_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace meldo;

namespace {

Segment phrase(double start, double end, std::string text = "слово")
{
    Segment segment;
    segment.start = start;
    segment.end = end;
    segment.text = std::move(text);
    return segment;
}

double total(const std::vector<Interval>& intervals)
{
    double sum = 0;
    for (const auto& interval : intervals)
        sum += interval.end - interval.start;
    return sum;
}

void expect_spans(const std::vector<Interval>& found, const std::vector<Interval>& wanted)
{
    ASSERT_EQ(found.size(), wanted.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].start, wanted[i].start, 1e-9) << i;
        EXPECT_NEAR(found[i].end, wanted[i].end, 1e-9) << i;
    }
}

} // namespace

TEST(KeptSpans, padded_spans_clamped_at_zero)
{
    auto spans = kept_spans({ phrase(0.10, 2.50), phrase(4.00, 6.25) }, Fillers::Keep);
    expect_spans(spans.intervals, { { 0.0, 2.68 }, { 3.82, 6.43 } });
    EXPECT_NEAR(total(spans.intervals), 5.29, 1e-9);
    EXPECT_EQ(spans.removed_fillers, 0u);
}

TEST(KeptSpans, gaps_under_the_merge_limit_join_the_spans)
{
    struct Case {
        double next_start;
        std::size_t intervals;
    };
    const Case cases[] = {
        { 5.70, 1 }, // 5.52 - 5.18 = 0.34: one span
        { 5.72, 2 }, // 0.36: two spans
        { 4.00, 1 }, // overlapping phrases
    };
    for (const auto& c : cases) {
        auto spans = kept_spans({ phrase(1.0, 5.0), phrase(c.next_start, 7.0) }, Fillers::Keep);
        ASSERT_EQ(spans.intervals.size(), c.intervals) << c.next_start;
        EXPECT_DOUBLE_EQ(spans.intervals.back().end, 7.18);
    }
}

TEST(KeptSpans, a_phrase_inside_the_previous_span_does_not_cut_that_span_short)
{
    // The first phrase's sound runs to 10 s; the second, wholly inside it, must not end the
    // kept span at 4.18 s.
    auto spans = kept_spans({ phrase(1.0, 10.0), phrase(3.0, 4.0) }, Fillers::Keep);
    ASSERT_EQ(spans.intervals.size(), 1u);
    EXPECT_DOUBLE_EQ(spans.intervals[0].start, 0.82);
    EXPECT_DOUBLE_EQ(spans.intervals[0].end, 10.18);
}

TEST(KeptSpans, filler_phrases_are_dropped_and_counted_only_when_asked)
{
    std::vector<Segment> segments = { phrase(0.5, 1.0, "Ну, да."), phrase(2.0, 3.0, "Завтра"),
        phrase(5.0, 6.0, "Так, так, так") };
    auto dropped = kept_spans(segments, Fillers::Drop);
    EXPECT_EQ(dropped.removed_fillers, 2u); // phrases, not words
    ASSERT_EQ(dropped.intervals.size(), 1u);
    expect_spans(dropped.intervals, { { 1.82, 3.18 } });

    auto kept = kept_spans(segments, Fillers::Keep);
    EXPECT_EQ(kept.removed_fillers, 0u);
    EXPECT_EQ(kept.intervals.size(), 3u);
}

TEST(FillerTest, whole_phrase_of_filler_words_after_dropping_punctuation)
{
    struct Case {
        const char* text;
        bool filler;
    };
    const Case cases[] = {
        { "Э-э...", true }, // the hyphen joins: "ээ"
        { "Ну, да.", true },
        { "Так, так, так", true },
        { "  ЗНАЧИТ\u00A0угу  ", true }, // upper case, no-break space between words
        { "ммм", true },
        { "Ну-ну", false }, // "нуну" is not a filler word
        { "Ну вот, значит, завтра", false },
        { "да 2", false },
        { "...", false }, // nothing left
        { "", false },
        { "ээээ", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_filler_phrase(c.text), c.filler) << c.text;
}

TEST(CutScript, sound_split_at_the_span_ends_and_the_picture_s_frames_taken_on_its_grid)
{
    std::vector<Interval> one = { { 0.0, 1.68 } };
    // The sound starts where the file does, padded in front when its track starts late, and
    // follows a clock that drifts from its samples.
    EXPECT_EQ(cut_filter_script(one, {}),
        "[0:a:0]aresample=async=1000:flags=res:first_pts=0:min_hard_comp=0.1,"
        "asegment=timestamps=0.000|1.680[p0][p1][p2];[p0]anullsink;[p1]asetpts=PTS-STARTPTS[k1];"
        "[p2]anullsink;[k1]concat=n=1:v=0:a=1[a]");

    // At 30 frames a second the spans 0.12-1.68 and 2.82-5.68 take the source's frames 4-50
    // (the one showing at 0.12 s is the 3rd, but the 4th is nearer in time: 0.133 s under the
    // sound of 0.12 s) and 85-170, 133 in all, which is 4.42 s. Spans out of order are sorted
    // first, and touching ones joined. The size is made even and the last frame held.
    const std::string picture = "pad=ceil(iw/2)*2:ceil(ih/2)*2,fps=30.000:start_time=0,"
                                "tpad=stop_mode=clone:stop_duration=5.700,trim=end_pts=171,"
                                "select='between(pts,4,50)+between(pts,85,170)',setpts=N[v];"
                                "[0:a:0]aresample=async=1000:flags=res:first_pts=0:"
                                "min_hard_comp=0.1,asegment=timestamps=0.120|1.680|2.820|5.680"
                                "[p0][p1][p2][p3][p4];[p0]anullsink;[p1]asetpts=PTS-STARTPTS[k1];"
                                "[p2]anullsink;[p3]asetpts=PTS-STARTPTS[k3];[p4]anullsink;"
                                "[k1][k3]concat=n=2:v=0:a=1[a]";
    MediaStreams streams;
    streams.picture = 2;
    EXPECT_EQ(cut_filter_script({ { 0.12, 1.68 }, { 2.82, 5.68 } }, streams), "[0:2]" + picture);
    EXPECT_EQ(cut_filter_script({ { 2.82, 4.0 }, { 0.12, 1.68 }, { 4.0, 5.68 } }, streams),
        "[0:2]" + picture);
    // An interlaced picture is made progressive, frame for frame, before it is cut.
    streams.interlaced = true;
    EXPECT_EQ(cut_filter_script({ { 0.12, 1.68 }, { 2.82, 5.68 } }, streams),
        "[0:2]bwdif=mode=send_frame:deint=interlaced," + picture);
}

TEST(CutScript, the_grid_s_rate_is_the_picture_s_own_within_ten_to_sixty)
{
    struct Case {
        std::optional<double> listed;
        double rate;
        std::string text;
    };
    const Case cases[] = {
        { 25, 25, "fps=25.000:" },
        { 29.97, 30000.0 / 1001, "fps=30000/1001:" },
        { 23.98, 24000.0 / 1001, "fps=24000/1001:" },
        { 59.94, 60000.0 / 1001, "fps=60000/1001:" },
        { 14.99, 15000.0 / 1001, "fps=15000/1001:" },
        { 12.5, 12.5, "fps=12.500:" },
        { 0.1, 10, "fps=10.000:" }, // a frame on every change of the screen
        { 1, 10, "fps=10.000:" }, // a slideshow
        { 120, 60, "fps=60.000:" },
        { std::nullopt, 30, "fps=30.000:" },
    };
    for (const auto& c : cases) {
        MediaStreams streams;
        streams.picture = 0;
        streams.frame_rate = c.listed;
        EXPECT_NEAR(steady_frame_rate(streams), c.rate, 1e-9) << c.text;
        EXPECT_NE(
            steady_picture(streams, steady_frame_rate(streams), 10).find(c.text), std::string::npos)
            << c.text;
    }
}

TEST(CutScript, each_kept_frame_lies_under_its_own_sound_and_within_its_span)
{
    // Spans of every phase against the frames, some shorter than a frame, as far apart as kept
    // spans are at least.
    std::vector<Interval> intervals;
    int at = 13; // milliseconds, as the spans are cut
    for (int i = 0; i < 200; ++i) {
        int length = 17 + 37 * (i % 37);
        intervals.push_back({ at / 1000.0, (at + length) / 1000.0 });
        at += length + 350 + 23 * (i % 11);
    }
    for (double rate : { 25.0, 30000.0 / 1001, 10.0, 60.0 }) {
        SCOPED_TRACE(rate);
        // The cut's frames whose middle comes before `seconds` of its sound.
        auto frames_before = [&](double seconds) { return std::ceil(seconds * rate - 0.5 - 1e-9); };
        auto frames = picture_frames(intervals, rate);
        double kept = 0; // seconds of sound before the span
        double next = 0; // the cut's next frame
        double taken = -1; // the last source frame taken
        std::size_t span = 0;
        for (const Interval& interval : intervals) {
            double until = kept + interval.end - interval.start;
            if (frames_before(until) > frames_before(kept)) {
                ASSERT_LT(span, frames.size());
                const FrameSpan& f = frames[span++];
                EXPECT_EQ(f.end - f.first, frames_before(until) - frames_before(kept));
                EXPECT_GT(f.first, taken); // each source frame once, in order
                taken = f.end - 1;
                for (double source = f.first; source < f.end; ++source, ++next) {
                    // The middle of the cut's frame `next` plays the sound of this moment of
                    // the source.
                    double sound_at = interval.start + (next + 0.5) / rate - kept;
                    EXPECT_LE(std::abs((source + 0.5) / rate - sound_at), 1 / rate + 1e-9) << next;
                    // Shown within the span: it starts in it, or is on screen when it starts.
                    EXPECT_GT((source + 1) / rate, interval.start - 1e-9) << next;
                    EXPECT_LT(source / rate, interval.end + 1e-9) << next;
                }
            }
            kept = until;
        }
        EXPECT_EQ(span, frames.size());
        // The picture lasts as long as the sound, to half a frame.
        EXPECT_EQ(next, frames_before(kept));
    }
    // Sound too short for a frame of its own still has one: the frame on screen at its start.
    EXPECT_EQ(picture_frames({ { 1.01, 1.02 } }, 25.0), (std::vector<FrameSpan> { { 25, 26 } }));
}

TEST(CutScript, hundreds_of_spans_nest_in_groups_and_split_at_exact_milliseconds)
{
    // 0.1 s spans 0.3 s apart: a sum of floating tenths would drift, the milliseconds do not.
    std::vector<Interval> intervals;
    for (int i = 0; i < 300; ++i)
        intervals.push_back({ 0.3 * i, 0.3 * i + 0.1 });
    MediaStreams streams;
    streams.picture = 0;
    streams.frame_rate = 10;
    std::string script = cut_filter_script(intervals, streams);
    EXPECT_NE(script.find("between(pts,897,897)"), std::string::npos);
    EXPECT_NE(script.find("|89.700|89.800[p0]"), std::string::npos);
    EXPECT_NE(script.find("concat=n=300:v=0:a=1[a]"), std::string::npos);
    // FFmpeg refuses expressions nested about a hundred deep; sums are grouped by 16.
    int depth = 0, deepest = 0;
    for (char c : script) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        deepest = std::max(deepest, depth);
    }
    EXPECT_LT(deepest, 10);
}

TEST(BurnFilter, names_the_subtitle_file_bare_with_the_fixed_style)
{
    EXPECT_EQ(subtitles_filter("subs.srt"),
        "subtitles=subs.srt:force_style='FontName=Arial,FontSize=15,"
        "PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,BorderStyle=1,Outline=1,"
        "Shadow=0,MarginV=18'");
}

TEST(EditPaths, output_beside_the_source_named_by_stem_and_label)
{
    struct Case {
        std::string source;
        std::string fallback;
        std::string label;
        std::string ext;
        std::string output;
    };
    const Case cases[] = {
        { "/v/talk.final.mov", "видео", "с субтитрами", "mp4", "/v/talk.final — с субтитрами.mp4" },
        { "/a/интервью.wav", "запись", "без пауз", "mp3", "/a/интервью — без пауз.mp3" },
        { "/a/README", "запись", "без пауз", "mp3", "/a/README — без пауз.mp3" },
        { "/a/.hidden", "запись", "без пауз", "mp3", "/a/.hidden — без пауз.mp3" },
        { "/a/folder/", "запись", "смонтировано", "mp3", "/a/folder/запись — смонтировано.mp3" },
        { "/v/", "видео", "с субтитрами", "mp4", "/v/видео — с субтитрами.mp4" },
        { "/a/bad\xFF.wav", "запись", "без пауз", "mp3", "/a/bad\uFFFD — без пауз.mp3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit_output_path(c.source, c.fallback, c.label, c.ext).string(), c.output);
}

TEST(FfmpegError, last_line_that_names_the_cause)
{
    struct Case {
        std::string err;
        std::string line;
    };
    const Case cases[] = {
        { "", "неизвестная ошибка" },
        { "\n \r\n", "неизвестная ошибка" },
        { "one\ntwo\n", "two" },
        { "one\r\ntwo\r\n", "two" },
        { "one\ntwo", "two" },
        { "one\n\n", "one" }, // never a blank cause
        { "  spaced  \n", "  spaced  " },
        { "x\nbad \xFF\n", "bad \uFFFD" },
        // The summaries FFmpeg closes with give way to the line before them, without its tag.
        { "[mp4 @ 0x55e6dad1fdc0] Could not find tag for codec pcm_s16le in stream #1, codec not "
          "currently supported in container\nCould not write header for output file #0 "
          "(incorrect codec parameters ?): Invalid argument\nError initializing output stream "
          "0:0 -- \n",
            "Could not find tag for codec pcm_s16le in stream #1, codec not currently supported "
            "in container" },
        { "[libx264 @ 0x1] width not divisible by 2 (321x240)\n[vost#0:0/libx264 @ 0x2] Error "
          "while opening encoder - maybe incorrect parameters\nConversion failed!\n",
            "width not divisible by 2 (321x240)" },
        { "Conversion failed!\n", "Conversion failed!" }, // a summary alone is all there is
        { "[Parsed_subtitles_0] Unable to open x.srt\n",
            "[Parsed_subtitles_0] Unable to open x.srt" },
        // Where each line tells its level, only the error lines name a cause; a line without
        // one continues the line before it.
        { "[info] Input #0, wav, from 'a.wav':\n[info]   Metadata:\n[info]     title : ok\n"
          "[libx264 @ 0x1] [error] width not divisible by 2 (321x240)\n[info] multi\nline\n"
          "[error] Conversion failed!\n",
            "width not divisible by 2 (321x240)" },
        { "[info] Stream mapping:\n[info] Exiting normally, received signal 15.\n",
            "неизвестная ошибка" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_error_line(c.err), c.line) << c.err;
}

TEST(FfmpegError, a_stop_signal_ffmpeg_caught_is_read_from_its_closing_line)
{
    struct Case {
        std::string err;
        std::optional<int> signal;
    };
    const Case cases[] = {
        { "[info] size= 79kB\n[info] Exiting normally, received signal 15.\n", 15 },
        { "v.mp4: Invalid data found when processing input\nExiting normally, received signal 2.\n",
            2 },
        { "Exiting normally, received signal 9.mp3: Invalid data found when processing input\n",
            std::nullopt }, // a file's name
        { "[info]     title : Exiting normally, received signal 15.\n", std::nullopt },
        { "Conversion failed!\n", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg_caught_signal(c.err), c.signal) << c.err;
}

TEST(FfmpegError, a_write_that_failed_is_told_whatever_the_exit_code)
{
    struct Case {
        std::string err;
        std::optional<std::string> cause;
    };
    const Case cases[] = {
        // FFmpeg 5.1 on a full disk, which it ends with exit code 0 for an MP3.
        { "Error writing trailer of /m/a.mp3.tovrin-1-0.tmp: No space left on device\n"
          "Error closing file /m/a.mp3.tovrin-1-0.tmp: No space left on device\n",
            "No space left on device (os error 28)" },
        { "av_interleaved_write_frame(): Disk quota exceeded\nConversion failed!\n",
            "Disk quota exceeded (os error 122)" },
        { "Could not write header for output file #0 (incorrect codec parameters ?): No space "
          "left on device\nError initializing output stream 0:0 -- \n",
            "No space left on device (os error 28)" },
        // An MP4's first write that fails on the disk, as FFmpeg 5.1 tells it.
        { "[error] Could not write header for output file #0 (incorrect codec parameters ?): "
          "Input/output error\n[error] Error initializing output stream 0:0 -- \n",
            "Input/output error (os error 5)" },
        // Later versions tag the line; a cause the system does not word stays FFmpeg's own.
        { "[out#0/mp4 @ 0x55d0c1a3b2c0] Error writing trailer: Input/output error\n",
            "Input/output error (os error 5)" },
        { "[mp4 @ 0x1] Error muxing a packet\n", "Error muxing a packet" },
        { "Error closing file /m/a.tmp: Some other trouble\n", "Some other trouble" },
        // A damaged frame of the input, and other failures, are no failed write.
        { "[mp3float @ 0x1] Header missing\nError while decoding stream #0:0: Invalid data found "
          "when processing input\n",
            std::nullopt },
        { "Could not write header for output file #0 (incorrect codec parameters ?): Invalid "
          "argument\n",
            std::nullopt },
        { "/m/in.mp3: Input/output error\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg_write_failure(c.err), c.cause) << c.err;
}

TEST(MediaListing, pictures_are_video_streams_that_are_not_cover_art)
{
    const std::string cover = "Input #0, mp3, from 'song.mp3':\n"
                              "  Metadata:\n"
                              "    title           : Video: how to\n"
                              "  Duration: 00:00:03.03, start: 0.025056, bitrate: 65 kb/s\n"
                              "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
                              "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc), 64x64, 90k "
                              "tbr, 90k tbn (attached pic)\n"
                              "At least one output file must be specified\n";
    const std::string movie = "  Duration: 01:02:03.50, start: 0.000000, bitrate: 752 kb/s\n"
                              "  Stream #0:0[0x1](und): Video: png, rgb24, 64x64 (attached pic)\n"
                              "  Stream #0:1[0x2](und): Video: h264 (High 10), yuv420p10le, "
                              "320x240, 30 fps (default)\n"
                              "  Stream #0:2[0x3](eng): Audio: pcm_s16le (sowt / 0x74776F73), "
                              "44100 Hz, mono, s16, 705 kb/s\n"
                              "  Stream #0:3[0x4](rus): Audio: aac (LC), 48000 Hz (default)\n";
    const std::string multi_line_tag = "    comment         : one\n"
                                       "                    : Stream #0:0: Video: h264\n"
                                       "  Duration: N/A, bitrate: N/A\n";
    // The field order of the picture, not of cover art or a second picture, tells interlacing.
    const std::string tv = "  Duration: 00:00:06.01, start: 3601.429978, bitrate: 500 kb/s\n"
                           "  Stream #0:0[0x100]: Video: mpeg2video (Main) ([2][0][0][0] / "
                           "0x0002), yuv420p(tv, top first), 720x576 [SAR 16:15 DAR 4:3], 25 fps\n"
                           "  Stream #0:1[0x101](rus): Audio: mp2, 48000 Hz, stereo, fltp\n";
    const std::string camera = "  Stream #0:0: Video: dvvideo, yuv411p(bottom first), 720x480\n"
                               "  Stream #0:1: Audio: pcm_s16le, 48000 Hz, stereo\n";
    const std::string swapped = "  Stream #0:0: Video: h264 (High), yuv420p(top coded first "
                                "(swapped)), 1920x1080, 25 fps\n";
    const std::string second = "  Stream #0:0: Video: png, rgb24(top first), 64x64 (attached pic)\n"
                               "  Stream #0:1: Video: h264, yuv420p(tv, progressive), 320x240\n"
                               "  Stream #0:2: Video: mpeg2video, yuv420p(bottom first), 720x576\n";
    // The size and rate of the picture and the sound that the edits take, not of others.
    const std::string odd = "  Stream #0:0: Video: ffv1 (FFV1 / 0x31564646), yuv444p(tv, bt709, "
                            "progressive), 641x481, SAR 1:1 DAR 641:481, 10 fps\n"
                            "  Stream #0:1: Audio: mp3 (U[0][0][0] / 0x0055), 8000 Hz, mono\n"
                            "  Stream #0:2: Audio: aac, 48000 Hz, stereo\n";
    const std::string sizeless = "  Stream #0:0: Video: h264 (avc1 / 0x31637661), none, 0x31\n"
                                 "  Stream #0:1: Audio: opus\n";
    struct Case {
        std::string listing;
        std::optional<int> picture;
        std::string sound;
        std::optional<double> seconds;
        bool interlaced = false;
        std::optional<PictureSize> size = std::nullopt;
        int rate = 0;
    };
    const Case cases[] = {
        { cover, std::nullopt, "mp3", 3.03, false, std::nullopt, 44100 },
        { movie, 1, "pcm_s16le", 3723.5, false, PictureSize { 320, 240 }, 44100 },
        { multi_line_tag, std::nullopt, "", std::nullopt },
        { "", std::nullopt, "", std::nullopt },
        { tv, 0, "mp2", 6.01, true, PictureSize { 720, 576 }, 48000 },
        { camera, 0, "pcm_s16le", std::nullopt, true, PictureSize { 720, 480 }, 48000 },
        { swapped, 0, "", std::nullopt, true, PictureSize { 1920, 1080 } },
        { second, 1, "", std::nullopt, false, PictureSize { 320, 240 } },
        { odd, 0, "mp3", std::nullopt, false, PictureSize { 641, 481 }, 8000 },
        { sizeless, 0, "opus", std::nullopt },
    };
    for (const auto& c : cases) {
        MediaStreams streams = media_streams_from_listing(c.listing);
        EXPECT_EQ(streams.picture, c.picture) << c.listing;
        EXPECT_EQ(streams.interlaced, c.interlaced) << c.listing;
        EXPECT_EQ(streams.sound_codec, c.sound) << c.listing;
        EXPECT_EQ(streams.picture_size, c.size) << c.listing;
        EXPECT_EQ(streams.sound_rate, c.rate) << c.listing;
        ASSERT_EQ(streams.seconds.has_value(), c.seconds.has_value()) << c.listing;
        if (c.seconds) {
            EXPECT_NEAR(*streams.seconds, *c.seconds, 1e-9);
        }
    }
}

TEST(MediaListing, a_picture_s_frame_rate_is_the_rate_its_frames_keep)
{
    struct Case {
        std::string rates;
        std::optional<double> frame_rate;
    };
    const Case cases[] = {
        { "25 fps, 25 tbr, 12800 tbn", 25 },
        { "29.97 fps, 29.97 tbr, 30k tbn", 29.97 },
        { "29.83 fps, 30 tbr, 90k tbn", 30 }, // a phone that drops a frame now and then
        { "25 fps, 50 tbr, 90k tbn", 25 }, // coded as fields
        { "25 fps, 1k tbr, 1k tbn", 25 }, // timed in milliseconds
        { "1k tbr, 1k tbn", std::nullopt }, // a browser's WebM, no rate at all
        { "0.10 fps, 1 tbr, 12800 tbn", 0.1 }, // a frame on each change of the screen
        { "30 tbr, 90k tbn", 30 },
        { "90k tbn", std::nullopt },
    };
    for (const auto& c : cases) {
        MediaStreams streams = media_streams_from_listing(
            "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 160x120, " + c.rates
            + " (default)\n  Stream #0:1: Audio: aac (LC), 48000 Hz, mono, fltp\n");
        EXPECT_EQ(streams.frame_rate, c.frame_rate) << c.rates;
    }
}

TEST(HeldLengths, the_end_of_the_last_frame_of_the_picture_and_of_the_sound)
{
    const std::string header = "#tb 0: 1/12800\n#media_type 0: video\n#codec_id 0: h264\n"
                               "#tb 1: 1/44100\n#media_type 1: audio\n#sample_rate 1: 44100\n";
    struct Case {
        std::string name;
        std::string listing;
        std::optional<double> picture;
        std::optional<double> sound;
    };
    const Case cases[] = {
        // A slide shown from 30 s: the picture ends with it, not where it starts.
        { "sparse",
            header
                + "0,    -384000,          0,      512,      750, 0xd9ee0617\n"
                  "1,          0,          0,     1024,      210, 0x6f46d29c\n"
                  "0,    -371200,      12800,      512,       60, 0x01741945, F=0x0\n"
                  "0,          0,     384000,      512,       20, 0x383b06b0, F=0x0\n"
                  "1,    1367040,    1367040,       60,        5, 0x03c001be\n",
            30.04, 1367100.0 / 44100 },
        // The last frame decoded is not the last one shown.
        { "reordered",
            header
                + "0,     253952,     255488,      512,       96, 0x66b4287c, F=0x0\n"
                  "0,     254464,     254976,      512,       66, 0x35891aad, F=0x0\n",
            20.0, std::nullopt },
        // A packet that tells no length lasts as long as the one before; one without a time
        // counts for nothing.
        { "lengthless",
            header
                + "1,          0,          0,     1024,      210, 0x1\n"
                  "1,       1024,       1024,        0,      210, 0x2\n"
                  "1, -9223372036854775808, -9223372036854775808, 1024, 210, 0x3\n",
            std::nullopt, 2048.0 / 44100 },
        { "sound only", "#tb 0: 1/48000\n#media_type 0: audio\n0, 0, 0, 1024, 9, 0x1\n",
            std::nullopt, 1024.0 / 48000 },
        { "nothing", "", std::nullopt, std::nullopt },
        { "no header", "0, 0, 0, 1024, 9, 0x1\n", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        HeldLengths held = held_lengths_from_packets(c.listing);
        ASSERT_EQ(held.picture.has_value(), c.picture.has_value()) << c.name;
        ASSERT_EQ(held.sound.has_value(), c.sound.has_value()) << c.name;
        if (c.picture) {
            EXPECT_NEAR(*held.picture, *c.picture, 1e-9) << c.name;
        }
        if (c.sound) {
            EXPECT_NEAR(*held.sound, *c.sound, 1e-9) << c.name;
        }
    }
}

TEST(EditResultJson, keys_in_order_with_null_for_non_finite)
{
    EXPECT_EQ(edit_result_to_json({ "/a/b — без пауз.mp3", 6.25, 5.29, 2 }),
        R"({"path":"/a/b — без пауз.mp3","before":6.25,"after":5.29,"removed_fillers":2})");
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(edit_result_to_json({ "x\"", std::nan(""), infinity, 0 }),
        R"({"path":"x\"","before":null,"after":null,"removed_fillers":0})");
}

TEST(FfmpegCaps, older_builds_get_the_script_option_and_the_encoder_they_have)
{
    const std::string x264_list = " V..... = Video\n ------\n V....D libx264              libx264 "
                                  "H.264\n A....D libmp3lame           libmp3lame MP3\n";
    const std::string openh264_list = " V....D libopenh264          OpenH264 H.264\n"
                                      " V....D libx264              libx264 H.264\n";
    struct Case {
        std::string version;
        std::string encoders;
        std::string option;
        std::string encoder;
    };
    const Case cases[] = {
        { "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026", x264_list,
            "-filter_complex_script", "libx264" },
        { "ffmpeg version n6.1.2 Copyright", openh264_list, "-filter_complex_script",
            "libopenh264" },
        { "ffmpeg version 7.1.1-essentials_build-www.gyan.dev", x264_list, "-/filter_complex",
            "libx264" },
        { "ffmpeg version n8.0-latest-linux64-lgpl", openh264_list, "-/filter_complex",
            "libopenh264" },
        { "ffmpeg version N-118315-g4f3c9f2f03-20250127", "", "-/filter_complex", "libopenh264" },
        { "", "", "-/filter_complex", "libopenh264" },
    };
    for (const auto& c : cases) {
        FfmpegCaps caps = caps_from_answers(c.version, c.encoders);
        EXPECT_EQ(caps.filter_script_option, c.option) << c.version;
        EXPECT_EQ(caps.h264_encoder, c.encoder) << c.version;
    }
}
