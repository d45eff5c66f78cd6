#include "commands/running_work.h"

#include "commands/handlers.h"
#include "core/json.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace meldo::commands {

namespace {

    // The file the output names, links followed as far as they lead, so that two spellings of
    // one file are one key.
    std::string output_key(const std::string& output)
    {
        std::error_code ec;
        std::filesystem::path key = std::filesystem::weakly_canonical(output, ec);
        if (ec)
            key = std::filesystem::absolute(output, ec).lexically_normal();
        return key.string();
    }

} // namespace

RunningWork::Ticket::Ticket(RunningWork* owner, std::list<Item>::iterator item)
    : m_owner(owner)
    , m_item(item)
{
}

RunningWork::Ticket::Ticket(Ticket&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_item(other.m_item)
{
}

RunningWork::Ticket::~Ticket()
{
    if (m_owner)
        m_owner->end(m_item);
}

Result<RunningWork::Ticket> RunningWork::begin(std::string_view command, const std::string& output,
    std::optional<std::string> path, std::string_view busy)
{
    std::string key = output_key(output);
    std::lock_guard guard(m_lock);
    for (const Item& item : m_items) {
        if (item.command == command && item.key == key)
            return Error { std::string(busy) };
    }
    m_items.push_back({ std::string(command), std::move(key), std::move(path) });
    return Ticket(this, std::prev(m_items.end()));
}

void RunningWork::end(std::list<Item>::iterator item)
{
    std::lock_guard guard(m_lock);
    m_items.erase(item);
}

std::string RunningWork::list_json()
{
    json::Writer out;
    out.begin_array();
    std::lock_guard guard(m_lock);
    for (const Item& item : m_items) {
        out.begin_object();
        out.key("command").string(item.command);
        out.key("path").optional(item.path);
        out.end_object();
    }
    out.end_array();
    return out.take();
}

Reply cmd_running_work(Args&, const Context& context) { return context.running->list_json(); }

} // namespace meldo::commands
