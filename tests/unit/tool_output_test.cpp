// Reading the recogniser's and the diarization tool's lines, with the lead-in taken off.

#include "engine/tool_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meldo;

TEST(ParseTime, accepts_decimal_notation_and_refuses_the_rest)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        { "12.5", 12.5 },
        { " 3 ", 3.0 },
        { "+2", 2.0 },
        { "-1.5", -1.5 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "1e2", 100.0 },
        { "2.5E-1", 0.25 },
        { "1e+1", 10.0 },
        { "INF", inf },
        { "-Infinity", -inf },
        { "1e999", inf },
        { "1e-999", 0.0 },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "1,5", std::nullopt },
        { "1 5", std::nullopt },
        { "1e", std::nullopt },
        { "e1", std::nullopt },
        { "0x10", std::nullopt },
        { "nan(1)", std::nullopt },
        { "infin", std::nullopt },
        { "--1", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_time(c.text), c.expected) << c.text;
    auto nan = parse_time("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseAsrLine, reads_times_moved_back_by_the_lead_in)
{
    auto a = parse_asr_line("0.3 -- 2.0: привет");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->start, 0.0);
    EXPECT_EQ(a->end, 1.5);
    EXPECT_EQ(a->text, "привет");
    EXPECT_FALSE(a->speaker);
    EXPECT_FALSE(a->speaker_name);

    auto b = parse_asr_line("  12.5 -- 14.25:  Добрый день.\r");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start, 12.0);
    EXPECT_EQ(b->end, 13.75);
    EXPECT_EQ(b->text, "Добрый день.");

    // Infinite and NaN times are numbers; NaN and minus infinity shift to 0.
    auto c = parse_asr_line("nan -- inf: x");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->start, 0.0);
    EXPECT_TRUE(std::isinf(c->end));

    // An end before the start is kept as it is.
    auto d = parse_asr_line("5 -- 3: назад");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->start, 4.5);
    EXPECT_EQ(d->end, 2.5);
}

TEST(ParseAsrLine, keeps_separators_inside_the_phrase)
{
    auto s = parse_asr_line("1 -- 2: время: 10:30 -- утро");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "время: 10:30 -- утро");
}

TEST(ParseAsrLine, gives_nothing_for_other_lines)
{
    const char* lines[] = {
        "", "1 -- 2:", "1 -- 2:   \t",
        "1 -- 2 текст", // no colon
        "1 - 2: текст", // no " -- "
        "1--2: текст", "a -- 2: текст", "1 -- b: текст", "1,5 -- 2: текст",
        "Started /usr/bin/tool --model=x",
        "2024-01-01 12:00:00 -- loading: done x", // the start is no number
    };
    for (const char* line : lines)
        EXPECT_FALSE(parse_asr_line(line)) << line;
}

TEST(ParseDiarizationLine, reads_a_turn)
{
    auto t = parse_diarization_line("0.000 -- 3.520 speaker_00");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (SpeakerTurn { "speaker_00", 0.0, 3.02 }));

    auto two_blanks = parse_diarization_line(" 10.5 --  12  speaker_01 \r");
    ASSERT_TRUE(two_blanks);
    EXPECT_EQ(*two_blanks, (SpeakerTurn { "speaker_01", 10.0, 11.5 }));

    auto bare = parse_diarization_line("1 -- 2 speaker");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->label, "speaker");
}

TEST(ParseDiarizationLine, gives_nothing_for_other_lines)
{
    const char* lines[] = {
        "",
        "1 -- 2\tspeaker_00", // a tab does not separate
        "1 -- 2 Speaker_00", // case as written
        "1 -- 2 spk_00",
        "1 -- 2",
        "1 -- 2 ",
        "1 - 2 speaker_00",
        "x -- 2 speaker_00",
        "1 -- 2,5 speaker_00",
        "1 -- 2: speaker_00",
    };
    for (const char* line : lines)
        EXPECT_FALSE(parse_diarization_line(line)) << line;
}
