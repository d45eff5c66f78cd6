#include "core/json.h"

#include "core/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace meldo::json {

// ---- writing ----

std::string quote(std::string_view text)
{
    // JSON text is UTF-8: bytes that are not (a file name on a Linux disk, say) become U+FFFD
    // rather than making the whole document unreadable.
    if (!is_valid_utf8(text))
        return quote(decode_utf8_lossy(text));
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string format_double(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Shortest digits that read back exactly, laid out as plain decimals for moderate
    // exponents and in scientific form beyond: 0.0, 42.0, 0.001, 1e20, 1.5e-7.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = std::stoi(std::string(sci.substr(e + 1)));
    int length = static_cast<int>(digits.size());
    int kk = exponent + 1; // position of the decimal point relative to the digits
    if (length <= kk && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

void Writer::newline()
{
    m_out += '\n';
    m_out.append(m_has_items.size() * 2, ' ');
}

void Writer::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_has_items.empty())
        return;
    if (m_has_items.back())
        m_out += ',';
    m_has_items.back() = true;
    if (m_style == Style::Pretty)
        newline();
}

void Writer::open(char bracket)
{
    before_value();
    m_out += bracket;
    m_has_items.push_back(false);
}

void Writer::close(char bracket)
{
    bool had_items = m_has_items.back();
    m_has_items.pop_back();
    if (had_items && m_style == Style::Pretty)
        newline();
    m_out += bracket;
}

Writer& Writer::begin_object()
{
    open('{');
    return *this;
}
Writer& Writer::end_object()
{
    close('}');
    return *this;
}
Writer& Writer::begin_array()
{
    open('[');
    return *this;
}
Writer& Writer::end_array()
{
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view name)
{
    before_value();
    m_out += quote(name);
    m_out += m_style == Style::Pretty ? ": " : ":";
    m_after_key = true;
    return *this;
}

Writer& Writer::string(std::string_view text)
{
    before_value();
    m_out += quote(text);
    return *this;
}

Writer& Writer::number(double value)
{
    before_value();
    m_out += format_double(value);
    return *this;
}

Writer& Writer::number(std::uint64_t value)
{
    before_value();
    m_out += std::to_string(value);
    return *this;
}

Writer& Writer::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
    return *this;
}

Writer& Writer::null()
{
    before_value();
    m_out += "null";
    return *this;
}

Writer& Writer::strings(const std::vector<std::string>& texts)
{
    begin_array();
    for (const auto& text : texts)
        string(text);
    return end_array();
}

Writer& Writer::raw(std::string_view json_text)
{
    before_value();
    m_out += json_text;
    return *this;
}

// ---- reading ----

Document::Document()
    : m_root(std::make_unique<Value>())
{
}

Document::~Document() = default;
Document::Document(Document&& other) noexcept = default;
Document& Document::operator=(Document&& other) noexcept = default;

namespace {

    // A message quotes at most this many bytes of the text it read: a string or a number may be
    // many megabytes long.
    constexpr std::size_t kQuotedBytes = 40;

    bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    // The first kQuotedBytes bytes of `text`, and "..." when there was more; whole characters.
    std::string quoted_start(std::string_view text)
    {
        if (text.size() <= kQuotedBytes)
            return std::string(text);
        std::size_t keep = kQuotedBytes;
        while (keep > 0 && is_continuation_byte(text[keep]))
            --keep;
        return std::string(text.substr(0, keep)) + "...";
    }

    // "..." and the last kQuotedBytes bytes of `text` when there was more; whole characters.
    std::string quoted_end(std::string_view text)
    {
        if (text.size() <= kQuotedBytes)
            return std::string(text);
        std::size_t keep = text.size() - kQuotedBytes;
        while (keep < text.size() && is_continuation_byte(text[keep]))
            ++keep;
        return "..." + std::string(text.substr(keep));
    }

    // A short description of a value for messages: `string "4"`, `floating point `2.0``.
    std::string describe(const Value& value)
    {
        switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::string:
            return "string " + quote(quoted_start(value.get_ref<const std::string&>()));
        case Value::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Value::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Value::value_t::number_float:
            return "floating point `" + format_double(value.get<double>()) + "`";
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        default:
            return "value";
        }
    }

    Error invalid_type(const Value& value, std::string_view expected)
    {
        std::string text = value.is_number_integer() && !value.is_number_unsigned()
            ? "invalid value: "
            : "invalid type: ";
        return Error { text + describe(value) + ", expected " + std::string(expected) };
    }

    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...; last read: '...'"
    // -> from "parse error", with at most the last kQuotedBytes bytes of the token: the library
    // quotes the whole token, which may be a string or a number of many megabytes.
    std::string library_message(std::string message)
    {
        auto pos = message.find("] ");
        if (message.starts_with("[json.exception") && pos != std::string::npos)
            message.erase(0, pos + 2);
        for (std::string_view marker : { "; last read: '", "number overflow parsing '" }) {
            auto read = message.find(marker);
            if (read == std::string::npos)
                continue;
            std::size_t begin = read + marker.size();
            std::size_t end = message.rfind('\'');
            if (end == std::string::npos || end < begin)
                end = message.size();
            return message.substr(0, begin)
                + quoted_end(std::string_view(message).substr(begin, end - begin))
                + message.substr(end);
        }
        return message;
    }

    // Builds the document and refuses a key met twice in one object and nesting past kMaxDepth.
    // The repeat check is a hash set per open object. An object's members wait in a list of
    // their own, with keys that can move, and go into the object in one step when it closes:
    // growing the object itself would copy its members (a const key makes the library's pair
    // copy rather than move), and each copy of a member copies everything under it. The lists
    // and key sets are kept between objects of the same depth, so a long array of small
    // records allocates them only once.
    class Builder final : public nlohmann::json_sax<Value> {
    public:
        explicit Builder(Value& root)
            : m_root(root)
        {
        }

        // The key met twice, when that ended the parse.
        const std::optional<std::string>& duplicate() const { return m_duplicate; }
        // Whether nesting past the limit ended the parse.
        bool too_deep() const { return m_too_deep; }
        // The library's message, when the text is not JSON.
        const std::optional<std::string>& error() const { return m_error; }

        bool null() override { return add(nullptr); }
        bool boolean(bool value) override { return add(value); }
        bool number_integer(number_integer_t value) override { return add(value); }
        bool number_unsigned(number_unsigned_t value) override { return add(value); }
        bool number_float(number_float_t value, const string_t&) override { return add(value); }
        bool string(string_t& value) override { return add(std::move(value)); }
        bool binary(binary_t& value) override { return add(std::move(value)); }

        bool start_object(std::size_t) override
        {
            if (!open(Value::value_t::object))
                return false;
            if (m_objects_by_depth.size() <= m_objects)
                m_objects_by_depth.emplace_back();
            OpenObject& object = m_objects_by_depth[m_objects++];
            object.keys.clear();
            object.members.clear();
            return true;
        }

        bool key(string_t& name) override
        {
            OpenObject& object = m_objects_by_depth[m_objects - 1];
            if (!object.keys.insert(name).second) {
                m_duplicate = name;
                return false;
            }
            object.members.emplace_back(std::move(name), nullptr);
            return true;
        }

        bool end_object() override
        {
            OpenObject& object = m_objects_by_depth[--m_objects];
            auto& members = static_cast<Value::object_t::Container&>(
                m_open.back()->get_ref<Value::object_t&>());
            members.reserve(object.members.size());
            for (auto& [name, value] : object.members)
                members.emplace_back(std::move(name), std::move(value));
            object.members.clear();
            m_open.pop_back();
            return true;
        }

        bool start_array(std::size_t) override { return open(Value::value_t::array); }

        bool end_array() override
        {
            m_open.pop_back();
            return true;
        }

        bool parse_error(
            std::size_t, const std::string&, const nlohmann::detail::exception& error) override
        {
            m_error = error.what();
            return false;
        }

    private:
        struct OpenObject {
            std::vector<std::pair<std::string, Value>> members; // in document order
            std::unordered_set<std::string> keys;
        };

        bool open(Value::value_t kind)
        {
            if (m_open.size() >= kMaxDepth) {
                m_too_deep = true;
                return false;
            }
            return add(kind);
        }

        // Places a value: the root, the next element of the open array, or the member whose key
        // came last. Containers stay open until their end.
        template <class T> bool add(T&& value)
        {
            Value* placed = nullptr;
            if (m_open.empty()) {
                m_root = Value(std::forward<T>(value));
                placed = &m_root;
            } else if (m_open.back()->is_array()) {
                auto& items = m_open.back()->get_ref<Value::array_t&>();
                items.emplace_back(std::forward<T>(value));
                placed = &items.back();
            } else {
                placed = &m_objects_by_depth[m_objects - 1].members.back().second;
                *placed = Value(std::forward<T>(value));
            }
            if (placed->is_structured())
                m_open.push_back(placed);
            return true;
        }

        Value& m_root;
        std::vector<Value*> m_open; // the containers being filled, innermost last
        std::vector<OpenObject> m_objects_by_depth;
        std::size_t m_objects = 0; // open objects
        std::optional<std::string> m_duplicate;
        bool m_too_deep = false;
        std::optional<std::string> m_error;
    };

    std::string position(std::string_view text, std::size_t at)
    {
        std::size_t line_start = text.rfind('\n', at);
        std::size_t line
            = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
        std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    Error nul_error(std::string_view text, std::size_t at)
    {
        return Error { "parse error at " + position(text, at)
            + ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; "
              "expected end of input" };
    }

    // The bracket that opens one level too many, in a text that is valid JSON up to it.
    Error depth_error(std::string_view text)
    {
        std::size_t depth = 0;
        bool in_string = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (in_string) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxDepth)
                    return Error { "recursion limit exceeded at " + position(text, i) };
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
        return Error { "recursion limit exceeded" };
    }

} // namespace

Result<Document> parse(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        return Error { "expected value at line 1 column 1" };
    Document document;
    Builder builder(*document.m_root);
    if (!Value::sax_parse(text.begin(), text.end(), &builder)) {
        if (builder.duplicate())
            return Error { "duplicate field `" + quoted_start(*builder.duplicate()) + "`" };
        if (builder.too_deep())
            return depth_error(text);
        return Error { library_message(builder.error().value_or("parse error")) };
    }
    // The library takes a NUL byte outside a string for the end of the text and leaves
    // whatever follows unread: {"threads":4}\0garbage would pass.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return nul_error(text, nul);
    return document;
}

std::string to_text(const Value& value) { return value.dump(); }

bool is_null(const Value& value) { return value.is_null(); }

const Value* member(const Value& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Result<void> for_each_item(const Value& value, std::string_view expected,
    const std::function<std::optional<Error>(const Value&)>& read)
{
    if (!value.is_array())
        return invalid_type(value, expected);
    for (const Value& item : value) {
        if (auto error = read(item))
            return std::move(*error);
    }
    return {};
}

Result<double> read_f64(const Value& value)
{
    if (!value.is_number())
        return invalid_type(value, "f64");
    return value.get<double>();
}

Result<std::uint64_t> read_u64(const Value& value)
{
    if (!value.is_number_unsigned())
        return invalid_type(value, "u64");
    return value.get<std::uint64_t>();
}

Result<bool> read_bool(const Value& value)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> read_string(const Value& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<void> read_record(const Value& value, std::string_view name, std::span<const Field> fields)
{
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, item] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key)
                    continue;
                if (auto error = fields[i].set(item))
                    return std::move(*error);
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required_in_object)
                return Error { "missing field `" + std::string(fields[i].name) + "`" };
        }
        return {};
    }
    if (value.is_array()) {
        std::size_t count = value.size();
        if (count > fields.size())
            return Error { "invalid length " + std::to_string(count)
                + ", expected fewer elements in array" };
        for (std::size_t i = count; i < fields.size(); ++i) {
            if (fields[i].required_in_array)
                return Error { "invalid length " + std::to_string(count) + ", expected "
                    + std::string(name) + " with " + std::to_string(fields.size()) + " elements" };
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (auto error = fields[i].set(value[i]))
                return std::move(*error);
        }
        return {};
    }
    return invalid_type(value, name);
}

} // namespace meldo::json
