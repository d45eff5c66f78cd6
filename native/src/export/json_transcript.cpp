#include "export/formats.h"

#include "core/version.h"

#include "export/naming.h"
#include "export/transcript_text.h"

namespace meldo {

namespace {

    constexpr std::string_view kModelName = "GigaAM v3 (sherpa-onnx)";

} // namespace

// Keys go in ascending byte order: the document is read by programs that expect a map.
void segments_to_json(json::Writer& out, const std::vector<Segment>& segments)
{
    out.begin_array();
    for (const Segment& segment : segments) {
        out.begin_object();
        out.key("end").number(round_to_ms(segment.end));
        out.key("speaker").optional(segment.speaker);
        out.key("speaker_name").optional(speaker_label(segment));
        out.key("start").number(round_to_ms(segment.start));
        out.key("text").string(segment.text);
        out.end_object();
    }
    out.end_array();
}

std::string json_transcript(std::string_view source_path, const std::vector<Segment>& segments)
{
    json::Writer out(json::Style::Pretty);
    out.begin_object();
    out.key("app").string("Товрин · Мелдо " + std::string(kAppVersion));
    out.key("duration");
    if (segments.empty())
        out.null();
    else
        out.number(round_to_ms(segments.back().end));
    out.key("model").string(kModelName);
    out.key("segments");
    segments_to_json(out, segments);
    out.key("source").optional(source_file_name(source_path));
    out.end_object();
    return out.take();
}

} // namespace meldo
