#include "commands/held_answers.h"

#include "core/json.h"

#include <memory>

namespace meldo::commands {

HeldAnswers::HeldAnswers(EventSink events)
    : m_events(std::move(events))
{
}

void HeldAnswers::hold(std::string_view command, Reply reply)
{
    std::list<Entry> one;
    one.push_back({ std::string(command), std::move(reply) });
    hold_all(std::move(one));
}

void HeldAnswers::hold_all(std::list<Entry> entries)
{
    std::list<Entry> dropped; // let go of outside the lock: a reply may hold a recording
    {
        std::lock_guard guard(m_lock);
        m_entries.splice(m_entries.end(), entries);
        while (m_entries.size() > kMostHeld)
            dropped.splice(dropped.end(), m_entries, m_entries.begin());
    }
    if (!m_events)
        return;
    try {
        m_events("answer-held", "null");
    } catch (...) {
    }
}

Reply HeldAnswers::take()
{
    auto taken = std::make_shared<std::list<Entry>>();
    {
        std::lock_guard guard(m_lock);
        taken->swap(m_entries);
    }
    json::Writer out;
    out.begin_array();
    for (const Entry& entry : *taken) {
        out.begin_object();
        out.key("command").string(entry.command);
        out.key("ok").boolean(entry.reply.ok());
        out.key("answer");
        if (entry.reply)
            out.raw(entry.reply.value());
        else
            out.string(entry.reply.error().message);
        out.end_object();
    }
    out.end_array();

    Reply reply = out.take();
    if (taken->empty())
        return reply;
    std::weak_ptr<HeldAnswers> weak = weak_from_this();
    reply.delivered = [weak, taken](Delivery delivery) {
        if (delivery == Delivery::Unheard) {
            if (auto held = weak.lock())
                held->hold_all(std::move(*taken));
            return;
        }
        for (Entry& entry : *taken) {
            if (entry.reply.delivered)
                entry.reply.delivered(Delivery::Heard);
        }
        taken->clear();
    };
    return reply;
}

Reply cmd_held_answers(Args&, const Context& context) { return context.held->take(); }

} // namespace meldo::commands
