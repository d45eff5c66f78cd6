// Reads an archive entry in one pass over the text, without building a JSON tree: listing and
// searching read every entry file, and a tree (or the JSON library's own event reader) costs
// several times more than the rest of the work together. The rules are those of the tree-based
// record readers: exact key match, unknown keys skipped whatever they hold, a key twice in any
// object refused, the array form accepted, kinds checked exactly (an unsigned field refuses -1,
// 2.0 and 1e3).

#include "history/entry.h"

#include "history/json_scanner.h"

#include <array>
#include <cstdint>
#include <span>

namespace meldo {

namespace {

// What the next value must be, decided by the container that holds it.
enum class Slot : std::uint8_t {
    // Entry fields, in field order.
    Id, Name, Path, At, Duration, Elapsed, Outputs, Segments,
    // Segment fields, in field order.
    Start, End, Text, Speaker, SpeakerName,
    Root, Output, Segment, Any,
    Overflow,  // an array that already holds all its values
};

constexpr std::array<std::string_view, 8> kEntryKeys = {
    "id", "name", "path", "at", "duration", "elapsed", "outputs", "segments"};
constexpr std::array<std::string_view, 5> kSegmentKeys = {
    "start", "end", "text", "speaker", "speaker_name"};

enum class Frame : std::uint8_t { EntryObject, EntryArray, Outputs, Segments, SegmentObject,
                                  SegmentArray, SkipObject, SkipArray };

struct Open {
    Frame frame;
    Slot pending = Slot::Any;  // objects: the slot named by the last key
    std::uint32_t count = 0;   // arrays: values seen so far
    std::uint32_t seen = 0;    // objects: known keys seen, one bit each
    std::vector<std::string> other_keys;  // objects: unknown keys seen, for repeats
};

class EntrySax {
public:
    EntrySax(Entry& entry, const std::function<void(Segment&&)>& on_segment, PhraseTexts texts)
        : m_entry(entry), m_on_segment(on_segment), m_texts(texts)
    {
    }

    std::optional<Error> take_error() { return std::move(m_error); }

    bool null()
    {
        switch (next()) {
        case Slot::Speaker: m_segment.speaker.reset(); return consumed();
        case Slot::SpeakerName: m_segment.speaker_name.reset(); return consumed();
        case Slot::Any: return consumed();
        default: return wrong_kind("null");
        }
    }

    bool boolean(bool)
    {
        return next() == Slot::Any ? consumed() : wrong_kind("a boolean");
    }

    bool number_unsigned(std::uint64_t value)
    {
        switch (next()) {
        case Slot::At: m_entry.at = value; return consumed();
        case Slot::Speaker: m_segment.speaker = value; return consumed();
        default: return number(static_cast<double>(value), "an integer");
        }
    }

    bool number_integer(std::int64_t value)
    {
        return number(static_cast<double>(value), "a negative integer");
    }

    bool number_float(double value, const std::string&)
    {
        return number(value, "a floating point number");
    }

    bool string(std::string& value)
    {
        switch (next()) {
        case Slot::Id: m_entry.id = std::move(value); return consumed();
        case Slot::Name: m_entry.name = std::move(value); return consumed();
        case Slot::Path: m_entry.path = std::move(value); return consumed();
        case Slot::Output: m_entry.outputs.push_back(std::move(value)); return consumed();
        case Slot::Text:
            if (m_texts == PhraseTexts::All || m_delivered == 0)
                m_segment.text = std::move(value);
            return consumed();
        case Slot::SpeakerName: m_segment.speaker_name = std::move(value); return consumed();
        case Slot::Any: return consumed();
        default: return wrong_kind("a string");
        }
    }

    bool start_object(std::size_t)
    {
        switch (next()) {
        case Slot::Root: return push(Frame::EntryObject);
        case Slot::Segment: m_segment = {}; return push(Frame::SegmentObject);
        case Slot::Any: return push(Frame::SkipObject);
        default: return wrong_kind("a map");
        }
    }

    bool start_array(std::size_t)
    {
        switch (next()) {
        case Slot::Root: return push(Frame::EntryArray);
        case Slot::Outputs: m_entry.outputs.clear(); return push(Frame::Outputs);
        case Slot::Segments: return push(Frame::Segments);
        case Slot::Segment: m_segment = {}; return push(Frame::SegmentArray);
        case Slot::Any: return push(Frame::SkipArray);
        default: return wrong_kind("a sequence");
        }
    }

    bool key(std::string& name)
    {
        Open& top = m_stack.back();
        if (top.frame == Frame::EntryObject)
            return known_key(top, name, kEntryKeys, Slot::Id);
        if (top.frame == Frame::SegmentObject)
            return known_key(top, name, kSegmentKeys, Slot::Start);
        return other_key(top, name);
    }

    bool end_object()
    {
        Open& top = m_stack.back();
        if (top.frame == Frame::EntryObject && !all_present(top, kEntryKeys, kEntryKeys.size()))
            return false;
        if (top.frame == Frame::SegmentObject) {
            // Only start, end and text are required; speaker and its name may be left out.
            if (!all_present(top, kSegmentKeys, 3))
                return false;
            deliver();
        }
        m_stack.pop_back();
        return consumed();
    }

    bool end_array()
    {
        Open& top = m_stack.back();
        if (top.frame == Frame::EntryArray && top.count != kEntryKeys.size())
            return wrong_length(top.count, "struct Entry with 8 elements");
        if (top.frame == Frame::SegmentArray) {
            // The array form must give the speaker (null allowed); its name may be left out.
            if (top.count < 4)
                return wrong_length(top.count, "struct Segment with 5 elements");
            deliver();
        }
        m_stack.pop_back();
        return consumed();
    }

private:
    Slot next()
    {
        if (m_stack.empty())
            return Slot::Root;
        Open& top = m_stack.back();
        switch (top.frame) {
        case Frame::EntryObject:
        case Frame::SegmentObject:
        case Frame::SkipObject:
            return top.pending;
        case Frame::EntryArray:
            return top.count < kEntryKeys.size() ? static_cast<Slot>(top.count) : Slot::Overflow;
        case Frame::SegmentArray:
            return top.count < kSegmentKeys.size()
                       ? static_cast<Slot>(static_cast<unsigned>(Slot::Start) + top.count)
                       : Slot::Overflow;
        case Frame::Outputs: return Slot::Output;
        case Frame::Segments: return Slot::Segment;
        case Frame::SkipArray: return Slot::Any;
        }
        return Slot::Any;
    }

    bool push(Frame frame)
    {
        m_stack.push_back(Open{frame, Slot::Any, 0, 0, {}});
        return true;
    }

    // A value has been read in full: arrays count it, objects wait for their next key.
    bool consumed()
    {
        if (m_stack.empty())
            return true;
        Open& top = m_stack.back();
        top.pending = Slot::Any;
        ++top.count;
        return true;
    }

    bool number(double value, const char* found)
    {
        switch (next()) {
        case Slot::Duration: m_entry.duration = value; return consumed();
        case Slot::Elapsed: m_entry.elapsed = value; return consumed();
        case Slot::Start: m_segment.start = value; return consumed();
        case Slot::End: m_segment.end = value; return consumed();
        case Slot::Any: return consumed();
        default: return wrong_kind(found);
        }
    }

    bool wrong_kind(const char* found)
    {
        Slot slot = next();
        if (slot == Slot::Overflow)
            return fail_with("invalid length, expected fewer elements in array");
        return fail_with(std::string("invalid type: ") + found + ", expected " + expected(slot));
    }

    static const char* expected(Slot slot)
    {
        switch (slot) {
        case Slot::At:
        case Slot::Speaker: return "u64";
        case Slot::Duration:
        case Slot::Elapsed:
        case Slot::Start:
        case Slot::End: return "f64";
        case Slot::Outputs:
        case Slot::Segments: return "a sequence";
        case Slot::Root: return "struct Entry";
        case Slot::Segment: return "struct Segment";
        default: return "a string";
        }
    }

    bool known_key(Open& top, std::string& name, std::span<const std::string_view> keys, Slot first)
    {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != name)
                continue;
            if (top.seen & (1u << i))
                return fail_with("duplicate field `" + name + "`");
            top.seen |= 1u << i;
            top.pending = static_cast<Slot>(static_cast<unsigned>(first) + i);
            return true;
        }
        return other_key(top, name);
    }

    bool other_key(Open& top, std::string& name)
    {
        for (const auto& seen : top.other_keys)
            if (seen == name)
                return fail_with("duplicate field `" + name + "`");
        top.other_keys.push_back(std::move(name));
        top.pending = Slot::Any;
        return true;
    }

    bool all_present(const Open& top, std::span<const std::string_view> keys, std::size_t required)
    {
        for (std::size_t i = 0; i < required; ++i)
            if (!(top.seen & (1u << i)))
                return fail_with("missing field `" + std::string(keys[i]) + "`");
        return true;
    }

    bool wrong_length(std::uint32_t count, const char* expected)
    {
        return fail_with("invalid length " + std::to_string(count) + ", expected " + expected);
    }

    bool fail_with(std::string message)
    {
        m_error = Error{std::move(message)};
        return false;
    }

    void deliver()
    {
        m_on_segment(std::move(m_segment));
        ++m_delivered;
    }

    Entry& m_entry;
    const std::function<void(Segment&&)>& m_on_segment;
    PhraseTexts m_texts;
    std::size_t m_delivered = 0;
    Segment m_segment;
    std::vector<Open> m_stack;
    std::optional<Error> m_error;
};

} // namespace

Result<void> read_entry_streaming(std::string_view text, Entry& entry,
                                  const std::function<void(Segment&&)>& on_segment,
                                  PhraseTexts texts)
{
    EntrySax sax(entry, on_segment, texts);
    archive::JsonScanner scanner(text, sax);
    if (scanner.run())
        return {};
    if (auto error = sax.take_error())
        return std::move(*error);
    return Error{scanner.error()};
}

} // namespace meldo
