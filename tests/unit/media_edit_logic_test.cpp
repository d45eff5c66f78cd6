// The pure parts of the media edits: kept spans and their filter text, the filler test, output
// names, FFmpeg's last error line, the edit answer's JSON and reading FFmpeg's capabilities.

#include "media/burn.h"
#include "media/cut.h"
#include "media/edit_paths.h"
#include "media/edit_result.h"
#include "media/ffmpeg_caps.h"
#include "media/ffmpeg_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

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

} // namespace

TEST(KeptSpans, padded_spans_clamped_at_zero_and_written_with_three_decimals)
{
    auto spans = kept_spans({ phrase(0.10, 2.50), phrase(4.00, 6.25) }, Fillers::Keep);
    EXPECT_EQ(select_expression(spans.intervals), "between(t,0.000,2.680)+between(t,3.820,6.430)");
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
    EXPECT_EQ(select_expression(dropped.intervals), "between(t,1.820,3.180)");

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

TEST(CutScript, audio_only_and_picture_forms)
{
    std::vector<Interval> intervals = { { 0.0, 2.68 }, { 3.82, 6.43 } };
    const std::string e = "between(t,0.000,2.680)+between(t,3.820,6.430)";
    EXPECT_EQ(cut_filter_script(intervals, Picture::Without),
        "[0:a]aselect='" + e + "',asetpts=N/SR/TB[a]");
    EXPECT_EQ(cut_filter_script(intervals, Picture::With),
        "[0:v]select='" + e + "',setpts=N/FRAME_RATE/TB[v];[0:a]aselect='" + e
            + "',asetpts=N/SR/TB[a]");

    // A time far too long for a small buffer is still written in full, never as 0.000.
    char huge[400];
    std::snprintf(huge, sizeof huge, "%.3f", 1e100);
    EXPECT_EQ(select_expression({ { 0.0, 1e100 } }), "between(t,0.000," + std::string(huge) + ")");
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

TEST(EditPaths, run_file_names_differ_and_need_no_escaping)
{
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        std::string name = run_file_name("subs", ".srt");
        EXPECT_EQ(
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."), std::string::npos);
        EXPECT_TRUE(name.starts_with("subs-") && name.ends_with(".srt")) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 1000u);
}

TEST(FfmpegError, last_line_of_the_error_output)
{
    struct Case {
        std::string err;
        std::string line;
    };
    const Case cases[] = {
        { "", "неизвестная ошибка" },
        { "one\ntwo\n", "two" },
        { "one\r\ntwo\r\n", "two" },
        { "one\ntwo", "two" },
        { "one\n\n", "" }, // the message then ends with ": "
        { "\n", "" },
        { "only\r", "only\r" }, // a CR not before LF stays
        { "  spaced  \n", "  spaced  " },
        { "x\nbad \xFF\n", "bad \uFFFD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_error_line(c.err), c.line) << c.err;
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
