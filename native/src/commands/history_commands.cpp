// The archive of finished jobs.

#include "commands/handlers.h"
#include "history/history.h"

namespace meldo::commands {

namespace {

    constexpr std::uint64_t kSearchLimit = 200;

} // namespace

Reply cmd_history_list(Args&, const Context&) { return json_array(list_entries()); }

Reply cmd_history_get(Args& args, const Context&)
{
    std::string id;
    if (!args.read("id", id))
        return args.failure();
    auto entry = load_entry(id);
    return entry ? to_json(*entry) : kNull;
}

Reply cmd_history_search(Args& args, const Context&)
{
    std::string query;
    if (!args.read("query", query))
        return args.failure();
    return json_array(search_entries(query, kSearchLimit));
}

Reply cmd_history_delete(Args& args, const Context&)
{
    std::string id;
    if (!args.read("id", id))
        return args.failure();
    if (auto deleted = delete_entry(id); !deleted)
        return deleted.error();
    return kNull;
}

Reply cmd_history_clear(Args&, const Context&)
{
    json::Writer out;
    out.number(clear_entries());
    return out.take();
}

} // namespace meldo::commands
