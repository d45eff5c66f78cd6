#include "core/format.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace meldo {

std::uint64_t whole_units(double seconds, double units_per_second, Rounding rounding)
{
    if (!(seconds > 0))
        return 0;
    double scaled = seconds * units_per_second;
    scaled = rounding == Rounding::Nearest ? std::round(scaled) : std::floor(scaled);
    // 2^64 is exact as a double; anything at or past it saturates.
    if (scaled >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

std::string hms_text(std::uint64_t whole_seconds)
{
    auto two_digits = [](std::string& out, std::uint64_t value) {
        if (value < 10)
            out += '0';
        out += std::to_string(value);
    };
    std::string out;
    two_digits(out, whole_seconds / 3600);
    out += ':';
    two_digits(out, whole_seconds % 3600 / 60);
    out += ':';
    two_digits(out, whole_seconds % 60);
    return out;
}

std::string clock_hms(double seconds)
{
    return hms_text(whole_units(seconds, 1.0, Rounding::Down));
}

std::string fixed_decimals(double value, int decimals)
{
    // Room for the largest double written in full: 309 digits before the point.
    char text[400];
    auto [end, error]
        = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return "0." + std::string(static_cast<std::size_t>(decimals), '0');
    return std::string(text, end);
}

std::string one_decimal(double value)
{
    if (std::isnan(value))
        return "NaN";
    return fixed_decimals(value, 1);
}

std::string output_file_name(
    std::string_view stem, std::string_view label, std::string_view extension)
{
    std::string name(stem);
    name.append(" — ").append(label).append(".").append(extension);
    return name;
}

std::string one_line(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r')
            line += "\u2424";
        else
            line += c;
    }
    return line;
}

} // namespace meldo
