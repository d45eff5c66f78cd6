#pragma once
// The text of each transcript file except the Word document, built in memory. Byte-order marks
// are added by the writer (write_text_file), not here. Pure functions; any thread.

#include "core/json.h"
#include "core/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// Shown by the Word document and the print page under the title.
inline constexpr std::string_view kCreditLine
    = "Создано в Товрин · Мелдо — распознавание на вашем компьютере, без интернета";

// One line per phrase: the speaker prefix and the text.
std::vector<std::string> plain_lines(const std::vector<Segment>& segments);
// One line per phrase: "[HH:MM:SS] ", the speaker prefix and the text.
std::vector<std::string> timed_lines(const std::vector<Segment>& segments);

// The lines joined by CR LF, with no line break after the last.
std::string plain_text(const std::vector<Segment>& segments);
std::string timed_text(const std::vector<Segment>& segments);

// The HTML page for printing: lines separated by LF, none after the last.
std::string print_page(std::string_view source_path, const std::vector<Segment>& segments);

// The phrase objects of the JSON transcript: keys sorted, times rounded to milliseconds.
void segments_to_json(json::Writer& out, const std::vector<Segment>& segments);
// The JSON transcript, pretty-printed with sorted keys and no final line break.
std::string json_transcript(std::string_view source_path, const std::vector<Segment>& segments);

} // namespace meldo
