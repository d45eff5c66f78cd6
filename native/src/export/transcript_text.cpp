#include "export/transcript_text.h"

#include "core/text.h"

#include <cmath>
#include <cstdio>
#include <limits>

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

std::string clock_text(const Segment& segment)
{
    std::uint64_t s = whole_units(segment.start, 1.0, Rounding::Down);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60),
                  static_cast<unsigned long long>(s % 60));
    return buf;
}

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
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
