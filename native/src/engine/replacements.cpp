#include "engine/replacements.h"

#include "core/text.h"

namespace meldo {

namespace {

    // The one character whose full lower-case mapping is two characters (i and a combining dot);
    // lower-casing it on its own cannot give the one character a match needs.
    constexpr char32_t kCapitalIWithDotAbove = 0x0130;

    bool matches_at(const std::u32string& text, std::size_t at, const std::u32string& from)
    {
        if (text.size() - at < from.size())
            return false;
        for (std::size_t j = 0; j < from.size(); ++j) {
            char32_t c = text[at + j];
            if (c == kCapitalIWithDotAbove || lower_char(c) != from[j])
                return false;
        }
        return true;
    }

    std::u32string apply_rule(const std::u32string& text, const Replacement& rule)
    {
        std::u32string from = to_u32(to_lower(trim(rule.from)));
        if (from.empty())
            return text;
        std::u32string to = to_u32(trim(rule.to));
        std::u32string capitalised = to;
        if (!capitalised.empty())
            capitalised.replace(0, 1, to_u32(to_upper(to_utf8(capitalised[0]))));

        std::u32string result;
        result.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            if (matches_at(text, i, from)) {
                result += is_uppercase(text[i]) ? capitalised : to;
                i += from.size();
            } else {
                result += text[i];
                ++i;
            }
        }
        return result;
    }

} // namespace

std::string apply_replacements(std::string_view text, const std::vector<Replacement>& rules)
{
    if (rules.empty())
        return std::string(text);
    std::u32string current = to_u32(text);
    for (const Replacement& rule : rules)
        current = apply_rule(current, rule);
    return to_utf8(current);
}

} // namespace meldo
