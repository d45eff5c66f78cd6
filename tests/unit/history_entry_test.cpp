// Archive records: the JSON form of an entry as written and as read, the JSON tree behind the
// reading, and the search's lower-casing.

#include "core/text.h"
#include "history/entry.h"
#include "history/folded_search.h"
#include "history/json_tree.h"
#include "history/search_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace meldo;

namespace {

Entry sample_entry()
{
    Entry entry;
    entry.id = "1700000000-2";
    entry.name = "встреча.mp3";
    entry.path = "/a/встреча.mp3";
    entry.at = 1700000000;
    entry.duration = 61.0;
    entry.elapsed = 2.5;
    entry.outputs = { "/a/встреча.txt", "/a/встреча.srt" };
    entry.segments = { { 0.5, 1.25, "Привет \"мир\"\n", 1, "Анна" },
        { 2.0, 3.0, "пока", std::nullopt, std::nullopt } };
    return entry;
}

const char* const kSampleJson
    = "{\"id\":\"1700000000-2\",\"name\":\"встреча.mp3\",\"path\":\"/a/встреча.mp3\","
      "\"at\":1700000000,\"duration\":61.0,\"elapsed\":2.5,"
      "\"outputs\":[\"/a/встреча.txt\",\"/a/встреча.srt\"],"
      "\"segments\":[{\"start\":0.5,\"end\":1.25,\"text\":\"Привет \\\"мир\\\"\\n\",\"speaker\":1,"
      "\"speaker_name\":\"Анна\"},"
      "{\"start\":2.0,\"end\":3.0,\"text\":\"пока\",\"speaker\":null,\"speaker_name\":null}]}";

// The eight keys with valid values, to build variants from.
std::string entry_text(
    std::string_view at = "1", std::string_view segments = "[]", std::string_view extra = "")
{
    return "{\"id\":\"1-0\",\"name\":\"n\",\"path\":\"p\",\"at\":" + std::string(at)
        + ",\"duration\":1.5,\"elapsed\":2,\"outputs\":[\"o\"],\"segments\":"
        + std::string(segments) + std::string(extra) + "}";
}

} // namespace

TEST(HistoryEntry, is_written_compact_in_field_order_and_reads_back)
{
    EXPECT_EQ(to_json(sample_entry()), kSampleJson);
    auto back = entry_from_json_text(kSampleJson);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, sample_entry());

    Entry odd;
    odd.duration = std::numeric_limits<double>::infinity();
    odd.elapsed = std::nan("");
    odd.name = std::string("tab\tbell\x07", 9);
    EXPECT_EQ(to_json(odd),
        "{\"id\":\"\",\"name\":\"tab\\tbell\\u0007\",\"path\":\"\",\"at\":0,"
        "\"duration\":null,\"elapsed\":null,\"outputs\":[],\"segments\":[]}");
}

TEST(HistoryEntry, other_records_are_written_in_field_order)
{
    SearchHit hit { "1-1", "a.wav", 1, 2.0, std::nullopt, "Текст" };
    EXPECT_EQ(to_json(hit),
        "{\"id\":\"1-1\",\"name\":\"a.wav\",\"at\":1,\"start\":2.0,"
        "\"speaker\":null,\"text\":\"Текст\"}");
    HistoryItem item { "1-0", "a.wav", "/a.wav", 1, NAN, 0, 0, "", false };
    EXPECT_EQ(to_json(item),
        "{\"id\":\"1-0\",\"name\":\"a.wav\",\"path\":\"/a.wav\",\"at\":1,"
        "\"duration\":null,\"phrases\":0,\"speakers\":0,\"preview\":\"\","
        "\"exists\":false}");
}

TEST(HistoryEntry, reading_accepts_every_form_the_rules_allow)
{
    const std::string accepted[] = {
        entry_text(),
        entry_text("1", "[]", ",\"extra\":{\"deep\":[1,{\"x\":null}],\"y\":-2e300}"),
        // Keys in another order, a key spelled with an escape, blanks around the value.
        " \r\n\t{\"segments\":[],\"outputs\":[],\"elapsed\":-1,\"duration\":1e2,\"at\":0,"
        "\"path\":\"\",\"name\":\"\",\"\\u0069d\":\"\"} \n",
        "[\"1-0\",\"n\",\"p\",18446744073709551615,1,2,[],[]]",
        entry_text("1",
            "[[1,2,\"t\",null],[1,2,\"t\",3,\"Имя\"],"
            "{\"start\":1,\"end\":2,\"text\":\"t\",\"deleted\":true}]"),
        entry_text("1",
            "[{\"start\":1,\"end\":2,\"text\":\"t\",\"speaker\":null,"
            "\"speaker_name\":null}]"),
        // Nesting past the tree's usual limit, integers past 64 bits, a "-0" that is no field.
        entry_text("0", "[]",
            ",\"deep\":" + std::string(3000, '[') + std::string(3000, ']')
                + ",\"long\":[123456789012345678901234567890,-0]"),
        "{\"x\":[-0,\"-0\"],\"id\":\"\",\"name\":\"\",\"path\":\"\",\"at\":0,"
        "\"duration\":18446744073709551616,\"elapsed\":-0,\"outputs\":[],\"segments\":"
        "[[1,2,\"t\",0]]}",
    };
    for (const auto& text : accepted) {
        auto entry = entry_from_json_text(text);
        EXPECT_TRUE(entry) << text << "\n" << entry.error().message;
    }
    auto mixed = entry_from_json_text(accepted[4]);
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->segments.size(), 3u);
    EXPECT_EQ(mixed->segments[1].speaker, 3u);
    EXPECT_EQ(mixed->segments[1].speaker_name, "Имя");
    EXPECT_FALSE(mixed->segments[2].speaker);
}

TEST(HistoryEntry, reading_refuses_anything_else)
{
    const std::string segment = "{\"start\":1,\"end\":2,\"text\":\"t\"";
    const std::string refused[] = {
        "",
        "null",
        "\"text\"",
        "\xEF\xBB\xBF" + entry_text(), // byte-order mark
        entry_text() + " x",
        entry_text() + "\f",
        entry_text("1", "[]", ",\"id\":\"again\""),
        entry_text("1", "[]", ",\"extra\":1,\"extra\":2"),
        entry_text("1", "[]", ",\"extra\":{\"a\":1,\"a\":1}"),
        "{\"id\":\"1-0\",\"name\":\"n\",\"path\":\"p\",\"at\":1,\"duration\":1,\"elapsed\":2,"
        "\"outputs\":[]}",
        entry_text("-1"),
        entry_text("-0"),
        entry_text("2.0"),
        entry_text("1e3"),
        entry_text("\"1\""),
        entry_text("18446744073709551616"),
        entry_text("null"),
        "[\"1-0\",\"n\",\"p\",1,1,2,[],[],null]",
        "[\"1-0\",\"n\",\"p\",1,1,2,[]]",
        "{\"id\":\"1-0\",\"name\":\"n\",\"path\":\"p\",\"at\":1,\"duration\":null,\"elapsed\":2,"
        "\"outputs\":[],\"segments\":[]}",
        "{\"id\":1,\"name\":\"n\",\"path\":\"p\",\"at\":1,\"duration\":1,\"elapsed\":2,"
        "\"outputs\":[],\"segments\":[]}",
        "{\"id\":\"1-0\",\"name\":\"n\",\"path\":\"p\",\"at\":1,\"duration\":1,\"elapsed\":2,"
        "\"outputs\":[1],\"segments\":[]}",
        entry_text("1", "{}"),
        entry_text("1", "[" + segment + "}"),
        entry_text("1", "[" + segment + "}]", ",\"more\":\"\xFF\""), // invalid UTF-8
        entry_text("1", "[" + segment + ",\"speaker\":1.0}]"),
        entry_text("1", "[" + segment + ",\"speaker\":-1}]"),
        entry_text("1", "[" + segment + ",\"speaker\":-0}]"),
        entry_text("1", "[" + segment + ",\"speaker_name\":3}]"),
        entry_text("1", "[" + segment + ",\"text\":\"again\"}]"),
        entry_text("1", "[{\"start\":1,\"text\":\"t\"}]"),
        entry_text("1", "[{\"start\":null,\"end\":2,\"text\":\"t\"}]"),
        entry_text("1", "[[1,2,\"t\"]]"),
        entry_text("1", "[[1,2,\"t\",null,null,null]]"),
        entry_text("1", "[" + segment + ",\"x\":\"\\ud800\"}]"),
        entry_text("1", "[1]"),
    };
    for (const auto& text : refused)
        EXPECT_FALSE(entry_from_json_text(text)) << text;
    EXPECT_EQ(entry_from_json_text(entry_text("1", "[{\"end\":2}]")).error().message,
        "missing field `start`");
}

namespace {

// Writes every reading event as a line, to compare two readers.
struct EventLog {
    std::string log;

    bool null()
    {
        log += "null\n";
        return true;
    }
    bool boolean(bool value)
    {
        log += value ? "true\n" : "false\n";
        return true;
    }
    bool number_integer(std::int64_t value)
    {
        log += "int " + std::to_string(value) + "\n";
        return true;
    }
    bool number_unsigned(std::uint64_t value)
    {
        log += "uint " + std::to_string(value) + "\n";
        return true;
    }
    bool number_float(double value, const std::string&)
    {
        log += "float " + json::format_double(value) + "\n";
        return true;
    }
    bool string(std::string& value)
    {
        log += "string " + json::quote(value) + "\n";
        return true;
    }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t)
    {
        log += "{\n";
        return true;
    }
    bool key(std::string& value)
    {
        log += "key " + json::quote(value) + "\n";
        return true;
    }
    bool end_object()
    {
        log += "}\n";
        return true;
    }
    bool start_array(std::size_t)
    {
        log += "[\n";
        return true;
    }
    bool end_array()
    {
        log += "]\n";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        return false;
    }
};

// The tree's values as the same events, in document order.
void log_tree(history::JsonTree& tree, simdjson::dom::element value, EventLog& log)
{
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::ARRAY:
        log.start_array(0);
        for (auto item : simdjson::dom::array(value.get_array().value_unsafe()))
            log_tree(tree, item, log);
        log.end_array();
        return;
    case element_type::OBJECT:
        log.start_object(0);
        for (auto [key, item] : simdjson::dom::object(value.get_object().value_unsafe())) {
            std::string name(key);
            log.key(name);
            log_tree(tree, item, log);
        }
        log.end_object();
        return;
    case element_type::STRING: {
        std::string text(value.get_string().value_unsafe());
        log.string(text);
        return;
    }
    case element_type::BOOL:
        log.boolean(value.get_bool().value_unsafe());
        return;
    case element_type::NULL_VALUE:
        log.null();
        return;
    default:
        break;
    }
    auto number = tree.number(value);
    switch (number.kind) {
    case history::NumberKind::Unsigned:
        log.number_unsigned(number.unsigned_value);
        return;
    case history::NumberKind::Negative:
        log.number_integer(number.negative_value);
        return;
    case history::NumberKind::Float:
        log.number_float(number.value, {});
        return;
    }
}

} // namespace

TEST(HistoryEntry, the_json_tree_agrees_with_the_json_library)
{
    const std::string texts[] = {
        // numbers
        "0",
        "-0",
        "12",
        "-12",
        "1.5",
        "-0.0",
        "1e2",
        "1E+2",
        "1e-2",
        "2.50e10",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "-1e400",
        "1e-400",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "0x10",
        "1.5.2",
        "Infinity",
        "NaN",
        // strings
        "\"\"",
        "\"plain\"",
        "\"Привет\"",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\\u0000\"",
        "\"\\u00e9\\u0416\\u20ac\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"\\x\"",
        "\"a",
        "\"tab\there\"",
        "\"\x7f\"",
        "\"\xC3\xA9\"",
        "\"\xC0\x80\"",
        "\"\xC3\"",
        "\"\xED\xA0\x80\"",
        "\"\xF0\x9F\x98\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE0\x80\x80\"",
        "\"\xFF\"",
        // literals and structure
        "true",
        "false",
        "null",
        "tru",
        "nulll",
        "True",
        "[]",
        "{}",
        "[1,2,[3,{}]]",
        "{\"a\":{\"b\":[true,false,null]},\"c\":\"d\"}",
        "[1,]",
        "[,1]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":}",
        "[1 2]",
        "[",
        "]",
        "{",
        "{\"a\"",
        "[[[[[[[[]]]]]]]]",
        "  [ 1 , { \"k\" : \"v\" } ]  ",
        "\t\r\n1\n",
        "\f1",
        "1 2",
        "{} {}",
        "[]x",
        "",
        "   ",
        "\xEF\xBB\xBF[]",
        // numbers among others, read by their place in the text
        "[-0,0,\"-0\",-0.0,[-0],{\"k\":-0,\"\\\"-0\":0}]",
        "[1,-0,123456789012345678901234567890,\"123456789012345678901234567890\",-0,1e999999]",
        "{\"a\":-123456789012345678901234567890,\"b\":[-0]}",
        std::string(3000, '[') + "-0" + std::string(3000, ']'),
    };
    for (const auto& text : texts) {
        EventLog library;
        bool library_read = nlohmann::json::sax_parse(text.begin(), text.end(), &library);
        EventLog ours;
        history::JsonTree tree;
        auto root = tree.parse(text, history::Padding::Missing);
        bool our_read = root.has_value();
        if (root)
            log_tree(tree, *root, ours);
        // The library skips a byte-order mark; the archive refuses one.
        if (text.starts_with("\xEF\xBB\xBF")) {
            EXPECT_FALSE(our_read);
            continue;
        }
        EXPECT_EQ(our_read, library_read) << text;
        if (our_read && library_read) {
            EXPECT_EQ(ours.log, library.log) << text;
        }
    }
}

TEST(HistorySearchText, quick_lower_case_equals_the_full_mapping)
{
    // Every character on its own.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string text = to_utf8(c);
        ASSERT_EQ(history::search_lower(text), to_lower(text)) << std::hex << std::uint32_t(c);
    }
    // Characters whose lower case depends on the others, among Russian and ASCII text.
    const char* texts[] = {
        "ОДОΣ",
        "ΣΟΦΟΣ ΣΟΦΟΣ.",
        "Привет, МИР! Ёлка ЁЖ",
        "İstanbul ВОКЗАЛ",
        "MiXeD ТеКсТ 123",
        "Ѐ Ѓ Џ А П Р Я а п р я ѐ џ Ѡ ѡ Ѿ",
    };
    for (const char* text : texts)
        EXPECT_EQ(history::search_lower(text), to_lower(text)) << text;
}

TEST(HistorySearchText, a_folded_word_is_found_wherever_its_lower_case_is)
{
    // Every character between two others: when the fold takes the word at all, it finds it.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string text = "x" + to_utf8(c) + "Y";
        std::string lowered = history::search_lower(text);
        if (auto word = history::FoldedWord::make(lowered)) {
            ASSERT_TRUE(word->may_be_in(text)) << std::hex << std::uint32_t(c);
        }
    }
    auto word = history::FoldedWord::make("фиолетовый");
    ASSERT_TRUE(word);
    for (const char* text : { "ФИОЛЕТОВЫЙ", "Кот Фиолетовый.", "фиОлЕтовыЙ", "ёж фиолетовый" })
        EXPECT_TRUE(word->may_be_in(text)) << text;
    for (const char* text : { "", "фиолетовы", "ФИОЛЕТОВАЯ", "фиолетовыx", "фиолет овый" })
        EXPECT_FALSE(word->may_be_in(text)) << text;
    // Small letters that some capital reaches otherwise are left to full lower-casing.
    for (const char* lowered : { "ok", "mit", "οδος", "ὠ" })
        EXPECT_FALSE(history::FoldedWord::make(lowered)) << lowered;
}

TEST(HistorySearchText, query_words_are_lower_cased_and_split_at_white_space)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(history::query_words("  Мир\u00A0ПРИВЕТ\u2003мир  я a "),
        (Words { "мир", "привет", "мир" }));
    EXPECT_EQ(history::query_words("ЁЖ,"), Words { "ёж," });
    EXPECT_TRUE(history::query_words(" \t\n").empty());
    EXPECT_TRUE(history::query_words("").empty());
}

TEST(HistoryEntry, numbers_read_the_same_under_a_russian_locale)
{
    test::RussianLocale locale;
    ASSERT_TRUE(locale.active());
    auto with_duration = [](std::string_view duration) {
        return "{\"id\":\"1-0\",\"name\":\"n\",\"path\":\"p\",\"at\":1,\"duration\":"
            + std::string(duration) + ",\"elapsed\":2,\"outputs\":[],\"segments\":[]}";
    };
    EXPECT_FALSE(entry_from_json_text(with_duration("1.5e400")));
    EXPECT_FALSE(entry_from_json_text(with_duration("-1.5e400")));
    const std::pair<std::string_view, double> read[] = {
        { "1.5", 1.5 },
        { "2.5e-400", 0.0 },
        { "18446744073709551616.5", 18446744073709551616.5 },
        { "123456789012345678901234567890", 1.2345678901234568e29 },
    };
    for (auto [text, value] : read) {
        auto entry = entry_from_json_text(with_duration(text));
        ASSERT_TRUE(entry) << text << "\n" << entry.error().message;
        EXPECT_EQ(entry->duration, value) << text;
    }
}
