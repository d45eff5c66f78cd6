// The transcript formats: speaker labels and prefixes, clock texts, HTML escaping, and every
// text file compared byte for byte with its golden copy.

#include "core/format.h"
#include "export/export.h"
#include "export/formats.h"
#include "export/transcript_text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace meldo;
using namespace meldo::test;

namespace {

Segment phrase(double start, std::string text, std::optional<std::uint64_t> speaker = {},
    std::optional<std::string> name = {})
{
    return Segment { start, start + 1.0, std::move(text), speaker, std::move(name) };
}

// The transcript behind the golden files: Cyrillic, speakers with and without names, a phrase
// without speaker, characters that HTML must escape, a start past one hour.
std::vector<Segment> golden_transcript()
{
    return {
        { 0.0, 2.5, "Здравствуйте, сегодня обсудим план.", 1, std::nullopt },
        { 2.5, 4.0, "И бюджет.", 1, std::nullopt },
        { 4.2, 9.8, "Хорошо, начнём с бюджета & сроков <кратко>.", 2, "  Анна " },
        { 65.4, 70.0, "Без говорящего.", std::nullopt, std::nullopt },
        { 3725.5, 3730.1234, "Последняя фраза.", 5, std::nullopt },
    };
}

Settings into_folder(const fs::path& dir)
{
    Settings settings = settings_default();
    settings.save_mode = "folder";
    settings.save_dir = dir.string();
    return settings;
}

const std::string kBom = "\xEF\xBB\xBF";

} // namespace

TEST(SpeakerPrefix, changes_of_speaker_number_with_labels)
{
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::vector<std::string> prefixes;
    };
    const Case cases[] = {
        { "numbers 1, 1, 2, none, none",
            { phrase(0, "a", 1), phrase(1, "b", 1), phrase(2, "c", 2), phrase(3, "d"),
                phrase(4, "e") },
            { "Собеседник 1: ", "", "Собеседник 2: ", "", "" } },
        { "names never count as a change",
            { phrase(0, "a", {}, "Иван"), phrase(1, "b", {}, "Пётр"), phrase(2, "c", 3, "Иван"),
                phrase(3, "d", 3, "Пётр") },
            { "Иван: ", "", "Иван: ", "" } },
        { "a trimmed name after a numbered phrase",
            { phrase(0, "a", 1), phrase(1, "b", {}, "  Анна ") }, { "Собеседник 1: ", "Анна: " } },
        { "a blank name falls back to the number",
            { phrase(0, "a", 7, " \u00a0\t"), phrase(1, "b", 8, "") },
            { "Собеседник 7: ", "Собеседник 8: " } },
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.segments.size(), c.prefixes.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i)
            EXPECT_EQ(speaker_prefix(c.segments, i), c.prefixes[i]) << c.name << " #" << i;
    }
    EXPECT_EQ(speaker_label(phrase(0, "a")), std::nullopt);
}

TEST(ClockText, rounds_down_to_seconds_and_never_wraps_hours)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "00:00:00" }, { 3599.9, "00:59:59" }, { -0.3, "00:00:00" }, { 65.999, "00:01:05" },
        { 360000.0, "100:00:00" }, { std::nan(""), "00:00:00" },
        { inf, "5124095576030431:00:15" }, // the unsigned 64-bit maximum of seconds
    };
    for (const auto& c : cases)
        EXPECT_EQ(clock_hms(phrase(c.start, "x").start), c.text) << c.start;
}

TEST(HtmlEscape, ampersand_first_then_angle_brackets_quotes_kept)
{
    EXPECT_EQ(html_escape("a < b & c > d"), "a &lt; b &amp; c &gt; d");
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(html_escape("\"it's\""), "\"it's\"");
}

TEST(ExportFormats, every_text_file_matches_its_golden_copy)
{
    TempDir dir;
    Settings settings = into_folder(dir.path());
    settings.sub_line = 5; // clamped to 20, which wraps the subtitles
    auto written = export_transcript(
        "/rec/интервью.final.mp3", golden_transcript(), { "txt", "srt", "pdf", "json" }, settings);
    ASSERT_TRUE(written.ok()) << written.error().message;

    struct Golden {
        const char* file;
        const char* golden;
    };
    const Golden goldens[] = {
        { "интервью.final — расшифровка.txt", "plain.txt" },
        { "интервью.final — расшифровка с таймкодами.txt", "timed.txt" },
        { "интервью.final — субтитры.srt", "subtitles.srt" },
        { "интервью.final — субтитры.vtt", "subtitles.vtt" },
        { "интервью.final — расшифровка для печати.html", "print.html" },
        { "интервью.final — расшифровка.json", "transcript.json" },
    };
    for (const auto& g : goldens) {
        std::string expected = read_file(source_dir() / "golden" / "export" / g.golden);
        ASSERT_FALSE(expected.empty()) << g.golden;
        EXPECT_EQ(read_file(dir / g.file), expected) << g.golden;
    }
}

TEST(ExportFormats, an_empty_transcript_in_every_text_format)
{
    TempDir dir;
    auto written = export_transcript("/rec/пусто.wav", {}, { "all" }, into_folder(dir.path()));
    ASSERT_TRUE(written.ok()) << written.error().message;
    ASSERT_EQ(written->size(), 7u);

    EXPECT_EQ(read_file(dir / "пусто — расшифровка.txt"), kBom);
    EXPECT_EQ(read_file(dir / "пусто — расшифровка с таймкодами.txt"), kBom);
    EXPECT_EQ(read_file(dir / "пусто — субтитры.srt"), kBom);
    EXPECT_EQ(read_file(dir / "пусто — субтитры.vtt"), kBom + "WEBVTT\r\n\r\n");

    std::string page = read_file(dir / "пусто — расшифровка для печати.html");
    EXPECT_TRUE(page.starts_with(kBom + "<!doctype html>\n"));
    EXPECT_TRUE(page.ends_with("«Сохранить как PDF»</div>\n\n<div class=\"foot\">Создано в "
                               "Товрин · Мелдо — распознавание на вашем компьютере, без "
                               "интернета</div>\n</body></html>"))
        << page;

    EXPECT_EQ(read_file(dir / "пусто — расшифровка.json"),
        "{\n"
        "  \"app\": \"Товрин · Мелдо 1.0.2\",\n"
        "  \"duration\": null,\n"
        "  \"model\": \"GigaAM v3 (sherpa-onnx)\",\n"
        "  \"segments\": [],\n"
        "  \"source\": \"пусто.wav\"\n"
        "}");
}

TEST(PrintPage, speaker_colours_cycle_by_number_and_the_file_name_is_escaped)
{
    std::vector<Segment> segments;
    for (std::uint64_t n : { 1, 2, 3, 4, 5, 0 })
        segments.push_back(phrase(0, "x", n));
    std::string page = print_page("/rec/a&b <c>.mp3", segments);

    std::vector<std::string> colours;
    for (auto at = page.find("style=\"color:"); at != std::string::npos;
         at = page.find("style=\"color:", at + 1))
        colours.push_back(page.substr(at + 13, 7));
    EXPECT_EQ(colours,
        (std::vector<std::string> {
            "#23705F", "#B4532A", "#28377A", "#4A3673", "#23705F", "#23705F" }));
    EXPECT_NE(page.find("<title>Расшифровка: a&amp;b &lt;c&gt;.mp3</title>"), std::string::npos);
    EXPECT_NE(
        page.find("<div class=\"who\" style=\"color:#B4532A\">Собеседник 2</div><div>x</div>"),
        std::string::npos);
}

TEST(JsonTranscript, times_round_to_milliseconds_and_labels_fill_speaker_name)
{
    std::vector<Segment> segments = {
        { 1.23456, 2.0005, "a", std::nullopt, std::nullopt },
        { -0.0005, std::nan(""), "b", 2, std::nullopt },
        { std::numeric_limits<double>::infinity(), 7.0, "c", 3, " Ира " },
        { 1e306, 9.99949, "\"q\"\n", std::nullopt, "Лев" },
    };
    auto parsed = json::parse(json_transcript("", segments));
    ASSERT_TRUE(parsed.ok());
    const json::Value& doc = parsed->root();
    EXPECT_TRUE(doc["source"].is_null());
    EXPECT_EQ(doc["duration"].get<double>(), 9.999); // the last phrase's end, not the largest
    const auto& s = doc["segments"];
    EXPECT_EQ(s[0]["start"].get<double>(), 1.235);
    EXPECT_EQ(s[0]["end"].get<double>(), 2.001);
    EXPECT_TRUE(s[0]["speaker"].is_null());
    EXPECT_TRUE(s[0]["speaker_name"].is_null());
    EXPECT_EQ(s[1]["start"].get<double>(), -0.001);
    EXPECT_TRUE(s[1]["end"].is_null());
    EXPECT_EQ(s[1]["speaker"].get<std::uint64_t>(), 2u);
    EXPECT_EQ(s[1]["speaker_name"].get<std::string>(), "Собеседник 2");
    EXPECT_TRUE(s[2]["start"].is_null());
    EXPECT_EQ(s[2]["speaker_name"].get<std::string>(), "Ира");
    EXPECT_EQ(s[3]["start"].get<double>(), 1e306); // too large to scale: kept, not null
    EXPECT_EQ(s[3]["text"].get<std::string>(), "\"q\"\n");
    EXPECT_EQ(s[3]["speaker_name"].get<std::string>(), "Лев");
}
