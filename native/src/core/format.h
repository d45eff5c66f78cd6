#pragma once
// Numbers, times and file names as text, written the same in every locale. Pure functions; any
// thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace meldo {

enum class Rounding { Down, Nearest }; // Nearest: halves away from zero

// max(seconds, 0) scaled and rounded to a whole number, saturating at the unsigned 64-bit
// maximum; NaN counts as 0.
std::uint64_t whole_units(double seconds, double units_per_second, Rounding rounding);

// "HH:MM:SS" of a count of whole seconds; hours are never wrapped (360000 gives "100:00:00").
std::string hms_text(std::uint64_t whole_seconds);

// "HH:MM:SS" of a time rounded down to whole seconds; negative and NaN times give "00:00:00".
std::string clock_hms(double seconds);

// Fixed notation with `decimals` digits after the point, an exact half going to the even
// digit: (2.25, 1) gives "2.2", (2.68, 3) gives "2.680"; "nan", "inf" and "-inf" as such.
std::string fixed_decimals(double value, int decimals);

// A number in fixed notation with one decimal, exact halves to the even digit: 2.25 -> "2.2";
// NaN as "NaN".
std::string one_decimal(double value);

// The text with every LF and CR shown as "␤" (U+2424), so that a file name holding a line break
// keeps a printed line whole.
std::string one_line(std::string_view text);

// "<stem> — <label>.<extension>", the name of every file made from a recording.
std::string output_file_name(
    std::string_view stem, std::string_view label, std::string_view extension);

} // namespace meldo
