#pragma once
// Subtitle documents of a transcript. Each phrase (speaker prefix and text) is wrapped greedily
// into lines of at most `max_line_length` characters (Unicode scalar values; a longer word
// stands alone, unsplit), two lines to a cue, and its cues share the phrase's time (at least
// half a second) in proportion to their length. Lines end in CR LF; no byte-order mark here.
// Pure functions: no settings, no files, no failure; any thread.

#include "core/records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// The SRT document: numbered blocks separated by an empty line, ending with a line break;
// empty when no phrase holds a word. The length is used as given (callers clamp it).
std::string build_srt(const std::vector<Segment>& segments, std::uint64_t max_line_length);

// The WebVTT document: "WEBVTT", an empty line, then the SRT lines with the commas of timing
// lines turned into points, and no line break after the last line.
std::string vtt_from_srt(std::string_view srt);

// One SRT line in WebVTT form: a line containing " --> " has every "," replaced by ".".
std::string srt_line_to_vtt(std::string_view line);

// HH:MM:SS,mmm of a time rounded to milliseconds; negative and NaN times count as 0.
std::string srt_time(double seconds);

} // namespace meldo
