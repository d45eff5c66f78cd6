#pragma once
// Small texts that every transcript format shares: who speaks, when a phrase starts, and text
// made safe for HTML. Pure functions; any thread.

#include "core/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// The trimmed `speaker_name` when that is not empty, else "Собеседник N", else nothing.
std::optional<std::string> speaker_label(const Segment& segment);

// "label: " at the first phrase and wherever the speaker number changes (appears, disappears
// or differs); empty otherwise or when the phrase has no label. Names never count as a change.
// `index` must be within `segments`.
std::string speaker_prefix(const std::vector<Segment>& segments, std::size_t index);

// HH:MM:SS of the start rounded down to whole seconds; negative and NaN starts count as 0 and
// hours are never wrapped (360000 s is "100:00:00").
std::string clock_text(const Segment& segment);

// "&" to "&amp;", "<" to "&lt;", ">" to "&gt;"; quotes stay.
std::string html_escape(std::string_view text);

// Seconds rounded to whole milliseconds, half away from zero; non-finite values pass through.
double round_to_ms(double seconds);

enum class Rounding { Down, Nearest };  // Nearest: halves away from zero

// max(seconds, 0) scaled and rounded to a whole number, saturating at the unsigned 64-bit
// maximum; NaN counts as 0. Shared by the clock and subtitle time texts.
std::uint64_t whole_units(double seconds, double units_per_second, Rounding rounding);

} // namespace meldo
