#pragma once
// Reading the lines that the recogniser and the diarization tool print.
//
// Both tools hear the recording with 500 ms of silence in front, so every time read here is
// moved back by 0.5 s and never falls below 0 (a time that is not a number becomes 0).
// A line that does not have the expected form gives nothing; callers offer every line of a
// tool's output and skip those. Pure functions; any thread.

#include "core/records.h"

#include <optional>
#include <string>
#include <string_view>

namespace meldo {

// Silence put in front of the recording that the tools hear.
inline constexpr int kLeadInMilliseconds = 500;
inline constexpr double kLeadInSeconds = kLeadInMilliseconds / 1000.0;

// One turn of the diarization tool: a stretch of time and the tool's speaker label.
struct SpeakerTurn {
    std::string label; // begins with "speaker"
    double start = 0; // seconds, shifted
    double end = 0; // seconds, shifted

    bool operator==(const SpeakerTurn&) const = default;
};

// "12.5 -- 14.25: текст фразы" -> a Segment without speaker; nothing for an empty phrase.
std::optional<Segment> parse_asr_line(std::string_view line);

// "0.000 -- 3.520 speaker_00" -> a SpeakerTurn; nothing unless the label begins "speaker".
std::optional<SpeakerTurn> parse_diarization_line(std::string_view line);

// A trimmed decimal number ("-1.5e3", ".5", "5.", "inf", "NaN"); nothing for anything else,
// a decimal comma or an inner blank included.
std::optional<double> parse_time(std::string_view text);

// max(seconds - 0.5, 0), and 0 for a result that is not a number.
double shift_lead_in(double seconds);

} // namespace meldo
