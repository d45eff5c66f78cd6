// The settings record: lenient loading, strict reading of the page's value, the file's form.

#include "settings/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace meldo;
using namespace meldo::test;

namespace {

struct SettingsFolder : ::testing::Test {
    TempDir dir;
    ScopedEnv appdata { "APPDATA", dir.path().string() };
    fs::path file() const { return dir / "Tovrin" / "meldo" / "settings.json"; }
    void store(std::string_view text) { write_file(file(), text); }
};

const char* kDefaultFile = "{\n"
                           "  \"threads\": 0,\n"
                           "  \"denoise\": false,\n"
                           "  \"diarize\": false,\n"
                           "  \"formats\": \"docx\",\n"
                           "  \"save_mode\": \"near\",\n"
                           "  \"save_dir\": \"\",\n"
                           "  \"open_folder_after\": false,\n"
                           "  \"sub_line\": 42,\n"
                           "  \"replacements\": [],\n"
                           "  \"theme\": \"light\",\n"
                           "  \"keep_history\": true,\n"
                           "  \"check_updates\": true\n"
                           "}";

} // namespace

TEST_F(SettingsFolder, a_missing_file_gives_the_defaults_and_creates_nothing)
{
    EXPECT_EQ(load_settings(), settings_default());
    EXPECT_FALSE(fs::exists(dir / "Tovrin"));
}

TEST_F(SettingsFolder, lenient_loading_table)
{
    Settings sub60 = settings_default();
    sub60.sub_line = 60;
    Settings threads4 = settings_default();
    threads4.threads = 4;
    Settings array_form = settings_default();
    array_form.threads = 2;
    array_form.denoise = true;
    Settings sub500 = settings_default();
    sub500.sub_line = 500;
    Settings with_rule = settings_default();
    with_rule.replacements = { { "кг", "килограмм" }, { "a", "b" } };
    const Settings defaults = settings_default();

    struct Case {
        std::string text;
        Settings expected;
    };
    const Case cases[] = {
        { "", defaults },
        { "  \n\t ", defaults },
        { "\xEF\xBB\xBF{\"sub_line\":60}", defaults },
        { "{\"sub_line\":60}", sub60 },
        { " {\"threads\":4,\"extra\":[1,{\"x\":null}]} \r\n", threads4 },
        { "{\"threads\":-1,\"sub_line\":60}", defaults },
        { "{\"threads\":2.0,\"sub_line\":60}", defaults },
        { "{\"threads\":1e3,\"sub_line\":60}", defaults },
        { "{\"threads\":\"4\",\"sub_line\":60}", defaults },
        { "{\"threads\":18446744073709551616}", defaults },
        { "{\"denoise\":1}", defaults },
        { "{\"theme\":null}", defaults },
        { "{\"sub_line\":500}", sub500 },
        { "{\"replacements\":[{\"from\":\"кг\"}]}", defaults },
        { "{\"replacements\":[{\"from\":null,\"to\":\"x\"}]}", defaults },
        { "{\"replacements\":null}", defaults },
        { "{\"replacements\":[{\"from\":\"кг\",\"to\":\"килограмм\",\"x\":1},[\"a\",\"b\"]]}",
            with_rule },
        { "{\"replacements\":[[\"a\"]]}", defaults },
        { "{\"theme\":\"dark\",\"theme\":\"dark\"}", defaults },
        { "{\"sub_line\":60} x", defaults },
        { "{\"sub_line\":60}{}", defaults },
        { "[2, true]", array_form },
        { "[2, 1]", defaults },
        { "[0,false,false,\"docx\",\"near\",\"\",false,42,[],\"light\",true,true,1]", defaults },
        { "\"settings\"", defaults },
        { "{\"formats\":\"\xFF\"}", defaults },
    };
    for (const auto& c : cases) {
        store(c.text);
        EXPECT_EQ(load_settings(), c.expected) << c.text;
    }
}

TEST_F(SettingsFolder, strict_reading_reports_the_reader_message_and_defaults_missing_keys)
{
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        { R"({"replacements":[{"from":"a"}]})", "missing field `to`" },
        { R"({"theme":"a","theme":"b"})", "duplicate field `theme`" },
        { R"({"replacements":[["a","b","c"]]})",
            "invalid length 3, expected fewer elements in array" },
        { R"({"replacements":[["a"]]})",
            "invalid length 1, expected struct Replacement with 2 elements" },
        { R"(5)", "invalid type: integer `5`, expected struct Settings" },
        { R"({"sub_line":-5})", "invalid value: integer `-5`, expected u64" },
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.json);
        std::string message = value ? [&] {
            auto s = settings_from_json(value->root());
            return s ? std::string("ok") : s.error().message;
        }() : value.error().message;
        EXPECT_EQ(message, c.message) << c.json;
    }
    store(R"({"theme":"dark","threads":8})");
    auto partial = settings_from_json(json::parse(R"({"threads":3})")->root());
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->threads, 3u);
    EXPECT_EQ(partial->theme, "light"); // not the stored "dark"
}

TEST_F(SettingsFolder, the_file_is_written_in_its_fixed_pretty_form)
{
    ASSERT_TRUE(save_settings(settings_default()));
    EXPECT_EQ(read_file(file()), kDefaultFile);

    Settings s = settings_default();
    s.replacements = { { "кг", "кило\"грамм" } };
    s.sub_line = 500;
    ASSERT_TRUE(save_settings(s));
    std::string text = read_file(file());
    EXPECT_NE(text.find("  \"replacements\": [\n"
                        "    {\n"
                        "      \"from\": \"кг\",\n"
                        "      \"to\": \"кило\\\"грамм\"\n"
                        "    }\n"
                        "  ],\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(load_settings(), s);
    EXPECT_EQ(clamped_sub_line(s), 120u);
    s.sub_line = 5;
    EXPECT_EQ(clamped_sub_line(s), 20u);
    // Nothing but the settings file is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(file().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFolder, compact_form_for_the_page)
{
    EXPECT_EQ(settings_to_json(settings_default()),
        R"({"threads":0,"denoise":false,"diarize":false,"formats":"docx","save_mode":"near",)"
        R"("save_dir":"","open_folder_after":false,"sub_line":42,"replacements":[],)"
        R"("theme":"light","keep_history":true,"check_updates":true})");
}

TEST_F(SettingsFolder, save_failures_name_the_step_and_leave_no_temporary_file)
{
    // A folder where the file should be: the folder exists, the replacement fails.
    fs::create_directories(file() / "inner");
    auto saved = save_settings(settings_default());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Не удалось сохранить настройки: "))
        << saved.error().message;
    EXPECT_TRUE(saved.error().message.ends_with(")"));
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(file().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);

    // A file where the folder should be.
    ScopedEnv other { "APPDATA", (dir / "blocked").string() };
    write_file(dir / "blocked" / "Tovrin", "a file, not a folder");
    saved = save_settings(settings_default());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Не удалось создать папку настроек: "))
        << saved.error().message;
}

TEST(SettingsPath, follows_the_configuration_folder_variables)
{
    {
        ScopedEnv a { "APPDATA", "/x/app" };
        EXPECT_EQ(settings_path(), fs::path("/x/app/Tovrin/meldo/settings.json"));
    }
    {
        ScopedEnv a { "APPDATA", "" };
        EXPECT_EQ(settings_path(), fs::path("Tovrin/meldo/settings.json"));
    }
    {
        ScopedEnv a { "APPDATA", "\xFF" };
        ScopedEnv x { "XDG_CONFIG_HOME", "/cfg" };
        EXPECT_EQ(settings_path(), fs::path("/cfg/Tovrin/meldo/settings.json"));
    }
    {
        ScopedEnv a { "APPDATA", std::nullopt };
        ScopedEnv x { "XDG_CONFIG_HOME", std::nullopt };
        ScopedEnv h { "HOME", "/home/u" };
        EXPECT_EQ(settings_path(), fs::path("/home/u/.config/Tovrin/meldo/settings.json"));
        ScopedEnv no_home { "HOME", std::nullopt };
        EXPECT_EQ(settings_path(), fs::path("./Tovrin/meldo/settings.json"));
    }
}

TEST(EffectiveThreads, zero_means_the_processor_count)
{
    Settings s;
    s.threads = 64;
    EXPECT_EQ(effective_threads(s), 64u);
    s.threads = 0;
    EXPECT_GE(effective_threads(s), 1u);
}
