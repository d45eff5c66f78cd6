// The Word document, read back by an independent reader (python-docx): paragraphs, runs, sizes,
// bold flags and colours, with text that XML must escape.

#include "export/export.h"
#include "platform/process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace meldo;
using namespace meldo::test;

namespace {

// Prints the document as [[{text, b, bCs, sz, szCs, color}, ...], ...], one list per paragraph;
// absent properties are null.
constexpr const char* kReader = R"(
import json, sys
import docx
from docx.oxml.ns import qn

def prop(rpr, tag):
    el = None if rpr is None else rpr.find(qn(tag))
    return None if el is None else el.get(qn('w:val'), '')

doc = docx.Document(sys.argv[1])
print(json.dumps([[{
    'text': run.text,
    'b': prop(run._r.rPr, 'w:b'), 'bCs': prop(run._r.rPr, 'w:bCs'),
    'sz': prop(run._r.rPr, 'w:sz'), 'szCs': prop(run._r.rPr, 'w:szCs'),
    'color': prop(run._r.rPr, 'w:color'),
} for run in p.runs] for p in doc.paragraphs], ensure_ascii=False))
)";

nlohmann::json read_back(const fs::path& docx)
{
    auto run = platform::run_to_end("/usr/bin/python3", { "-c", kReader, docx.string() });
    if (!run.ok() || run->exit_code != 0) {
        ADD_FAILURE() << "python-docx could not read the document: "
                      << (run.ok() ? run->err : run.error().message);
        return nullptr;
    }
    return nlohmann::json::parse(run->out);
}

nlohmann::json run(std::string text, int size, bool bold, const char* colour)
{
    std::string sz = std::to_string(size);
    return { { "text", text }, { "b", bold ? nlohmann::json("") : nlohmann::json() },
        { "bCs", bold ? nlohmann::json("") : nlohmann::json() }, { "sz", sz }, { "szCs", sz },
        { "color", colour ? nlohmann::json(colour) : nlohmann::json() } };
}

const char* const kCredit
    = "Создано в Товрин · Мелдо — распознавание на вашем компьютере, без интернета";

} // namespace

TEST(WordDocument, paragraphs_runs_sizes_bold_and_colours_read_back)
{
    TempDir dir;
    std::vector<Segment> segments = {
        { 0.0, 1.0, "Привет & <мир> \"да\"", 1, std::nullopt },
        { 3599.9, 3601.0, "строка\nвторая", 1, std::nullopt },
        { 3601.0, 3602.0, "  отступ  ", 2, "  Анна & <Ко> " },
        { 3602.0, 3603.0, "без\x01 говорящего", std::nullopt, std::nullopt },
    };
    auto written = export_transcript(
        (dir / "a&b <Запись>.mp3").string(), segments, { "docx" }, settings_default());
    ASSERT_TRUE(written.ok()) << written.error().message;

    nlohmann::json expected = {
        { run("Расшифровка: a&b <Запись>.mp3", 32, true, nullptr) },
        { run(kCredit, 18, false, "5A6170") },
        { run("00:00:00   ", 18, false, "5A6170"), run("Собеседник 1: ", 22, true, "23705F"),
            run("Привет & <мир> \"да\"", 22, false, nullptr) },
        { run("00:59:59   ", 18, false, "5A6170"), run("строкавторая", 22, false, nullptr) },
        { run("01:00:01   ", 18, false, "5A6170"), run("Анна & <Ко>: ", 22, true, "23705F"),
            run("  отступ  ", 22, false, nullptr) },
        // A character that XML cannot hold is left out rather than breaking the document.
        { run("01:00:02   ", 18, false, "5A6170"), run("без говорящего", 22, false, nullptr) },
    };
    EXPECT_EQ(read_back(dir / "a&b <Запись> — расшифровка.docx"), expected);
}

TEST(WordDocument, an_empty_transcript_has_the_title_and_credit_only)
{
    TempDir dir;
    auto written
        = export_transcript((dir / "пусто.wav").string(), {}, { "docx" }, settings_default());
    ASSERT_TRUE(written.ok()) << written.error().message;
    nlohmann::json expected = { { run("Расшифровка: пусто.wav", 32, true, nullptr) },
        { run(kCredit, 18, false, "5A6170") } };
    EXPECT_EQ(read_back(dir / "пусто — расшифровка.docx"), expected);
}
