#include "commands/running_work.h"

#include "commands/handlers.h"
#include "commands/kept_record.h"
#include "core/json.h"
#include "platform/paths.h"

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

    struct WorkPhrase {
        std::string_view command;
        std::string_view before; // the name of the file goes after it
    };

    constexpr WorkPhrase kWorkPhrases[] = {
        { "cut_by_text", "сборка записи без убранных фраз из " },
        { "remove_pauses", "удаление пауз из " },
        { "burn_subtitles", "вшивание субтитров в " },
        { "tts_speak", "сохранение озвучки в " },
    };

} // namespace

std::optional<std::string> unfinished_work_phrase(std::string_view command, std::string_view path)
{
    for (const WorkPhrase& phrase : kWorkPhrases) {
        if (phrase.command == command)
            return std::string(phrase.before) + "«"
                + platform::display_text(std::filesystem::path(path).filename()) + "»";
    }
    return std::nullopt;
}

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
        if (item.key == key)
            return Error { std::string(busy) };
    }
    std::uint64_t kept = 0;
    if (unfinished_work_phrase(command, path.value_or(output)))
        kept = note_work_running(std::string(command), path.value_or(output));
    m_items.push_back({ std::string(command), std::move(key), std::move(path), kept });
    return Ticket(this, std::prev(m_items.end()));
}

void RunningWork::end(std::list<Item>::iterator item)
{
    std::uint64_t kept = 0;
    {
        std::lock_guard guard(m_lock);
        kept = item->kept;
        m_items.erase(item);
    }
    if (kept)
        note_work_ended(kept);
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
