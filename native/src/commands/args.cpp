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
    if (!m_parsed) {
        // No text at all is no arguments, like any value that is not an object.
        m_parsed = m_call.args_json.empty() ? Result<json::Value>(json::Value())
                                            : json::parse(m_call.args_json);
    }
    if (!*m_parsed) {
        fail(key, m_parsed->error().message);
        return nullptr;
    }
    const json::Value& arguments = m_parsed->value();
    if (arguments.is_object()) {
        auto found = arguments.find(key);
        if (found != arguments.end())
            return &*found;
    }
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
    if (!value)
        return false;
    if (auto error = json::expect_array(*value, "a sequence"))
        return fail(key, error->message);
    std::vector<std::string> texts;
    for (const auto& item : *value) {
        auto text = json::read_string(item);
        if (!text)
            return fail(key, text.error().message);
        texts.push_back(std::move(text).value());
    }
    out = std::move(texts);
    return true;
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
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    std::string text;
    if (!take(key, json::read_string(*value), text))
        return false;
    out = std::move(text);
    return true;
}

} // namespace meldo::commands
