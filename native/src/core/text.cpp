#include "core/text.h"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace meldo {

namespace {

    constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i)
{
    // ICU's macro steps over the maximal ill-formed subpart, as the Unicode standard advises.
    // A sequence is at most 4 bytes long, so the rest is offered from `i` on, in ICU's lengths.
    UChar32 c;
    int32_t at = 0;
    auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - i, 4));
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + i), at, length, c);
    i += static_cast<std::size_t>(at);
    if (c < 0)
        return std::nullopt;
    return static_cast<char32_t>(c);
}

std::size_t encode_utf8(char32_t c, char* out)
{
    std::size_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(out), length, static_cast<UChar32>(c));
    return length;
}

void append_utf8(std::string& out, char32_t c)
{
    char bytes[4];
    out.append(bytes, encode_utf8(c, bytes));
}

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        if (!next_utf8(bytes, i))
            return false;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t start = i;
        // Copy runs of ASCII and well-formed sequences as they stand.
        if (next_utf8(bytes, i))
            out.append(bytes.substr(start, i - start));
        else
            append_utf8(out, kReplacement);
    }
    return out;
}

std::u32string to_u32(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
        out += next_utf8(utf8, i).value_or(kReplacement);
    return out;
}

std::string to_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

std::string to_utf8(char32_t c)
{
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string to_lower(std::string_view text)
{
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    source.toLower(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view text)
{
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    source.toUpper(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

char32_t lower_char(char32_t c)
{
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}
char32_t upper_char(char32_t c)
{
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_numeric(char32_t c)
{
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::string_view trim(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        auto c = next_utf8(text, i);
        if (!c || !is_white_space(*c)) {
            begin = at;
            break;
        }
        begin = i;
    }
    // Walk backwards over whole characters.
    while (end > begin) {
        std::size_t at = end - 1;
        while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        std::size_t i = at;
        auto c = next_utf8(text, i);
        if (!c || i != end || !is_white_space(*c))
            break;
        end = at;
    }
    return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char b : text)
        count += (b & 0xC0) != 0x80;
    return count;
}

} // namespace meldo
