#include "engine/tool_output.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace meldo {

namespace {

    constexpr std::string_view kTimeSeparator = " -- ";

    bool equals_ignoring_ascii_case(std::string_view text, std::string_view word)
    {
        if (text.size() != word.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i])
                return false;
        }
        return true;
    }

    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Digits, an optional point, digits (at least one digit on some side), an optional exponent.
    bool is_plain_decimal(std::string_view text)
    {
        std::size_t i = 0;
        std::size_t digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++digits;
        if (i < text.size() && text[i] == '.') {
            ++i;
            while (i < text.size() && is_digit(text[i]))
                ++i, ++digits;
        }
        if (digits == 0)
            return false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            std::size_t exponent_digits = 0;
            while (i < text.size() && is_digit(text[i]))
                ++i, ++exponent_digits;
            if (exponent_digits == 0)
                return false;
        }
        return i == text.size();
    }

    // Where the leading significant digit of a plain decimal stands: 1 for "5", 3 for "123",
    // 0 for ".5", -2 for ".005", plus the exponent. Decides between overflow and underflow, where
    // the usual readers answer infinity and 0.
    long long decimal_magnitude(std::string_view text)
    {
        std::size_t mantissa_end = std::min(text.find_first_of("eE"), text.size());
        std::size_t point = std::min(text.find('.'), mantissa_end);
        std::size_t first = text.find_first_of("123456789");
        long long magnitude = first < point ? static_cast<long long>(point - first)
                                            : -static_cast<long long>(first - point - 1);
        if (mantissa_end < text.size()) {
            std::string_view exponent = text.substr(mantissa_end + 1);
            bool negative = exponent.front() == '-';
            if (exponent.front() == '+' || exponent.front() == '-')
                exponent.remove_prefix(1);
            long long value = 0;
            if (std::from_chars(exponent.data(), exponent.data() + exponent.size(), value).ec
                != std::errc())
                value = std::numeric_limits<long long>::max() / 2; // far beyond any double
            magnitude += negative ? -value : value;
        }
        return magnitude;
    }

} // namespace

std::optional<double> parse_time(std::string_view text)
{
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value;
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_ascii_case(text, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (!is_plain_decimal(text))
            return std::nullopt;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range)
            value = decimal_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        else if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    }
    return negative ? -value : value;
}

double shift_lead_in(double seconds)
{
    double shifted = seconds - kLeadInSeconds;
    if (std::isnan(shifted) || shifted < 0)
        return 0;
    return shifted;
}

std::optional<Segment> parse_asr_line(std::string_view line)
{
    line = trim(line);
    std::size_t dash = line.find(kTimeSeparator);
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(dash + kTimeSeparator.size());
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto start = parse_time(line.substr(0, dash));
    auto end = parse_time(rest.substr(0, colon));
    if (!start || !end)
        return std::nullopt;
    std::string_view text = trim(rest.substr(colon + 1));
    if (text.empty())
        return std::nullopt;
    Segment segment;
    segment.start = shift_lead_in(*start);
    segment.end = shift_lead_in(*end);
    segment.text = std::string(text);
    return segment;
}

std::optional<SpeakerTurn> parse_diarization_line(std::string_view line)
{
    line = trim(line);
    std::size_t dash = line.find(kTimeSeparator);
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = trim(line.substr(dash + kTimeSeparator.size()));
    // Only a blank separates the end time from the label; a tab does not.
    std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    auto start = parse_time(line.substr(0, dash));
    auto end = parse_time(rest.substr(0, blank));
    if (!start || !end)
        return std::nullopt;
    std::string_view label = trim(rest.substr(blank + 1));
    if (!label.starts_with("speaker"))
        return std::nullopt;
    return SpeakerTurn { std::string(label), shift_lead_in(*start), shift_lead_in(*end) };
}

} // namespace meldo
