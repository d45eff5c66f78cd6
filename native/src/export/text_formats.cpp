#include "export/formats.h"

#include "core/format.h"
#include "export/transcript_text.h"

namespace meldo {

namespace {

    std::string join_crlf(const std::vector<std::string>& lines)
    {
        std::size_t size = 0;
        for (const auto& line : lines)
            size += line.size() + 2;
        std::string out;
        out.reserve(size);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != 0)
                out += "\r\n";
            out += lines[i];
        }
        return out;
    }

} // namespace

std::vector<std::string> plain_lines(const std::vector<Segment>& segments)
{
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        lines.push_back(speaker_prefix(segments, i) + segments[i].text);
    return lines;
}

std::vector<std::string> timed_lines(const std::vector<Segment>& segments)
{
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string line = "[";
        line += clock_hms(segments[i].start);
        line += "] ";
        line += speaker_prefix(segments, i);
        line += segments[i].text;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string plain_text(const std::vector<Segment>& segments)
{
    return join_crlf(plain_lines(segments));
}

std::string timed_text(const std::vector<Segment>& segments)
{
    return join_crlf(timed_lines(segments));
}

} // namespace meldo
