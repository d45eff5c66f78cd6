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

// "&" to "&amp;", "<" to "&lt;", ">" to "&gt;"; quotes stay.
std::string html_escape(std::string_view text);

// Seconds rounded to whole milliseconds, half away from zero; non-finite values pass through.
double round_to_ms(double seconds);

} // namespace meldo
