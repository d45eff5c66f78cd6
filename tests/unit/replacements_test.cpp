// The replacement list: case-blind matching inside words, the first letter's case kept.

#include "engine/replacements.h"

#include <gtest/gtest.h>

using namespace meldo;

TEST(ApplyReplacements, cases)
{
    struct Case {
        const char* text;
        std::vector<Replacement> rules;
        const char* expected;
    };
    const Case cases[] = {
        { "5 КГ и 3 кг", { { "кг", "килограмм" } }, "5 Килограмм и 3 килограмм" },
        { "Abab", { { "ab", "xy" } }, "Xyxy" },
        { "aaa", { { "aa", "b" } }, "ba" },
        { "скотина", { { "кот", "пёс" } }, "спёсина" },
        { "a", { { "a", "b" }, { "b", "c" } }, "c" },
        // A rule does not search what it has put in.
        { "ab", { { "a", "aa" } }, "aab" },
        // `from` in capitals matches any case; blanks around `from` and `to` are dropped.
        { "Москва и москва", { { "  МОСКВА ", " Питер  " } }, "Питер и Питер" },
        { "Привет мир", { { "привет", "здравствуй" } }, "Здравствуй мир" },
        { "ПРИВЕТ", { { "привет", "здравствуй" } }, "Здравствуй" },
        // Only the first letter of `to` follows the match; the rest stays as written.
        { "ёж", { { "ЁЖ", "Ёжик" } }, "Ёжик" },
        { "Дом", { { "дом", "" } }, "" },
        // The first letter of `to` takes its full upper-case form, which may be longer.
        { "Sport", { { "s", "ßx" } }, "SSxport" },
        { "abc", { { "b", "  " } }, "ac" },
        { "abc", { { "   ", "x" }, { "", "y" } }, "abc" },
        { "текст", {}, "текст" },
        // Final sigma: `from` is lower-cased as a whole word, the text one letter at a time.
        { "ΟΔΟΣ", { { "ΟΔΟΣ", "x" } }, "ΟΔΟΣ" },
        { "οδος", { { "ΟΔΟΣ", "x" } }, "x" },
        { "οδοσ", { { "οδοσ", "Y" } }, "Y" },
        // A capital I with a dot lowers to two characters and never takes part in a match.
        { "İ", { { "i", "x" } }, "İ" },
        { "DİR", { { "dir", "x" } }, "DİR" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(apply_replacements(c.text, c.rules), c.expected) << c.text;
}
