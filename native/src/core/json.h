#pragma once
// JSON for every record of the program.
//
// Writing: keys in the order the caller gives them, absent optionals and non-finite doubles
// as null, doubles in the shortest form that reads back exactly (with ".0" for whole values),
// strings with only the quotation mark, the backslash and control characters escaped (bytes that
// are not UTF-8 written as U+FFFD). Compact,
// or pretty with two blanks per level.
//
// Reading: `parse` takes UTF-8 text only (a lone surrogate escape is refused too) and rejects
// repeated keys, nesting deeper than kMaxDepth and a leading byte-order mark; the `read_*`
// helpers check each value's kind exactly (an unsigned field refuses -1, 2.0, 1e3 and strings)
// and `read_record` reads a record from its object or its array form. Failures are one message,
// such as "missing field `text`" or "invalid length 3, expected struct Segment with 5 elements".
//
// The JSON library itself is seen only by json.cpp: a Value is read through the functions here.

#include "core/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::json {

using Value = nlohmann::ordered_json; // keeps keys in document order

enum class Style { Compact, Pretty };

class Writer {
public:
    explicit Writer(Style style = Style::Compact)
        : m_style(style)
    {
    }

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& number(double value); // null when not finite
    Writer& number(std::uint64_t value);
    Writer& boolean(bool value);
    Writer& null();
    Writer& strings(const std::vector<std::string>& texts); // an array of strings

    template <class T> Writer& optional(const std::optional<T>& value)
    {
        if (!value)
            return null();
        if constexpr (std::is_same_v<T, std::string>)
            return string(*value);
        else
            return number(*value);
    }

    // A value that is already JSON text, such as a nested record written elsewhere.
    Writer& raw(std::string_view json_text);

    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline();

    Style m_style;
    std::string m_out;
    std::vector<bool> m_has_items; // one per open container
    bool m_after_key = false;
};

// The string as a JSON literal, quotes included.
std::string quote(std::string_view text);
// A double as JSON: "0.0", "42.0", "0.1", "1e20"; "null" when not finite.
std::string format_double(double value);

// A parsed JSON text; owns its tree. A default Document is null; a moved-from one is empty.
class Document {
public:
    Document();
    ~Document();
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;

    const Value& root() const { return *m_root; }

private:
    friend Result<Document> parse(std::string_view text);
    std::unique_ptr<Value> m_root;
};

// Arrays and objects nested deeper than this are refused ("recursion limit exceeded"), so that
// nothing that walks a tree can run out of stack.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON text. Repeated keys in an object, nesting past kMaxDepth, text that is not
// UTF-8 and a leading byte-order mark are errors.
Result<Document> parse(std::string_view text);

bool is_null(const Value& value);
// The value as compact JSON text.
std::string to_text(const Value& value);
// The member `key` of an object; null when the value is no object or has no such member.
const Value* member(const Value& object, std::string_view key);
// Calls `read` with each element of an array in order, stopping at its first error; a value
// that is not an array fails with "invalid type: ..., expected <expected>".
Result<void> for_each_item(const Value& value, std::string_view expected,
    const std::function<std::optional<Error>(const Value&)>& read);

// An array read element by element with `read` (a function from Value to Result<T>).
template <class T, class Read>
Result<std::vector<T>> read_list(const Value& value, std::string_view expected, Read read)
{
    std::vector<T> items;
    TRY(for_each_item(value, expected, [&](const Value& item) -> std::optional<Error> {
        auto read_item = read(item);
        if (!read_item)
            return std::move(read_item).take_error();
        items.push_back(std::move(read_item).value());
        return std::nullopt;
    }));
    return items;
}

Result<double> read_f64(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);

// One field of a record for `read_record`. `set` reads the value into the record under
// construction and gives an error message when its kind is wrong.
struct Field {
    std::string_view name;
    // Object form: the key must be present. Array form: the value must be given.
    bool required_in_object;
    bool required_in_array;
    std::function<std::optional<Error>(const Value&)> set;
};

// Reads a record in object form (unknown keys skipped, missing required keys reported in field
// order) or in array form (values in field order). `name` is the record's name in messages,
// such as "struct Segment".
Result<void> read_record(const Value& value, std::string_view name, std::span<const Field> fields);

} // namespace meldo::json
