// JSON nested far deeper than anything the program writes, in every place where the program
// reads JSON: the settings file, the update manifest, archive entries and the page's command
// arguments. Each reader answers with its error, never with a crash.

#include "command_client.h"
#include "commands/update_check.h"
#include "core/json.h"
#include "history/entry.h"
#include "settings/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace meldo;
using namespace meldo::test;

namespace {

struct DeepJson : ::testing::Test {
    TempDir dir;
    ScopedEnv appdata { "APPDATA", dir.path().string() };
    ScopedEnv tmp { "TOVRIN_TMP", (dir / "tmp").string() };
    CommandClient client;
};

struct Deep {
    std::string name;
    std::string value;
};

std::vector<Deep> deep_values()
{
    std::vector<Deep> values;
    for (std::size_t depth : { 100'000, 1'000'000 }) {
        std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i)
            objects += "{\"a\":";
        objects += "0" + std::string(depth, '}');
        values.push_back({ std::to_string(depth) + " arrays", std::move(arrays) });
        values.push_back({ std::to_string(depth) + " objects", std::move(objects) });
    }
    return values;
}

// {"notes":<deep>} or {"notes":<deep>,<after>}
std::string document(const std::string& deep, std::string_view after)
{
    return "{\"notes\":" + deep + (after.empty() ? "" : ",") + std::string(after) + "}";
}

const char* const kEntryKeys = R"("id":"1-1","name":"a.wav","path":"/a.wav","at":1,)"
                               R"("duration":2.0,"elapsed":1.0,"outputs":[])";

} // namespace

TEST_F(DeepJson, every_reader_answers_its_error)
{
    const fs::path settings = dir / "Tovrin" / "meldo" / "settings.json";
    for (const Deep& deep : deep_values()) {
        SCOPED_TRACE(deep.name);
        for (bool followed : { false, true }) {
            SCOPED_TRACE(followed ? "followed by another key" : "alone");

            auto parsed = json::parse(document(deep.value, followed ? R"("threads":3)" : ""));
            ASSERT_FALSE(parsed);
            EXPECT_TRUE(
                parsed.error().message.starts_with("recursion limit exceeded at line 1, column "))
                << parsed.error().message;

            // An unreadable settings file: the defaults, as for any other.
            write_file(settings, document(deep.value, followed ? R"("threads":3)" : ""));
            EXPECT_EQ(load_settings(), settings_default());

            auto manifest = commands::read_manifest(
                document(deep.value, followed ? R"("version":"9.0.0")" : ""));
            ASSERT_FALSE(manifest);
            EXPECT_TRUE(manifest.error().message.starts_with("recursion limit exceeded"))
                << manifest.error().message;

            // The archive's own reader walks any depth without recursion: the deep value where
            // phrases belong is refused for its kind, and under a key it skips it is passed over.
            const std::string keys = kEntryKeys;
            auto entry
                = entry_from_json_text(followed ? "{\"segments\":" + deep.value + "," + keys + "}"
                                                : "{" + keys + ",\"segments\":" + deep.value + "}");
            ASSERT_FALSE(entry);
            EXPECT_TRUE(entry.error().message.starts_with("invalid type: "))
                << entry.error().message;
            auto skipped = entry_from_json_text(document(deep.value, keys + ",\"segments\":[]"));
            EXPECT_TRUE(skipped) << skipped.error().message;

            Answer save = client.call("save_result",
                R"({"path":"/a.wav","segments":)" + deep.value
                    + (followed ? R"(,"formats":["txt"]})" : "}"));
            EXPECT_FALSE(save.ok);
            EXPECT_TRUE(save.text.starts_with("invalid args `path` for command `save_result`: "
                                              "recursion limit exceeded at line 1, column "))
                << save.text;
            Answer settings_save = client.call("settings_save",
                "{\"value\":" + document(deep.value, followed ? R"("theme":"dark")" : "") + "}");
            EXPECT_TRUE(settings_save.text.starts_with(
                "invalid args `value` for command `settings_save`: recursion limit exceeded"))
                << settings_save.text;
        }
    }
    // Nothing was written by the refused commands.
    EXPECT_EQ(read_file(settings).substr(0, 9), "{\"notes\":");
}
