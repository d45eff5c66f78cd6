#pragma once
// A strict one-pass JSON reader that reports what it reads to a handler, for the archive files,
// which are read whole on every listing and search. It accepts exactly the JSON texts that the
// project's JSON library accepts (one value, blanks, tabs, CR and LF around it, no byte-order
// mark, strings of valid UTF-8 with surrogate pairs joined) and reports the same events in the
// same order: integers without fraction or exponent as unsigned, or signed when negative, or as
// floating point when they do not fit 64 bits. Internal to the history module.
//
// The handler has the event members of the library's SAX interface (null, boolean,
// number_integer, number_unsigned, number_float, string, start_object, key, end_object,
// start_array, end_array); each answers false to stop. No recursion: nesting costs heap only.

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace meldo::archive {

namespace scan_detail {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence that starts at p (a byte of 0x80 or more), or 0.
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end)
{
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    unsigned lead = *p;
    if (lead >= 0xC2 && lead <= 0xDF)
        return end - p >= 2 && cont(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (end - p < 3 || !cont(p[1]) || !cont(p[2]))
            return 0;
        if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (end - p < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3]))
            return 0;
        if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace scan_detail

template <class Handler>
class JsonScanner {
public:
    JsonScanner(std::string_view text, Handler& handler)
        : m_p(text.data()), m_end(text.data() + text.size()), m_handler(handler)
    {
    }

    // True when the whole text is one valid value and the handler never refused; otherwise
    // `error()` says why (empty when the handler stopped the reading).
    bool run()
    {
        skip_blanks();
        if (!value())
            return false;
        // Each container is closed by the loop below; a scalar root ends at once.
        while (!m_open.empty()) {
            if (!continue_container())
                return false;
        }
        skip_blanks();
        if (m_p != m_end)
            return fail("unexpected text after the value");
        return true;
    }

    const std::string& error() const { return m_error; }

private:
    bool fail(const char* what)
    {
        m_error = what;
        return false;
    }

    void skip_blanks()
    {
        while (m_p != m_end && scan_detail::is_blank(*m_p))
            ++m_p;
    }

    // After a value inside the innermost container: a comma and the next member, or its end.
    bool continue_container()
    {
        skip_blanks();
        if (m_p == m_end)
            return fail("unexpected end of text");
        char closing = m_open.back() == '{' ? '}' : ']';
        if (*m_p == closing) {
            ++m_p;
            m_open.pop_back();
            return closing == '}' ? m_handler.end_object() : m_handler.end_array();
        }
        if (*m_p != ',')
            return fail("expected a comma or the end of a container");
        ++m_p;
        skip_blanks();
        if (m_open.back() == '{')
            return member();
        return value();
    }

    // A key, a colon and a value (which may open a further container).
    bool member()
    {
        if (m_p == m_end || *m_p != '"')
            return fail("expected a key");
        ++m_p;
        if (!string_body())
            return false;
        if (!m_handler.key(m_text))
            return false;
        skip_blanks();
        if (m_p == m_end || *m_p != ':')
            return fail("expected a colon");
        ++m_p;
        skip_blanks();
        return value();
    }

    bool value()
    {
        if (m_p == m_end)
            return fail("unexpected end of text");
        switch (*m_p) {
        case '{':
            ++m_p;
            if (!m_handler.start_object(static_cast<std::size_t>(-1)))
                return false;
            skip_blanks();
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                return m_handler.end_object();
            }
            m_open.push_back('{');
            return member();
        case '[':
            ++m_p;
            if (!m_handler.start_array(static_cast<std::size_t>(-1)))
                return false;
            skip_blanks();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return m_handler.end_array();
            }
            m_open.push_back('[');
            return value();
        case '"':
            ++m_p;
            return string_body() && m_handler.string(m_text);
        case 't': return literal("true") && m_handler.boolean(true);
        case 'f': return literal("false") && m_handler.boolean(false);
        case 'n': return literal("null") && m_handler.null();
        default: return number();
        }
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size()
            || std::string_view(m_p, word.size()) != word)
            return fail("invalid literal");
        m_p += word.size();
        return true;
    }

    // Reads the rest of a string (after its opening quote) into m_text.
    bool string_body()
    {
        m_text.clear();
        const char* run = m_p;
        while (true) {
            if (m_p == m_end)
                return fail("unterminated string");
            auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                m_text.append(run, m_p);
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c == '\\') {
                m_text.append(run, m_p);
                if (!escape())
                    return false;
                run = m_p;
                continue;
            }
            if (c < 0x80) {
                ++m_p;
                continue;
            }
            auto length = scan_detail::utf8_length(reinterpret_cast<const unsigned char*>(m_p),
                                                   reinterpret_cast<const unsigned char*>(m_end));
            if (length == 0)
                return fail("invalid UTF-8 in a string");
            m_p += length;
        }
    }

    bool escape()
    {
        ++m_p;  // the backslash
        if (m_p == m_end)
            return fail("unterminated escape");
        char c = *m_p++;
        switch (c) {
        case '"': m_text += '"'; return true;
        case '\\': m_text += '\\'; return true;
        case '/': m_text += '/'; return true;
        case 'b': m_text += '\b'; return true;
        case 'f': m_text += '\f'; return true;
        case 'n': m_text += '\n'; return true;
        case 'r': m_text += '\r'; return true;
        case 't': m_text += '\t'; return true;
        case 'u': break;
        default: return fail("invalid escape");
        }
        std::uint32_t unit;
        if (!hex4(unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return fail("lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                return fail("lone high surrogate");
            m_p += 2;
            if (!hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("lone high surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(m_text, static_cast<char32_t>(unit));
        return true;
    }

    bool hex4(std::uint32_t& unit)
    {
        if (m_end - m_p < 4)
            return fail("short unicode escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = scan_detail::hex_value(m_p[i]);
            if (digit < 0)
                return fail("invalid unicode escape");
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        m_p += 4;
        return true;
    }

    bool number()
    {
        using scan_detail::is_digit;
        const char* begin = m_p;
        bool negative = false;
        bool integral = true;
        if (*m_p == '-') {
            negative = true;
            ++m_p;
        }
        if (m_p == m_end || !is_digit(*m_p))
            return fail("invalid value");
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p != m_end && is_digit(*m_p))
                ++m_p;
        if (m_p != m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p == m_end || !is_digit(*m_p))
                return fail("invalid number");
            while (m_p != m_end && is_digit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !is_digit(*m_p))
                return fail("invalid number");
            while (m_p != m_end && is_digit(*m_p))
                ++m_p;
        }
        if (integral) {
            if (negative) {
                std::int64_t value;
                if (std::from_chars(begin, m_p, value).ec == std::errc())
                    return m_handler.number_integer(value);
            } else {
                std::uint64_t value;
                if (std::from_chars(begin, m_p, value).ec == std::errc())
                    return m_handler.number_unsigned(value);
            }
            // Too large for 64 bits: read as floating point, as the JSON library does.
        }
        double value;
        auto [end, ec] = std::from_chars(begin, m_p, value);
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves the value unset; strtod gives 0 or infinity as the library sees.
            std::string copy(begin, m_p);
            value = std::strtod(copy.c_str(), nullptr);
        }
        if (!std::isfinite(value))
            return fail("number overflow");
        std::string empty;
        return m_handler.number_float(value, empty);
    }

    const char* m_p;
    const char* m_end;
    Handler& m_handler;
    std::vector<char> m_open;  // '{' or '[' for every container still open
    std::string m_text;
    std::string m_error;
};

} // namespace meldo::archive
