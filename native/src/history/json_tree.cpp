#include "history/json_tree.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace meldo::history {

namespace {

    namespace dom = simdjson::dom;

    // A tree of at most this size is kept for the next text; a larger one is let go.
    constexpr std::size_t kKeptCapacity = 4 << 20;

    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Calls `on_number(begin, end)` for every number of the text, in order: a number starts with a
    // minus sign or a digit outside a string and runs on over digits, signs, points and exponents.
    // Exact for a valid text; on an invalid one the parse fails whatever this finds.
    template <class OnNumber> void for_each_number(std::string_view text, OnNumber&& on_number)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == '"') {
                for (++i; i < text.size() && text[i] != '"'; ++i)
                    if (text[i] == '\\')
                        ++i;
                ++i;
            } else if (c == '-' || is_digit(c)) {
                std::size_t begin = i;
                while (i < text.size()
                    && (is_digit(text[i]) || std::strchr("+-.eE", text[i]) != nullptr))
                    ++i;
                on_number(begin, i);
            } else {
                ++i;
            }
        }
    }

    bool is_integer(std::string_view token)
    {
        if (token.starts_with('-'))
            token.remove_prefix(1);
        return !token.empty() && std::all_of(token.begin(), token.end(), is_digit);
    }

    bool fits_64_bits(std::string_view token)
    {
        const char* end = token.data() + token.size();
        if (token.starts_with('-')) {
            std::int64_t value;
            return std::from_chars(token.data(), end, value).ec == std::errc();
        }
        std::uint64_t value;
        return std::from_chars(token.data(), end, value).ec == std::errc();
    }

    // The tree refuses integers past 64 bits, which the rules read as floating point: written with
    // a fraction ("18446744073709551616.0") they read as the same double. False when there is none.
    bool rewrite_long_integers(std::string_view text, std::string& out)
    {
        out.clear();
        std::size_t copied = 0;
        for_each_number(text, [&](std::size_t begin, std::size_t end) {
            std::string_view token = text.substr(begin, end - begin);
            if (!is_integer(token) || fits_64_bits(token))
                return;
            if (out.empty())
                out.reserve(text.size() + text.size() / 8 + simdjson::SIMDJSON_PADDING);
            out.append(text.substr(copied, end - copied));
            out.append(".0");
            copied = end;
        });
        if (out.empty())
            return false;
        out.append(text.substr(copied));
        out.reserve(out.size() + simdjson::SIMDJSON_PADDING);
        return true;
    }

    // Nesting that a text of these brackets can reach at most.
    std::size_t bracket_count(std::string_view text)
    {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '['))
            + static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
    }

} // namespace

std::optional<dom::element> JsonTree::parse(std::string_view text, Padding padding)
{
    m_text = text;
    m_rewritten.clear();
    m_ordinal = 0;
    m_negative_zeros.reset();
    m_error.clear();
    if (text.starts_with("\xEF\xBB\xBF")) {
        m_error = "byte-order mark";
        return std::nullopt;
    }
    // Texts of one folder are alike in size: room for a quarter more spares growing the tree
    // again for each somewhat longer one.
    if (text.size() > m_parser.capacity()) {
        // Should this fail, the parse below tries again with the room it needs.
        [[maybe_unused]] auto grown
            = m_parser.allocate(text.size() + text.size() / 4, m_parser.max_depth());
    }
    std::string_view input = text;
    bool deepened = false;
    while (true) {
        // A rewritten text is our own and has its padding already.
        bool padded = padding == Padding::Present || !m_rewritten.empty();
        auto result = m_parser.parse(input.data(), input.size(), !padded);
        if (!result.error())
            return result.value_unsafe();
        if (result.error() == simdjson::NUMBER_ERROR && m_rewritten.empty()
            && rewrite_long_integers(text, m_rewritten)) {
            input = m_rewritten;
            continue;
        }
        if (result.error() == simdjson::DEPTH_ERROR && !deepened) {
            deepened = true;
            if (m_parser.allocate(input.size(), bracket_count(input) + 1) == simdjson::SUCCESS)
                continue;
        }
        m_error = simdjson::error_message(result.error());
        return std::nullopt;
    }
}

Number JsonTree::number(dom::element element)
{
    std::size_t ordinal = m_ordinal++;
    switch (element.type()) {
    case dom::element_type::UINT64: {
        std::uint64_t value = element.get_uint64().value_unsafe();
        return { NumberKind::Unsigned, value, 0, static_cast<double>(value) };
    }
    case dom::element_type::INT64: {
        std::int64_t value = element.get_int64().value_unsafe();
        if (value < 0 || (value == 0 && is_negative_zero(ordinal)))
            return { NumberKind::Negative, 0, value, static_cast<double>(value) };
        return { NumberKind::Unsigned, static_cast<std::uint64_t>(value), 0,
            static_cast<double>(value) };
    }
    default:
        return { NumberKind::Float, 0, 0, element.get_double().value_unsafe() };
    }
}

// The tree reads "-0" as 0; which numbers were written so is found from the text, once, the
// first time a zero is met.
bool JsonTree::is_negative_zero(std::size_t ordinal)
{
    if (!m_negative_zeros) {
        m_negative_zeros.emplace();
        std::size_t next = 0;
        for_each_number(m_text, [&](std::size_t begin, std::size_t end) {
            if (m_text.substr(begin, end - begin) == "-0")
                m_negative_zeros->push_back(next);
            ++next;
        });
    }
    return std::binary_search(m_negative_zeros->begin(), m_negative_zeros->end(), ordinal);
}

void JsonTree::release_if_large()
{
    if (m_parser.capacity() > kKeptCapacity || m_parser.max_depth() > simdjson::DEFAULT_MAX_DEPTH)
        m_parser = dom::parser {};
}

} // namespace meldo::history
