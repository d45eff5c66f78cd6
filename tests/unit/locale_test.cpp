// Numbers read and written the same under a Russian locale (decimal comma) as under C, and the
// user's locale choosing only the language of the system's texts.

#include "core/format.h"
#include "core/json.h"
#include "core/records.h"
#include "engine/tool_output.h"
#include "export/subtitles.h"
#include "history/entry.h"
#include "platform/system.h"
#include "settings/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace meldo {
namespace {

    constexpr const char* kRussian = test::RussianLocale::kName;
    constexpr std::string_view kOverflowingEntry
        = R"({"id":"1-0","name":"a","path":"/a","at":1,)"
          R"("duration":1.5e400,"elapsed":0.5,"outputs":[],"segments":[]})";

    // Everything that turns numbers into text or text into numbers, as one text to compare.
    std::string numbers_read_and_written()
    {
        std::string out;
        auto line = [&](const std::string& text) { out += text + "\n"; };

        line(json::format_double(1.5) + " " + json::format_double(2.5e-7) + " "
            + json::format_double(123456.789));
        Segment segment { 1.5, 2.25, "фраза", 2, std::nullopt };
        line(to_json(segment));
        auto read = segments_from_json_text(
            R"([{"start":1.5,"end":2.5e0,"text":"a"},[0.25,1e1,"b",null]])");
        line(read ? to_json(*read) : read.error().message);
        auto overflow = segments_from_json_text(R"([{"start":1.5e400,"end":1,"text":"a"}])");
        line(overflow ? to_json(*overflow) : overflow.error().message);

        Settings settings;
        settings.threads = 3;
        auto settings_value = json::parse(settings_file_text(settings));
        auto settings_read
            = settings_value ? settings_from_json(settings_value->root()) : settings_value.error();
        line(settings_read ? settings_to_json(*settings_read) : settings_read.error().message);

        Entry entry { "1-1", "a.wav", "/a.wav", 1, 61.25, 0.5, {}, { segment } };
        json::Writer entry_out;
        write_json(entry_out, entry);
        line(entry_out.text());
        for (std::string text : { entry_out.text(), std::string(kOverflowingEntry) }) {
            auto read_entry = entry_from_json_text(text);
            if (!read_entry) {
                line(read_entry.error().message);
                continue;
            }
            json::Writer again;
            write_json(again, *read_entry);
            line(again.text());
        }

        for (const char* asr : { "12.5 -- 14.25: текст", "1.5e400 -- 2: x", "1,5 -- 2: x" }) {
            auto phrase = parse_asr_line(asr);
            line(phrase ? to_json(*phrase) : "none");
        }
        auto turn = parse_diarization_line("0.750 -- 3.520 speaker_00");
        line(turn ? json::format_double(turn->start) + " " + json::format_double(turn->end)
                  : "none");

        line(fixed_decimals(2.25, 1) + " " + fixed_decimals(2.68, 3) + " " + one_decimal(5.29));
        line(clock_hms(3725.2) + " " + srt_time(1.5));
        return out;
    }

    class RussianLocale : public ::testing::Test {
    protected:
        void TearDown() override
        {
            std::setlocale(LC_ALL, "C");
            std::locale::global(std::locale::classic());
        }
    };

    TEST_F(RussianLocale, numbers_are_read_and_written_as_under_c)
    {
        std::string under_c = numbers_read_and_written();

        test::RussianLocale russian;
        ASSERT_TRUE(russian.active());
        std::locale::global(std::locale(kRussian));
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        EXPECT_EQ(numbers_read_and_written(), under_c);

        EXPECT_EQ(json::format_double(1.5), "1.5");
        auto read = segments_from_json_text(R"([[0.25,1.5,"b",null]])");
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->front().end, 1.5);
        EXPECT_EQ(parse_time("1.5e400"), std::numeric_limits<double>::infinity());
        EXPECT_FALSE(entry_from_json_text(kOverflowingEntry));
    }

    TEST_F(RussianLocale, the_users_locale_chooses_the_language_of_system_texts_only)
    {
        ASSERT_TRUE(test::RussianLocale().active()); // the user's locale is one the system has
        test::ScopedEnv language("LC_ALL", kRussian);
        platform::use_user_locale_for_messages();

        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
        EXPECT_EQ(json::format_double(0.5), "0.5");
        std::string cause = platform::os_cause(2);
        EXPECT_TRUE(cause.ends_with(" (os error 2)")) << cause;
        if (std::filesystem::exists("/usr/share/locale/ru/LC_MESSAGES/libc.mo")) {
            EXPECT_EQ(cause, "Нет такого файла или каталога (os error 2)");
        }
    }

} // namespace
} // namespace meldo
