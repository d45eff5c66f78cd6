// Version numbers and the manifest's form, without the network.

#include "commands/update_check.h"

#include <gtest/gtest.h>

using namespace meldo::commands;

TEST(UpdateVersion, parse_version_parts_table)
{
    struct Case {
        std::string text;
        std::vector<std::uint32_t> parts;
    };
    const Case cases[] = {
        { "1.0.2", { 1, 0, 2 } },
        { "1..3", { 1, 0, 3 } },
        { "1.", { 1, 0 } },
        { "", { 0 } },
        { "2.0-beta", { 2, 0 } },
        { "v1.0.3", { 0, 0, 3 } },
        { " 1 . 0 .\u00a03\u2003", { 1, 0, 3 } },
        { "+1.+0.+3", { 1, 0, 3 } },
        { "+.-1.1+", { 0, 0, 0 } },
        { "4294967295.4294967296.99999999999", { 4294967295u, 0, 0 } },
        { "007.1e3.0x1", { 7, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(UpdateVersion, newer_versions_table)
{
    struct Case {
        std::string latest;
        bool newer;
    };
    const Case cases[] = {
        { "1.0.2", false },
        { "1.0.10", true },
        { "1.1", true },
        { "1.0.2.1", true },
        { "1.0.2.0", false },
        { "2.0-beta", true },
        { "v1.0.3", false },
        { "1 . 0 . 3", true },
        { "+1.0.3", true },
        { "1.0.99999999999", false },
        { "", false },
        { "1.0.1", false },
        { "0.9.9", false },
        { "1.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.latest, "1.0.2"), c.newer) << c.latest;
}

TEST(UpdateVersion, manifest_forms)
{
    auto full = read_manifest(R"( {"version":"1.1","notes":"n","url":"https://x","other":1} )");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->version, "1.1");
    EXPECT_EQ(full->notes, "n");
    EXPECT_EQ(full->url, "https://x");

    auto nulls = read_manifest(R"({"version":"1.1","notes":null,"url":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->notes);
    EXPECT_FALSE(nulls->url);

    auto array = read_manifest(R"(["1.1",null,""])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->url, "");

    struct Case {
        std::string text;
        std::string message;
    };
    const Case failures[] = {
        { R"({"notes":"n"})", "missing field `version`" },
        { R"({"version":1})", "invalid type: integer `1`, expected a string" },
        { R"({"version":"1","version":"2"})", "duplicate field `version`" },
        { R"(["1.1"])", "invalid length 1, expected struct Manifest with 3 elements" },
        { R"("1.1")", "invalid type: string \"1.1\", expected struct Manifest" },
        { R"({"version":"1.1","url":5})", "invalid type: integer `5`, expected a string" },
    };
    for (const auto& c : failures) {
        auto read = read_manifest(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}
