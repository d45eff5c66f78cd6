#include "config/app_config.h"
#include "config/assets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace meldo::config {
namespace {

    TEST(AppConfig, version_texts_parse_only_in_the_strict_three_number_form)
    {
        struct Case {
            const char* text;
            std::optional<Version> version;
        };
        const Case cases[] = {
            { "1.0.2", Version { 1, 0, 2 } },
            { "10.20.300", Version { 10, 20, 300 } },
            { "0.0.0", Version { 0, 0, 0 } },
            { "1.0", std::nullopt },
            { "1", std::nullopt },
            { "", std::nullopt },
            { "1.0.2.3", std::nullopt },
            { "1.0.2-beta", std::nullopt },
            { "1.0.2+build", std::nullopt },
            { "01.0.2", std::nullopt },
            { "1..2", std::nullopt },
            { "1.0.x", std::nullopt },
            { " 1.0.2", std::nullopt },
            { "-1.0.2", std::nullopt },
            { "99999999999.0.0", std::nullopt },
        };
        for (const Case& c : cases)
            EXPECT_EQ(parse_version(c.text), c.version) << c.text;
    }

    TEST(AppConfig, context_describes_the_one_window)
    {
        ShellConfig config = context();
        EXPECT_EQ(config.identity.title, "Товрин · Мелдо");
        EXPECT_EQ(config.identity.version, (Version { 1, 0, 2 }));
        ASSERT_EQ(config.windows.size(), 1u);
        const WindowSettings& window = config.windows[0];
        EXPECT_EQ(window.label, "main");
        EXPECT_EQ(window.title, "Товрин · Мелдо");
        EXPECT_EQ(window.start_page, "index.html");
        EXPECT_EQ((std::pair { window.width, window.height }), (std::pair { 1180, 800 }));
        EXPECT_EQ((std::pair { window.min_width, window.min_height }), (std::pair { 900, 640 }));
        EXPECT_TRUE(window.maximized);
        EXPECT_FALSE(window.dev_tools);
        EXPECT_FALSE(window.zoom_hotkeys);
        EXPECT_NE(find_asset(config.assets, "/" + window.start_page), nullptr);
    }

    TEST(AppConfig, a_version_that_does_not_parse_is_a_fault)
    {
        EXPECT_THROW(context_with_version("1.0"), std::logic_error);
    }

    TEST(AppConfig, shell_operations_are_admitted_only_from_local_content_of_the_main_window)
    {
        const auto table = context().permissions;
        struct Case {
            std::string_view operation;
            std::string_view window;
            Origin origin;
            bool admitted;
        };
        const Case cases[] = {
            { kListenOperation, "main", Origin::Local, true },
            { kOpenDialogOperation, "main", Origin::Local, true },
            { kSaveDialogOperation, "main", Origin::Local, true },
            { kMessageDialogOperation, "main", Origin::Local, true },
            { kOpenDialogOperation, "main", Origin::Remote, false },
            { kListenOperation, "other", Origin::Local, false },
            { kOpenDialogOperation, "Main", Origin::Local, false },
            { "plugin:window|set_title", "main", Origin::Local, false },
            { "plugin:webview|create_webview_window", "main", Origin::Local, false },
            { "plugin:dialog|open ", "main", Origin::Local, false },
        };
        for (const Case& c : cases)
            EXPECT_EQ(is_admitted(table, c.operation, c.window, c.origin), c.admitted)
                << c.operation << " from " << c.window;
    }

    std::uint32_t big_endian(const std::string& bytes, std::size_t at)
    {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24
            | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
            | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
    }

    TEST(Assets, every_entry_decodes_to_its_size_and_the_fonts_to_their_own_length)
    {
        std::set<std::string> keys;
        for (const Asset& asset : kAssetTable) {
            keys.insert(std::string(asset.key));
            auto bytes = decode_asset(asset);
            ASSERT_TRUE(bytes) << asset.key;
            EXPECT_EQ(bytes->size(), asset.size) << asset.key;
            if (asset.key.ends_with(".woff2")) {
                ASSERT_GE(bytes->size(), 12u);
                EXPECT_EQ(bytes->substr(0, 4), "wOF2") << asset.key;
                EXPECT_EQ(big_endian(*bytes, 8), bytes->size()) << asset.key;
            }
        }
        for (const char* subset : { "cyrillic", "latin" }) {
            for (const char* weight : { "500", "600" })
                EXPECT_TRUE(keys.count(
                    std::string("/fonts/unbounded-") + subset + "-" + weight + "-normal.woff2"));
            for (const char* weight : { "400", "500", "600" })
                EXPECT_TRUE(keys.count(
                    std::string("/fonts/inter-") + subset + "-" + weight + "-normal.woff2"));
        }
        EXPECT_TRUE(keys.count("/fonts/OFL-unbounded.txt"));
        EXPECT_TRUE(keys.count("/fonts/OFL-inter.txt"));
        EXPECT_TRUE(keys.count("/index.html"));
    }

    TEST(Assets, lookup_is_by_exact_key_and_a_damaged_stream_fails)
    {
        EXPECT_NE(find_asset(kAssetTable, "/index.html"), nullptr);
        for (const char* key : { "index.html", "/index.html/", "/INDEX.HTML", "/fonts", "", "/" })
            EXPECT_EQ(find_asset(kAssetTable, key), nullptr) << key;

        const Asset* page = find_asset(kAssetTable, "/index.html");
        Asset cut = *page;
        cut.stream = cut.stream.first(cut.stream.size() / 2);
        EXPECT_FALSE(decode_asset(cut));
        Asset longer_than_said = *page;
        longer_than_said.size -= 1;
        EXPECT_FALSE(decode_asset(longer_than_said));
    }

    TEST(Assets, content_types_follow_the_extension)
    {
        EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
        EXPECT_EQ(content_type("/style.css"), "text/css; charset=utf-8");
        EXPECT_EQ(content_type("/app.js"), "text/javascript; charset=utf-8");
        EXPECT_EQ(content_type("/fonts/a.woff2"), "font/woff2");
        EXPECT_EQ(content_type("/fonts/OFL-inter.txt"), "text/plain; charset=utf-8");
        EXPECT_EQ(content_type("/data.bin"), "application/octet-stream");
    }

} // namespace
} // namespace meldo::config
