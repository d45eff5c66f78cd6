// Unicode helpers: lossy decoding, case mapping, properties and trimming.

#include "core/text.h"

#include <gtest/gtest.h>

using namespace meldo;

TEST(Text, lossy_decoding_replaces_each_maximal_ill_formed_subpart)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "Привет", "Привет" },
        { "a\xFF"
          "b",
            "a\uFFFDb" },
        { "\xE2\x82", "\uFFFD" }, // truncated three-byte sequence: one mark
        { "\xE2\x82"
          "A",
            "\uFFFD"
            "A" },
        { "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" }, // a surrogate is three marks
        { "\xC0\xAF", "\uFFFD\uFFFD" }, // overlong
        { "\xF0\x9F\x98\x80", "\U0001F600" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
    }
}

TEST(Text, case_mapping_and_properties)
{
    EXPECT_EQ(
        to_lower("ПРИВЕТ Мир ẞ İ"), "привет мир ß i̇"); // full mapping: İ becomes two characters
    EXPECT_EQ(lower_char(U'Ё'), U'ё');
    EXPECT_EQ(upper_char(U'ё'), U'Ё');
    EXPECT_EQ(upper_char(U'ß'), U'ß'); // simple mapping keeps one character
    EXPECT_TRUE(is_uppercase(U'К'));
    EXPECT_FALSE(is_uppercase(U'к'));
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_TRUE(is_white_space(U'\u2003'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
    EXPECT_TRUE(is_alphabetic(U'ж'));
    EXPECT_TRUE(is_numeric(U'7'));
    EXPECT_TRUE(is_numeric(U'½'));
    EXPECT_TRUE(is_numeric(U'Ⅻ'));
    EXPECT_FALSE(is_alphanumeric(U'-'));
}

TEST(Text, trimming_uses_unicode_white_space)
{
    EXPECT_EQ(trim("  \t\u00A0Анна\u2003\r\n"), "Анна");
    EXPECT_EQ(trim(" \u3000 "), "");
    EXPECT_EQ(trim("а б"), "а б");
    EXPECT_EQ(char_count("ёж ab"), 5u);
    EXPECT_EQ(to_utf8(to_u32("Съешь ещё")), "Съешь ещё");
}
