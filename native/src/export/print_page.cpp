#include "export/formats.h"

#include "core/format.h"
#include "export/naming.h"
#include "export/transcript_text.h"

namespace meldo {

namespace {

    // The family of the text font that the window's page carries; the print page names it first.
    constexpr std::string_view kTextFont = "Inter";

    constexpr std::string_view kSpeakerColours[] = { "#23705F", "#B4532A", "#28377A", "#4A3673" };

    std::string_view speaker_colour(const Segment& segment)
    {
        if (!segment.speaker || *segment.speaker == 0)
            return kSpeakerColours[0];
        return kSpeakerColours[(*segment.speaker - 1) % 4];
    }

} // namespace

std::string print_page(std::string_view source_path, const std::vector<Segment>& segments)
{
    std::string name = html_escape(source_file_name(source_path).value_or(""));
    std::string out;
    out.reserve(2048 + segments.size() * 160);
    out += "<!doctype html>\n";
    out += "<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Расшифровка: ";
    out += name;
    out += "</title>\n";
    out += "<style>\n";
    out += "@page { margin: 18mm 16mm; }\n";
    out += "body { margin: 0; font-family: \"";
    out += kTextFont;
    out += "\", \"Segoe UI\", sans-serif; color: #1C2230; font-size: 11.5pt; line-height: 1.5; }\n";
    out += "h1 { font-size: 18pt; margin: 0 0 4px; }\n";
    out += ".sub { color: #5A6170; font-size: 10pt; margin-bottom: 18px; }\n";
    out += ".row { display: flex; gap: 12px; page-break-inside: avoid; margin-bottom: 10px; }\n";
    out += ".time { width: 64px; flex-shrink: 0; color: #5A6170; font-size: 9.5pt; "
           "padding-top: 2px; font-variant-numeric: tabular-nums; }\n";
    out += ".who { font-weight: 600; margin-bottom: 2px; }\n";
    out += ".foot { margin-top: 24px; color: #5A6170; font-size: 9pt; "
           "border-top: 1px solid #E3DDD3; padding-top: 8px; }\n";
    out += "</style></head><body>\n";
    out += "<h1>Расшифровка: ";
    out += name;
    out += "</h1>\n";
    out += "<div class=\"sub\">Чтобы сохранить в PDF: Ctrl+P → «Сохранить как PDF»</div>\n";

    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        out += "<div class=\"row\"><div class=\"time\">";
        out += clock_hms(segment.start);
        out += "</div><div class=\"body\">";
        std::string prefix = speaker_prefix(segments, i);
        if (!prefix.empty()) {
            // The prefix is the label and ": "; the page shows the label alone.
            prefix.resize(prefix.size() - 2);
            out += "<div class=\"who\" style=\"color:";
            out += speaker_colour(segment);
            out += "\">";
            out += html_escape(prefix);
            out += "</div>";
        }
        out += "<div>";
        out += html_escape(segment.text);
        out += "</div></div></div>\n";
    }
    out += "\n";

    out += "<div class=\"foot\">";
    out += kCreditLine;
    out += "</div>\n";
    out += "</body></html>";
    return out;
}

} // namespace meldo
