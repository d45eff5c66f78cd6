#include "history/entry.h"

namespace meldo {

void write_json(json::Writer& out, const Entry& entry)
{
    out.begin_object();
    out.key("id").string(entry.id);
    out.key("name").string(entry.name);
    out.key("path").string(entry.path);
    out.key("at").number(entry.at);
    out.key("duration").number(entry.duration);
    out.key("elapsed").number(entry.elapsed);
    out.key("outputs").strings(entry.outputs);
    out.key("segments");
    write_json(out, entry.segments);
    out.end_object();
}

void write_json(json::Writer& out, const HistoryItem& item)
{
    out.begin_object();
    out.key("id").string(item.id);
    out.key("name").string(item.name);
    out.key("path").string(item.path);
    out.key("at").number(item.at);
    out.key("duration").number(item.duration);
    out.key("phrases").number(item.phrases);
    out.key("speakers").number(item.speakers);
    out.key("preview").string(item.preview);
    out.key("exists").boolean(item.exists);
    out.end_object();
}

void write_json(json::Writer& out, const SearchHit& hit)
{
    out.begin_object();
    out.key("id").string(hit.id);
    out.key("name").string(hit.name);
    out.key("at").number(hit.at);
    out.key("start").number(hit.start);
    out.key("speaker").optional(hit.speaker);
    out.key("text").string(hit.text);
    out.end_object();
}

Result<Entry> entry_from_json_text(std::string_view text)
{
    Entry entry;
    std::vector<Segment> segments;
    auto keep = [&](Segment&& segment) { segments.push_back(std::move(segment)); };
    std::string copy(text);
    auto read = read_entry_streaming(copy, entry, keep);
    if (!read)
        return std::move(read).take_error();
    entry.segments = std::move(segments);
    return entry;
}

} // namespace meldo
