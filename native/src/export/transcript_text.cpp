#include "export/transcript_text.h"

#include "core/text.h"

#include <cmath>

namespace meldo {

std::optional<std::string> speaker_label(const Segment& segment)
{
    if (segment.speaker_name) {
        auto name = trim(*segment.speaker_name);
        if (!name.empty())
            return std::string(name);
    }
    if (segment.speaker)
        return "Собеседник " + std::to_string(*segment.speaker);
    return std::nullopt;
}

std::string speaker_prefix(const std::vector<Segment>& segments, std::size_t index)
{
    const Segment& segment = segments[index];
    bool changed = index == 0 || segment.speaker != segments[index - 1].speaker;
    if (!changed)
        return {};
    auto label = speaker_label(segment);
    if (!label)
        return {};
    return *label + ": ";
}

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

double round_to_ms(double seconds)
{
    double scaled = seconds * 1000.0;
    // A huge finite value would overflow to infinity and be written as null.
    if (!std::isfinite(scaled))
        return seconds;
    return std::round(scaled) / 1000.0;
}

} // namespace meldo
