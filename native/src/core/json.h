#pragma once
// JSON for every record of the program.
//
// Writing: keys in the order the caller gives them, absent optionals and non-finite doubles
// as null, doubles in the shortest form that reads back exactly (with ".0" for whole values),
// strings with only the quotation mark, the backslash and control characters escaped (bytes that
// are not UTF-8 written as U+FFFD). Compact,
// or pretty with two blanks per level.
//
// Reading: `parse` rejects repeated keys and a leading byte-order mark; the `read_*` helpers
// check each value's kind exactly (an unsigned field refuses -1, 2.0, 1e3 and strings) and
// `read_record` reads a record from its object or its array form. Failures are one message,
// such as "missing field `text`" or "invalid length 3, expected struct Segment with 5 elements".

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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

// Parses one JSON text. Repeated keys in an object and a leading byte-order mark are errors.
Result<Value> parse(std::string_view text);

Result<double> read_f64(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);
std::optional<Error> expect_array(const Value& value, std::string_view expected);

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
