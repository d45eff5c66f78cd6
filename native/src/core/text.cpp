#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace meldo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed sequence at `i`; on success advances `i` and gives the code point.
// On failure leaves `i` after the maximal ill-formed subpart (at least one byte).
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        ++i;
        return true;
    }
    int length;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        ++i;
        return false;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        if (k >= s.size()) {
            i = k;
            return false;
        }
        unsigned char b = byte(k);
        unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            i = k;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    out = cp;
    return true;
}

} // namespace

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    char32_t c;
    for (std::size_t i = 0; i < bytes.size();) {
        if (!next_code_point(bytes, i, c))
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
        char32_t c;
        if (next_code_point(bytes, i, c))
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
    std::size_t i = 0;
    char32_t c;
    while (i < utf8.size())
        out += next_code_point(utf8, i, c) ? c : kReplacement;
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
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    source.toLower(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view text)
{
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    source.toUpper(icu::Locale::getRoot());
    std::string out;
    source.toUTF8String(out);
    return out;
}

char32_t lower_char(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t upper_char(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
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
    char32_t c;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (!next_code_point(text, i, c) || !is_white_space(c)) {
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
        if (!next_code_point(text, i, c) || i != end || !is_white_space(c))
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
