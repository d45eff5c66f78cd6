// JSON form of the shared records: writing rules and the strict reader.

#include "core/json.h"
#include "core/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace meldo;

TEST(JsonWriter, doubles_take_the_shortest_exact_form_with_a_fraction)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "0.0" },
        { 42.0, "42.0" },
        { -3.0, "-3.0" },
        { 0.1, "0.1" },
        { 2.68, "2.68" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 0.001, "0.001" },
        { 1e-7, "1e-7" },
        { 1.5e-7, "1.5e-7" },
        { 1e20, "1e20" },
        { 123456.789, "123456.789" },
        { std::numeric_limits<double>::infinity(), "null" },
        { std::nan(""), "null" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::format_double(c.value), c.text) << c.text;
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::stod(json::format_double(c.value)), c.value);
        }
    }
}

TEST(JsonWriter, strings_escape_only_quote_backslash_and_control_characters)
{
    EXPECT_EQ(json::quote("Привет \"мир\"\n\\ \t\x01 / é"),
        "\"Привет \\\"мир\\\"\\n\\\\ \\t\\u0001 / é\"");
    // A name that is not UTF-8 still gives a document that reads back.
    EXPECT_EQ(json::quote("/запись\xFF.wav"), "\"/запись\uFFFD.wav\"");
    EXPECT_TRUE(json::parse(json::quote("\xC0\xAF")));
}

TEST(JsonWriter, pretty_form_indents_two_blanks_and_keeps_empty_containers_on_one_line)
{
    json::Writer out(json::Style::Pretty);
    out.begin_object();
    out.key("a").number(std::uint64_t { 1 });
    out.key("list").begin_array().end_array();
    out.key("items").begin_array().begin_object().key("x").boolean(true).end_object().end_array();
    out.end_object();
    EXPECT_EQ(out.text(),
        "{\n  \"a\": 1,\n  \"list\": [],\n  \"items\": [\n    {\n      \"x\": true\n"
        "    }\n  ]\n}");
}

TEST(SegmentJson, is_written_with_every_key_in_declaration_order)
{
    Segment plain { 2, 3.5, "Да \"нет\"\n", std::nullopt, std::nullopt };
    EXPECT_EQ(to_json(plain),
        R"({"start":2.0,"end":3.5,"text":"Да \"нет\"\n","speaker":null,"speaker_name":null})");
    Segment named { 0.25, std::numeric_limits<double>::infinity(), "a", 2, "Анна" };
    EXPECT_EQ(to_json(named),
        R"({"start":0.25,"end":null,"text":"a","speaker":2,"speaker_name":"Анна"})");
}

TEST(SegmentJson, progress_result_and_runtime_info_follow_the_same_rules)
{
    EXPECT_EQ(to_json(Progress { "j1", "asr", 10, std::nullopt, 100 }),
        R"({"id":"j1","stage":"asr","pct":10.0,"eta":null,"duration":100.0})");
    EXPECT_EQ(to_json(TranscriptionResult { 1.5, 2, {}, { "/a b.txt" }, std::nullopt }),
        R"({"duration":1.5,"elapsed":2.0,"segments":[],"outputs":["/a b.txt"],"history_id":null})");
    EXPECT_EQ(to_json(TranscriptionResult { 1, 1, {}, {}, "1700000000-2" }),
        R"({"duration":1.0,"elapsed":1.0,"segments":[],"outputs":[],"history_id":"1700000000-2"})");
    EXPECT_EQ(to_json(RuntimeInfo { false, "/r", { "FFmpeg: /r/x" }, true }),
        R"({"ok":false,"root":"/r","missing":["FFmpeg: /r/x"],"diarization":true})");
}

TEST(SegmentJson, reads_object_and_array_forms)
{
    struct Case {
        const char* json;
        Segment expected;
    };
    const Case cases[] = {
        { R"({"start":2,"end":3,"text":"a"})", { 2, 3, "a", {}, {} } },
        { R"({"text":"a","end":1e1,"start":0.5,"speaker":null,"deleted":true,"x":[1,{"y":2}]})",
            { 0.5, 10, "a", {}, {} } },
        { R"({"start":1,"end":2,"text":"b","speaker":3,"speaker_name":"Ира"})",
            { 1, 2, "b", 3, "Ира" } },
        { R"([1,2,"c",null])", { 1, 2, "c", {}, {} } },
        { R"([1,2,"c",4,"Олег"])", { 1, 2, "c", 4, "Олег" } },
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.json);
        ASSERT_TRUE(value) << c.json;
        auto segment = segment_from_json(value->root());
        ASSERT_TRUE(segment) << c.json << ": " << segment.error().message;
        EXPECT_EQ(*segment, c.expected) << c.json;
    }
}

TEST(SegmentJson, reader_failures_name_the_problem)
{
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        { R"({"start":1,"end":2})", "missing field `text`" },
        { R"({"text":"a"})", "missing field `start`" },
        { R"({"start":1,"end":2,"text":"a","start":3})", "duplicate field `start`" },
        { R"({"start":1,"end":2,"text":"a","speaker":1.0})",
            "invalid type: floating point `1.0`, expected u64" },
        { R"({"start":1,"end":2,"text":"a","speaker":-1})",
            "invalid value: integer `-1`, expected u64" },
        { R"({"start":1,"end":2,"text":null})", "invalid type: null, expected a string" },
        { R"({"start":"1","end":2,"text":"a"})", "invalid type: string \"1\", expected f64" },
        { R"({"start":null,"end":2,"text":"a"})", "invalid type: null, expected f64" },
        { R"([1,2,"c"])", "invalid length 3, expected struct Segment with 5 elements" },
        { R"([1,2,"c",null,null,6])", "invalid length 6, expected fewer elements in array" },
        { R"("text")", "invalid type: string \"text\", expected struct Segment" },
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.json);
        if (!value) {
            EXPECT_EQ(value.error().message, c.message) << c.json;
            continue;
        }
        auto segment = segment_from_json(value->root());
        ASSERT_FALSE(segment) << c.json;
        EXPECT_EQ(segment.error().message, c.message) << c.json;
    }
}

TEST(SegmentJson, a_list_fails_on_its_first_bad_element_and_round_trips_otherwise)
{
    auto bad = segments_from_json_text(R"([{"start":1,"end":2,"text":"a"},{"start":1}])");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "missing field `end`");
    EXPECT_FALSE(segments_from_json_text(R"({"start":1,"end":2,"text":"a"})"));

    std::vector<Segment> list { { 0.1, 0.30000000000000004, "«ёлка» — \\ \x1f", 1, std::nullopt },
        { 1e-9, 12345.678, "", std::nullopt, "Пётр" } };
    auto back = segments_from_json_text(to_json(list));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

TEST(JsonParse, refuses_a_byte_order_mark_invalid_utf8_and_trailing_text)
{
    EXPECT_FALSE(json::parse("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(json::parse("{\"a\":\"\xFF\"}"));
    EXPECT_FALSE(json::parse("{} x"));
    EXPECT_TRUE(json::parse(" \t\r\n{} \n"));
    // Repeated keys are refused at any depth.
    EXPECT_FALSE(json::parse(R"({"a":{"b":1,"b":2}})"));
    EXPECT_TRUE(json::parse(R"([{"b":1},{"b":2}])"));
}

TEST(JsonParse, an_object_of_100000_keys_is_read_in_order_and_a_repeated_key_among_them_refused)
{
    // Each case: the keys, in document order; the repeated one, if any.
    auto object_of = [](const std::vector<std::string>& keys) {
        std::string text = "{";
        for (std::size_t i = 0; i < keys.size(); ++i)
            text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
        return text + "}";
    };
    std::vector<std::string> keys;
    for (int i = 0; i < 100000; ++i)
        keys.push_back("k" + std::to_string((i * 7919) % 100000)); // distinct, not in sorted order

    auto value = json::parse(object_of(keys));
    ASSERT_TRUE(value) << value.error().message;
    const json::Value& root = value->root();
    ASSERT_EQ(root.size(), keys.size());
    std::size_t i = 0;
    for (const auto& [key, item] : root.items()) {
        ASSERT_EQ(key, keys[i]) << i;
        ASSERT_EQ(item.get<std::size_t>(), i) << key;
        ++i;
    }
    EXPECT_EQ(root.at("k7919").get<std::size_t>(), 1u);

    struct Case {
        std::size_t at;
        std::size_t repeats;
    };
    const Case cases[] = { { 1, 0 }, { 99999, 0 }, { 50000, 49999 }, { 99999, 12345 } };
    for (const auto& c : cases) {
        auto repeated = keys;
        repeated[c.at] = repeated[c.repeats];
        auto refused = json::parse(object_of(repeated));
        ASSERT_FALSE(refused) << c.at;
        EXPECT_EQ(refused.error().message, "duplicate field `" + keys[c.repeats] + "`") << c.at;
    }
    // The same keys in sibling objects and at other depths are not repeats.
    auto nested = json::parse(R"({"a":{"a":{"a":1},"b":[{"a":1,"b":2},{"a":3}]},"b":{"a":2}})");
    ASSERT_TRUE(nested) << nested.error().message;
    EXPECT_EQ(
        nested->root().dump(), R"({"a":{"a":{"a":1},"b":[{"a":1,"b":2},{"a":3}]},"b":{"a":2}})");
    EXPECT_FALSE(json::parse(R"({"a":{"a":{"a":1}},"b":[{"a":1,"b":2,"a":3}]})"));
}

TEST(JsonParse, a_nul_byte_outside_a_string_is_an_error)
{
    using namespace std::string_view_literals;
    for (auto text :
        { "{\"threads\":4}\0garbage"sv, "{\"threads\":4}\n\0"sv, "\0{}"sv, "{\"a\":\"x\0y\"}"sv }) {
        EXPECT_FALSE(json::parse(text)) << text.size();
    }
    auto refused = json::parse("{\"threads\":4}\n \0garbage"sv);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.substr(0, 27), "parse error at line 2, colu");
}

TEST(JsonParse, nesting_is_read_to_its_limit_and_refused_past_it)
{
    auto arrays
        = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    };
    struct Case {
        std::string text;
        const char* message; // null: read
    };
    const Case cases[] = {
        { arrays(json::kMaxDepth), nullptr },
        { objects(json::kMaxDepth), nullptr },
        // Members after a deep one, and many of them: each goes into its object once.
        { "{\"a\":" + arrays(json::kMaxDepth - 1) + ",\"b\":" + objects(json::kMaxDepth - 1)
                + ",\"c\":[" + objects(json::kMaxDepth - 2) + "]}",
            nullptr },
        { arrays(json::kMaxDepth + 1), "recursion limit exceeded at line 1, column 129" },
        { "\n  " + objects(json::kMaxDepth + 1), "recursion limit exceeded at line 2, column 643" },
        { "[\"[{\\\"\"," + arrays(1000000), "recursion limit exceeded at line 1, column 136" },
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.text);
        if (!c.message) {
            EXPECT_TRUE(parsed) << c.text.substr(0, 40) << ": " << parsed.error().message;
            continue;
        }
        ASSERT_FALSE(parsed) << c.text.substr(0, 40);
        EXPECT_EQ(parsed.error().message, c.message);
    }
    auto nested = json::parse("{\"a\":" + arrays(3) + ",\"b\":" + objects(2) + "}");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->root().dump(), R"({"a":[[[]]],"b":{"a":{"a":1}}})");
}

TEST(JsonParse, an_error_quotes_only_the_end_of_a_long_token)
{
    std::string text = "{\"a\":\"" + std::string(1000000, 'x') + "\\ud83d\"}";
    auto parsed = json::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message,
        "parse error at line 1, column 1000013: syntax error while parsing value - invalid "
        "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
        "'...xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\ud83d\"'");
}

TEST(JsonParse, every_message_quotes_at_most_40_bytes_of_what_it_read)
{
    const std::string nines(4 << 20, '9');
    const std::string forty_nines(40, '9');
    const std::string long_key(1 << 20, 'k');
    const std::string forty_keys(40, 'k');
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        { "{\"v\":1" + nines + "}", "number overflow parsing '..." + forty_nines + "'" },
        { "[1e99999" + nines + "]", "number overflow parsing '..." + forty_nines + "'" },
        { "{\"" + long_key + "\":1,\"" + long_key + "\":2}",
            "duplicate field `" + forty_keys + "...`" },
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.text);
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.error().message, c.message);
    }
    // A value of the wrong type is quoted by its start.
    auto document = json::parse("\"" + std::string(1 << 20, 'x') + "\"");
    ASSERT_TRUE(document);
    auto number = json::read_f64(document->root());
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().message,
        "invalid type: string \"" + std::string(40, 'x') + "...\", expected f64");
}
