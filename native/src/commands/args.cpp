#include "commands/args.h"

namespace meldo::commands {

Args::Args(std::string_view command, const Call& call)
    : m_command(command)
    , m_call(call)
{
}

bool Args::fail(std::string_view key, std::string reason)
{
    m_failed = true;
    m_failure.message = "invalid args `" + std::string(key) + "` for command `"
        + std::string(m_command) + "`: " + reason;
    return false;
}

const json::Value* Args::find(std::string_view key, Presence presence)
{
    if (m_failed)
        return nullptr;
    if (m_call.bytes) {
        fail(key,
            "command " + std::string(m_command) + " expected a value for key " + std::string(key)
                + " but the IPC call used a bytes payload");
        return nullptr;
    }
    if (!m_call.args) {
        fail(key, m_call.args.error().message);
        return nullptr;
    }
    if (const json::Value* found = json::member(m_call.args->root(), key))
        return found;
    if (presence == Presence::Required)
        fail(
            key, "command " + std::string(m_command) + " missing required key " + std::string(key));
    return nullptr;
}

template <class T> bool Args::take(std::string_view key, Result<T> value, T& out)
{
    if (!value)
        return fail(key, value.error().message);
    out = std::move(value).value();
    return true;
}

bool Args::read(std::string_view key, std::string& out)
{
    const json::Value* value = find(key, Presence::Required);
    return value && take(key, json::read_string(*value), out);
}

bool Args::read(std::string_view key, bool& out)
{
    const json::Value* value = find(key, Presence::Required);
    return value && take(key, json::read_bool(*value), out);
}

bool Args::read(std::string_view key, float& out)
{
    const json::Value* value = find(key, Presence::Required);
    double number = 0;
    if (!value || !take(key, json::read_f64(*value), number))
        return false;
    out = static_cast<float>(number);
    return true;
}

bool Args::read(std::string_view key, std::vector<std::string>& out)
{
    const json::Value* value = find(key, Presence::Required);
    return value
        && take(key, json::read_list<std::string>(*value, "a sequence", json::read_string), out);
}

bool Args::read(std::string_view key, std::vector<Segment>& out)
{
    const json::Value* value = find(key, Presence::Required);
    return value && take(key, segments_from_json(*value), out);
}

bool Args::read(std::string_view key, Settings& out)
{
    const json::Value* value = find(key, Presence::Required);
    return value && take(key, settings_from_json(*value), out);
}

bool Args::read(std::string_view key, std::optional<std::string>& out)
{
    const json::Value* value = find(key, Presence::Optional);
    if (m_failed)
        return false;
    if (!value || json::is_null(*value)) {
        out.reset();
        return true;
    }
    std::string text;
    if (!take(key, json::read_string(*value), text))
        return false;
    out = std::move(text);
    return true;
}

bool Args::read(std::string_view key, std::vector<PageTextChange>& out)
{
    const json::Value* value = find(key, Presence::Required);
    if (!value)
        return false;
    // A member that is missing or null gives none; any other that is no string fails.
    auto text_of = [](const json::Value& item, std::string_view name,
                       std::optional<std::string>& text) -> std::optional<Error> {
        const json::Value* member = json::member(item, name);
        if (!member || json::is_null(*member)) {
            text.reset();
            return std::nullopt;
        }
        auto read = json::read_string(*member);
        if (!read)
            return std::move(read).take_error();
        text = std::move(read).value();
        return std::nullopt;
    };
    std::vector<PageTextChange> changes;
    auto read_change = [&](const json::Value& item) -> std::optional<Error> {
        PageTextChange change;
        std::optional<std::string> name;
        if (auto error = text_of(item, "key", name))
            return error;
        if (!name)
            return Error { "missing field `key`" };
        change.key = std::move(*name);
        if (auto error = text_of(item, "part", change.part))
            return error;
        if (auto error = text_of(item, "text", change.text))
            return error;
        changes.push_back(std::move(change));
        return std::nullopt;
    };
    if (auto read = json::for_each_item(*value, "a sequence", read_change); !read)
        return fail(key, read.error().message);
    out = std::move(changes);
    return true;
}

} // namespace meldo::commands
