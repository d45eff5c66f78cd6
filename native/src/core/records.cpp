#include "core/records.h"

namespace meldo {

void write_json(json::Writer& out, const Segment& segment)
{
    out.begin_object();
    out.key("start").number(segment.start);
    out.key("end").number(segment.end);
    out.key("text").string(segment.text);
    out.key("speaker").optional(segment.speaker);
    out.key("speaker_name").optional(segment.speaker_name);
    out.end_object();
}

void write_json(json::Writer& out, const std::vector<Segment>& segments)
{
    out.begin_array();
    for (const auto& segment : segments)
        write_json(out, segment);
    out.end_array();
}

void write_json(json::Writer& out, const Progress& progress)
{
    out.begin_object();
    out.key("id").string(progress.id);
    out.key("stage").string(progress.stage);
    out.key("pct").number(progress.pct);
    out.key("eta").optional(progress.eta);
    out.key("duration").optional(progress.duration);
    out.end_object();
}

void write_json_fields(json::Writer& out, const TranscriptionResult& result)
{
    out.key("duration").number(result.duration);
    out.key("elapsed").number(result.elapsed);
    out.key("segments");
    write_json(out, result.segments);
    out.key("outputs").strings(result.outputs);
}

void write_json(json::Writer& out, const TranscriptionResult& result)
{
    out.begin_object();
    write_json_fields(out, result);
    out.key("history_id").optional(result.history_id);
    out.end_object();
}

void write_json(json::Writer& out, const RuntimeInfo& info)
{
    out.begin_object();
    out.key("ok").boolean(info.ok);
    out.key("root").string(info.root);
    out.key("missing").strings(info.missing);
    out.key("diarization").boolean(info.diarization);
    out.end_object();
}

Result<Segment> segment_from_json(const json::Value& value)
{
    Segment segment;
    auto set_f64 = [](double& field) {
        return [&field](const json::Value& v) -> std::optional<Error> {
            auto number = json::read_f64(v);
            if (!number)
                return number.error();
            field = *number;
            return std::nullopt;
        };
    };
    const json::Field fields[] = {
        { "start", true, true, set_f64(segment.start) },
        { "end", true, true, set_f64(segment.end) },
        { "text", true, true,
            [&](const json::Value& v) -> std::optional<Error> {
                auto text = json::read_string(v);
                if (!text)
                    return text.error();
                segment.text = std::move(*text);
                return std::nullopt;
            } },
        { "speaker", false, true,
            [&](const json::Value& v) -> std::optional<Error> {
                if (json::is_null(v)) {
                    segment.speaker.reset();
                    return std::nullopt;
                }
                auto number = json::read_u64(v);
                if (!number)
                    return number.error();
                segment.speaker = *number;
                return std::nullopt;
            } },
        { "speaker_name", false, false,
            [&](const json::Value& v) -> std::optional<Error> {
                if (json::is_null(v)) {
                    segment.speaker_name.reset();
                    return std::nullopt;
                }
                auto text = json::read_string(v);
                if (!text)
                    return text.error();
                segment.speaker_name = std::move(*text);
                return std::nullopt;
            } },
    };
    TRY(json::read_record(value, "struct Segment", fields));
    return segment;
}

Result<std::vector<Segment>> segments_from_json(const json::Value& value)
{
    return json::read_list<Segment>(value, "a sequence", segment_from_json);
}

Result<std::vector<Segment>> segments_from_json_text(std::string_view text)
{
    return segments_from_json(TRY(json::parse(text)).root());
}

} // namespace meldo
