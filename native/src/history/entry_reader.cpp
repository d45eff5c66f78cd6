// Reads an archive entry from simdjson's tree in one typed walk, in document order. The rules
// are those of the record readers: exact key match, unknown keys skipped whatever they hold,
// a key twice in any object refused, the array form accepted, kinds checked exactly (an
// unsigned field refuses -1, 2.0 and 1e3).

#include "history/entry.h"

#include "history/json_tree.h"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_set>

namespace meldo {

namespace {

    namespace dom = simdjson::dom;
    using history::NumberKind;

    constexpr std::array<std::string_view, 8> kEntryKeys
        = { "id", "name", "path", "at", "duration", "elapsed", "outputs", "segments" };
    constexpr std::array<std::string_view, 5> kSegmentKeys
        = { "start", "end", "text", "speaker", "speaker_name" };

    // Only start, end and text are required; speaker and its name may be left out of the object
    // form. The array form must give the speaker (null allowed); its name may be left out.
    constexpr std::size_t kSegmentObjectRequired = 3;
    constexpr std::size_t kSegmentArrayRequired = 4;

    enum class EntryField : std::uint8_t {
        Id,
        Name,
        Path,
        At,
        Duration,
        Elapsed,
        Outputs,
        Segments
    };
    enum class SegmentField : std::uint8_t { Start, End, Text, Speaker, SpeakerName };

    // The tree's containers, taken by value: a reference into the result would outlive it.
    dom::array as_array(dom::element value) { return value.get_array().value_unsafe(); }
    dom::object as_object(dom::element value) { return value.get_object().value_unsafe(); }

    // The keys of one object, to find a repeat: a short list while there are few.
    class KeySet {
    public:
        // False when the key was there already.
        bool insert(std::string_view key)
        {
            if (!m_many.empty())
                return m_many.insert(key).second;
            for (auto seen : m_few)
                if (seen == key)
                    return false;
            m_few.push_back(key);
            if (m_few.size() > kFew) {
                m_many.insert(m_few.begin(), m_few.end());
                m_few.clear();
            }
            return true;
        }

    private:
        static constexpr std::size_t kFew = 16;
        std::vector<std::string_view> m_few;
        std::unordered_set<std::string_view> m_many;
    };

    class EntryWalk {
    public:
        EntryWalk(history::JsonTree& tree, Entry& entry,
            const std::function<void(Segment&&)>& on_segment, PhraseTexts texts)
            : m_tree(tree)
            , m_entry(entry)
            , m_on_segment(on_segment)
            , m_texts(texts)
        {
        }

        Result<void> read(dom::element root)
        {
            if (root.is_object())
                return read_entry_object(as_object(root));
            if (root.is_array())
                return read_entry_array(as_array(root));
            return wrong_kind(root, "struct Entry");
        }

    private:
        Result<void> read_entry_object(dom::object object)
        {
            std::uint32_t seen = 0;
            KeySet others;
            for (auto [key, value] : object) {
                auto field = find_key(kEntryKeys, key);
                auto marked = mark_key(field, key, seen, others);
                if (!marked)
                    return marked;
                auto read = field ? read_entry_field(static_cast<EntryField>(*field), value)
                                  : skip(value);
                if (!read)
                    return read;
            }
            return require(kEntryKeys, seen, kEntryKeys.size());
        }

        Result<void> read_entry_array(dom::array array)
        {
            std::size_t count = 0;
            for (dom::element value : array) {
                if (count == kEntryKeys.size())
                    return too_many();
                auto read = read_entry_field(static_cast<EntryField>(count++), value);
                if (!read)
                    return read;
            }
            if (count != kEntryKeys.size())
                return wrong_length(count, "struct Entry with 8 elements");
            return {};
        }

        Result<void> read_entry_field(EntryField field, dom::element value)
        {
            switch (field) {
            case EntryField::Id:
                return read_string(value, m_entry.id);
            case EntryField::Name:
                return read_string(value, m_entry.name);
            case EntryField::Path:
                return read_string(value, m_entry.path);
            case EntryField::At:
                return read_unsigned(value, m_entry.at);
            case EntryField::Duration:
                return read_double(value, m_entry.duration);
            case EntryField::Elapsed:
                return read_double(value, m_entry.elapsed);
            case EntryField::Outputs: {
                if (!value.is_array())
                    return wrong_kind(value, "a sequence");
                m_entry.outputs.clear();
                for (dom::element output : as_array(value)) {
                    if (!output.is_string())
                        return wrong_kind(output, "a string");
                    m_entry.outputs.emplace_back(output.get_string().value_unsafe());
                }
                return {};
            }
            case EntryField::Segments: {
                if (!value.is_array())
                    return wrong_kind(value, "a sequence");
                for (dom::element segment : as_array(value)) {
                    auto read = read_segment(segment);
                    if (!read)
                        return read;
                }
                return {};
            }
            }
            return {};
        }

        Result<void> read_segment(dom::element value)
        {
            m_segment = {};
            if (value.is_object()) {
                std::uint32_t seen = 0;
                KeySet others;
                for (auto [key, field_value] : as_object(value)) {
                    auto field = find_key(kSegmentKeys, key);
                    auto marked = mark_key(field, key, seen, others);
                    if (!marked)
                        return marked;
                    auto read = field
                        ? read_segment_field(static_cast<SegmentField>(*field), field_value)
                        : skip(field_value);
                    if (!read)
                        return read;
                }
                auto complete = require(kSegmentKeys, seen, kSegmentObjectRequired);
                if (!complete)
                    return complete;
            } else if (value.is_array()) {
                std::size_t count = 0;
                for (dom::element field_value : as_array(value)) {
                    if (count == kSegmentKeys.size())
                        return too_many();
                    auto read = read_segment_field(static_cast<SegmentField>(count++), field_value);
                    if (!read)
                        return read;
                }
                if (count < kSegmentArrayRequired)
                    return wrong_length(count, "struct Segment with 5 elements");
            } else {
                return wrong_kind(value, "struct Segment");
            }
            m_on_segment(std::move(m_segment));
            ++m_delivered;
            return {};
        }

        Result<void> read_segment_field(SegmentField field, dom::element value)
        {
            switch (field) {
            case SegmentField::Start:
                return read_double(value, m_segment.start);
            case SegmentField::End:
                return read_double(value, m_segment.end);
            case SegmentField::Text:
                if (!value.is_string())
                    return wrong_kind(value, "a string");
                // Listing needs the first phrase's text only; the others are not copied.
                if (m_texts == PhraseTexts::All || m_delivered == 0)
                    m_segment.text = value.get_string().value_unsafe();
                return {};
            case SegmentField::Speaker:
                if (value.is_null()) {
                    m_segment.speaker.reset();
                    return {};
                }
                return read_unsigned(value, m_segment.speaker.emplace());
            case SegmentField::SpeakerName:
                if (value.is_null()) {
                    m_segment.speaker_name.reset();
                    return {};
                }
                return read_string(value, m_segment.speaker_name.emplace());
            }
            return {};
        }

        Result<void> read_string(dom::element value, std::string& out)
        {
            if (!value.is_string())
                return wrong_kind(value, "a string");
            out = value.get_string().value_unsafe();
            return {};
        }

        Result<void> read_unsigned(dom::element value, std::uint64_t& out)
        {
            if (!value.is_number())
                return wrong_kind(value, "u64");
            auto number = m_tree.number(value);
            if (number.kind != NumberKind::Unsigned)
                return wrong_kind(number.kind, "u64");
            out = number.unsigned_value;
            return {};
        }

        Result<void> read_double(dom::element value, double& out)
        {
            if (!value.is_number())
                return wrong_kind(value, "f64");
            out = m_tree.number(value).value;
            return {};
        }

        // A value under an unknown key: nothing is kept, but its objects may not repeat a key
        // either, and its numbers are counted. Nested values wait on a stack, not in recursion,
        // since nothing limits how deep they go.
        Result<void> skip(dom::element value)
        {
            struct Open {
                dom::element container;
                dom::array::iterator next_value;
                dom::object::iterator next_field;
                KeySet keys;
            };
            std::vector<Open> open;
            std::optional<dom::element> next = value;
            while (true) {
                if (next) {
                    dom::element element = *next;
                    next.reset();
                    if (element.is_array()) {
                        auto array = as_array(element);
                        open.push_back({ element, array.begin(), {}, {} });
                    } else if (element.is_object()) {
                        auto object = as_object(element);
                        open.push_back({ element, {}, object.begin(), {} });
                    } else if (element.is_number()) {
                        m_tree.skip_numbers(1);
                    }
                }
                if (open.empty())
                    return {};
                Open& top = open.back();
                if (top.container.is_array()) {
                    auto array = as_array(top.container);
                    if (top.next_value == array.end()) {
                        open.pop_back();
                        continue;
                    }
                    next = *top.next_value;
                    ++top.next_value;
                } else {
                    auto object = as_object(top.container);
                    if (top.next_field == object.end()) {
                        open.pop_back();
                        continue;
                    }
                    auto field = *top.next_field;
                    ++top.next_field;
                    if (!top.keys.insert(field.key))
                        return duplicate(field.key);
                    next = field.value;
                }
            }
        }

        static std::optional<std::size_t> find_key(
            std::span<const std::string_view> keys, std::string_view key)
        {
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == key)
                    return i;
            return std::nullopt;
        }

        // Known keys are marked one bit each, others kept by name; a repeat of either is refused.
        static Result<void> mark_key(std::optional<std::size_t> field, std::string_view key,
            std::uint32_t& seen, KeySet& others)
        {
            if (field) {
                if (seen & (1u << *field))
                    return duplicate(key);
                seen |= 1u << *field;
            } else if (!others.insert(key)) {
                return duplicate(key);
            }
            return {};
        }

        static Result<void> require(
            std::span<const std::string_view> keys, std::uint32_t seen, std::size_t required)
        {
            for (std::size_t i = 0; i < required; ++i)
                if (!(seen & (1u << i)))
                    return Error { "missing field `" + std::string(keys[i]) + "`" };
            return {};
        }

        static Error duplicate(std::string_view key)
        {
            return Error { "duplicate field `" + std::string(key) + "`" };
        }

        static Error too_many()
        {
            return Error { "invalid length, expected fewer elements in array" };
        }

        static Error wrong_length(std::size_t count, const char* expected)
        {
            return Error { "invalid length " + std::to_string(count) + ", expected " + expected };
        }

        Error wrong_kind(dom::element value, const char* expected)
        {
            switch (value.type()) {
            case dom::element_type::ARRAY:
                return wrong_kind("a sequence", expected);
            case dom::element_type::OBJECT:
                return wrong_kind("a map", expected);
            case dom::element_type::STRING:
                return wrong_kind("a string", expected);
            case dom::element_type::BOOL:
                return wrong_kind("a boolean", expected);
            case dom::element_type::NULL_VALUE:
                return wrong_kind("null", expected);
            default:
                return wrong_kind(m_tree.number(value).kind, expected);
            }
        }

        static Error wrong_kind(NumberKind kind, const char* expected)
        {
            switch (kind) {
            case NumberKind::Unsigned:
                return wrong_kind("an integer", expected);
            case NumberKind::Negative:
                return wrong_kind("a negative integer", expected);
            case NumberKind::Float:
                break;
            }
            return wrong_kind("a floating point number", expected);
        }

        static Error wrong_kind(const char* found, const char* expected)
        {
            return Error { std::string("invalid type: ") + found + ", expected " + expected };
        }

        history::JsonTree& m_tree;
        Entry& m_entry;
        const std::function<void(Segment&&)>& m_on_segment;
        PhraseTexts m_texts;
        std::size_t m_delivered = 0;
        Segment m_segment;
    };

} // namespace

Result<void> read_entry_streaming(std::string& text, Entry& entry,
    const std::function<void(Segment&&)>& on_segment, PhraseTexts texts)
{
    if (text.capacity() - text.size() < history::JsonTree::kPadding)
        text.reserve(text.size() + history::JsonTree::kPadding);
    // One tree per thread: its memory is reused from file to file.
    thread_local history::JsonTree tree;
    auto root = tree.parse(text, history::Padding::Present);
    Result<void> read = root ? EntryWalk(tree, entry, on_segment, texts).read(*root)
                             : Result<void>(Error { tree.error() });
    tree.release_if_large();
    return read;
}

} // namespace meldo
