// Subtitle cues: greedy wrapping by characters, two lines to a cue, time shared by length,
// millisecond times, and the WebVTT form of an SRT document.

#include "core/text.h"
#include "export/subtitles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meldo;

namespace {

Segment phrase(
    double start, double end, std::string text, std::optional<std::uint64_t> speaker = std::nullopt)
{
    return Segment { start, end, std::move(text), speaker, std::nullopt };
}

struct Cue {
    std::string number, timing, text;
};

// Reads an SRT document back into its blocks; fails the test on a malformed block.
std::vector<Cue> parse_srt(const std::string& srt)
{
    std::vector<Cue> cues;
    std::size_t at = 0;
    while (at < srt.size()) {
        auto end = srt.find("\r\n\r\n", at);
        std::string block = srt.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? srt.size() : end + 4;
        auto first = block.find("\r\n");
        auto second = block.find("\r\n", first + 2);
        EXPECT_NE(second, std::string::npos) << block;
        Cue cue { block.substr(0, first), block.substr(first + 2, second - first - 2),
            block.substr(second + 2) };
        if (!cue.text.empty() && cue.text.ends_with("\r\n"))
            cue.text.resize(cue.text.size() - 2);
        cues.push_back(cue);
    }
    return cues;
}

} // namespace

TEST(BuildSrt, documents_for_single_phrases)
{
    const std::string word150(150, 'x');
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::uint64_t max;
        std::string srt;
    };
    const Case cases[] = {
        { "three lines make two cues timed by their characters (10 + 4 of 14)",
            { phrase(10.0, 16.0, "aaaa aaaa aaaa") }, 8,
            "1\r\n00:00:10,000 --> 00:00:14,286\r\naaaa\r\naaaa\r\n\r\n"
            "2\r\n00:00:14,286 --> 00:00:16,000\r\naaaa\r\n" },
        { "a phrase shorter than half a second still shows for half a second",
            { phrase(0.0, 0.2, "да") }, 42, "1\r\n00:00:00,000 --> 00:00:00,500\r\nда\r\n" },
        { "an end before the start counts as half a second", { phrase(5.0, 4.0, "да") }, 42,
            "1\r\n00:00:05,000 --> 00:00:05,500\r\nда\r\n" },
        { "a NaN length counts as half a second", { phrase(1.0, std::nan(""), "да") }, 42,
            "1\r\n00:00:01,000 --> 00:00:01,500\r\nда\r\n" },
        { "a word longer than the line stands alone, unsplit", { phrase(0.0, 3.0, word150) }, 20,
            "1\r\n00:00:00,000 --> 00:00:03,000\r\n" + word150 + "\r\n" },
        { "runs of white space, line breaks and no-break spaces separate words once",
            { phrase(0.0, 1.0, " \t раз\r\n\n два\u00a0\u3000три  ") }, 42,
            "1\r\n00:00:00,000 --> 00:00:01,000\r\nраз два три\r\n" },
        { "Cyrillic letters count one character each: 8 + 1 + 8 fills 17 exactly",
            { phrase(0.0, 1.0, "абвгдежз абвгдежз и") }, 17,
            "1\r\n00:00:00,000 --> 00:00:01,000\r\nабвгдежз абвгдежз\r\nи\r\n" },
        { "an empty text gives no cue", { phrase(0.0, 1.0, " \n ") }, 42, "" },
        { "no phrases give an empty document", {}, 42, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_srt(c.segments, c.max), c.srt) << c.name;
}

TEST(BuildSrt, speaker_prefix_opens_the_first_cue_after_each_change_and_wraps_like_words)
{
    std::vector<Segment> segments
        = { phrase(0, 1, "один"), phrase(1, 2, "два"), phrase(2, 3, "три"), phrase(3, 4, "") };
    segments[0].speaker = 1;
    segments[1].speaker = 1;
    segments[2].speaker = 2;
    segments[3].speaker = 2; // no text and no prefix: no block and no gap in the numbers
    auto cues = parse_srt(build_srt(segments, 11));
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "Собеседник\r\n1: один");
    EXPECT_EQ(cues[1].text, "два");
    EXPECT_EQ(cues[2].text, "Собеседник\r\n2: три");
    EXPECT_EQ(cues[2].number, "3");
}

TEST(BuildSrt, long_phrase_fills_lines_greedily_two_to_a_cue_and_tiles_its_time)
{
    // 100 words of 1 to 9 letters, Cyrillic and Latin mixed.
    std::string text;
    const char* letters[] = { "ж", "b", "щ", "d", "ю" };
    for (int w = 0; w < 100; ++w) {
        if (w)
            text += ' ';
        for (int k = 0; k <= (w * 7) % 9; ++k)
            text += letters[(w + k) % 5];
    }
    std::vector<Segment> segments = { phrase(100.0, 160.0, text), phrase(160.0, 161.0, "a b c") };
    auto cues = parse_srt(build_srt(segments, 42));

    std::vector<std::string> lines;
    for (std::size_t k = 0; k + 1 < cues.size(); ++k) {
        EXPECT_EQ(cues[k].number, std::to_string(k + 1));
        auto lf = cues[k].text.find("\r\n");
        lines.push_back(cues[k].text.substr(0, lf));
        if (lf != std::string::npos) {
            lines.push_back(cues[k].text.substr(lf + 2));
            EXPECT_EQ(lines.back().find("\r\n"), std::string::npos) << "more than two lines";
        }
    }
    std::string joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_LE(char_count(lines[k]), 42u) << lines[k];
        if (k + 1 < lines.size()) {
            auto next_word = lines[k + 1].substr(0, lines[k + 1].find(' '));
            EXPECT_GT(char_count(lines[k]) + 1 + char_count(next_word), 42u)
                << "\"" << next_word << "\" would still fit after \"" << lines[k] << "\"";
        }
        joined += (k ? " " : "") + lines[k];
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(cues.front().timing.substr(0, 12), "00:01:40,000");
    EXPECT_EQ(cues[cues.size() - 2].timing.substr(17), "00:02:40,000");
    for (std::size_t k = 1; k + 1 < cues.size(); ++k)
        EXPECT_EQ(cues[k].timing.substr(0, 12), cues[k - 1].timing.substr(17)) << "gap or overlap";
    EXPECT_EQ(cues.back().text, "a b c");
}

TEST(BuildSrt, cues_of_all_phrases_are_numbered_together)
{
    std::vector<Segment> segments = { phrase(0, 3, "aaaa bbbb cccc dddd eeee ffff"),
        phrase(3, 6, "gggg hhhh iiii jjjj kkkk llll") };
    auto cues = parse_srt(build_srt(segments, 4));
    ASSERT_EQ(cues.size(), 6u);
    for (std::size_t k = 0; k < cues.size(); ++k)
        EXPECT_EQ(cues[k].number, std::to_string(k + 1));
    EXPECT_EQ(cues[3].text, "gggg\r\nhhhh");
}

TEST(SrtTime, rounds_to_milliseconds_and_never_wraps_hours)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        { -1.2, "00:00:00,000" }, { 0.0004, "00:00:00,000" }, { 0.0005, "00:00:00,001" },
        { 1.9995, "00:00:02,000" }, { 3599.9994, "00:59:59,999" }, { 3723.004, "01:02:03,004" },
        { 360000.0, "100:00:00,000" }, { std::nan(""), "00:00:00,000" }, { -inf, "00:00:00,000" },
        { inf, "5124095576030:25:51,615" }, // the unsigned 64-bit maximum of milliseconds
    };
    for (const auto& c : cases)
        EXPECT_EQ(srt_time(c.seconds), c.text) << c.seconds;
}

TEST(VttFromSrt, converts_timing_lines_and_joins_without_a_final_break)
{
    struct Case {
        std::string srt, vtt;
    };
    const Case cases[] = {
        { "", "WEBVTT\r\n\r\n" },
        { "1\r\n00:00:01,500 --> 00:00:03,000\r\nПривет, мир\r\n",
            "WEBVTT\r\n\r\n1\r\n00:00:01.500 --> 00:00:03.000\r\nПривет, мир" },
        { "1\r\n00:00:01,500 --> 00:00:03,000\r\na\r\n\r\n"
          "2\r\n00:00:04,000 --> 00:00:05,000\r\nb\r\n",
            "WEBVTT\r\n\r\n1\r\n00:00:01.500 --> 00:00:03.000\r\na\r\n\r\n2\r\n"
            "00:00:04.000 --> 00:00:05.000\r\nb" },
        // Bare LF line ends, a text line with the arrow, a last line without a break.
        { "x\ny, z --> w, v\nend", "WEBVTT\r\n\r\nx\r\ny. z --> w. v\r\nend" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtt_from_srt(c.srt), c.vtt) << c.srt;
}
