#include "history/search_text.h"

#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace meldo::history {

namespace {

    bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

    // Eight ASCII bytes lower-cased at once; answers false when any of them is not ASCII.
    bool lower_ascii8(const unsigned char* in, char* out)
    {
        std::uint64_t word;
        std::memcpy(&word, in, 8);
        constexpr std::uint64_t kHigh = 0x8080808080808080ull;
        if (word & kHigh)
            return false;
        // With every byte below 0x80 no sum carries into the next byte: the high bit of each sum
        // tells whether the byte is at least 'A', respectively above 'Z'.
        std::uint64_t at_least_a = word + 0x3F3F3F3F3F3F3F3Full;
        std::uint64_t above_z = word + 0x2525252525252525ull;
        std::uint64_t upper = at_least_a & ~above_z & kHigh;
        word |= upper >> 2;
        std::memcpy(out, &word, 8);
        return true;
    }

} // namespace

bool lower_by_character(std::string_view text, std::string& out)
{
    // A lower-case letter takes at most half as many bytes again as its capital.
    out.resize(text.size() + text.size() / 2 + 4);
    char* write = out.data();
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = begin;
    const auto* end = p + text.size();
    while (p < end) {
        unsigned lead = *p;
        if (lead < 0x80) {
            if (end - p >= 8 && lower_ascii8(p, write)) {
                p += 8;
                write += 8;
                continue;
            }
            *write++ = static_cast<char>(lead - 'A' < 26u ? lead + 32 : lead);
            ++p;
            continue;
        }
        // Russian letters, the bulk of every archive, straight from their two bytes:
        // D0 B0..BF and D1 80..9F are small letters already, D0 90..9F capitals А..П
        // (small D0 B0..BF), D0 A0..AF capitals Р..Я (small D1 80..8F), D0 80..8F capitals
        // Ѐ..Џ (small D1 90..9F).
        if ((lead == 0xD0 || lead == 0xD1) && end - p >= 2 && is_continuation(p[1])) {
            unsigned second = p[1];
            if (lead == 0xD1 && second >= 0xA0) {
                // Older Cyrillic letters, in the general way below.
            } else if (lead == 0xD1 || second >= 0xB0) {
                write[0] = static_cast<char>(lead);
                write[1] = static_cast<char>(second);
                write += 2;
                p += 2;
                continue;
            } else if (second >= 0x90) {
                bool upper_half = second >= 0xA0;
                write[0] = static_cast<char>(upper_half ? 0xD1 : 0xD0);
                write[1] = static_cast<char>(upper_half ? second - 0x20 : second + 0x20);
                write += 2;
                p += 2;
                continue;
            } else {
                write[0] = static_cast<char>(0xD1);
                write[1] = static_cast<char>(second + 0x10);
                write += 2;
                p += 2;
                continue;
            }
        }
        std::size_t at = static_cast<std::size_t>(p - begin);
        auto c = next_utf8(text, at);
        // Final sigma depends on its neighbours; dotted capital I lowers to two characters.
        if (!c || *c == 0x3A3 || *c == 0x130)
            return false;
        write += encode_utf8(lower_char(*c), write);
        p = begin + at;
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return true;
}

std::string search_lower(std::string_view text)
{
    std::string out;
    if (lower_by_character(text, out))
        return out;
    return to_lower(text);
}

std::vector<std::string> query_words(std::string_view query)
{
    std::u32string lowered = to_u32(to_lower(query));
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < lowered.size()) {
        while (i < lowered.size() && is_white_space(lowered[i]))
            ++i;
        std::size_t begin = i;
        while (i < lowered.size() && !is_white_space(lowered[i]))
            ++i;
        if (i - begin >= 2)
            words.push_back(to_utf8(std::u32string_view(lowered).substr(begin, i - begin)));
    }
    return words;
}

} // namespace meldo::history
