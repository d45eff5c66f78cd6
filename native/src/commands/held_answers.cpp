#include "commands/held_answers.h"

#include "core/json.h"

#include <memory>

namespace meldo::commands {

HeldAnswers::HeldAnswers(EventSink events)
    : m_events(std::move(events))
{
}

std::size_t HeldAnswers::cost(const Entry& entry)
{
    const Reply& reply = entry.reply;
    return kHeldAnswerBytes + entry.command.size()
        + (reply ? reply.value().size() : reply.error().message.size());
}

void HeldAnswers::hold(std::string_view command, Reply reply)
{
    std::list<Entry> one;
    one.push_back({ std::string(command), std::move(reply) });
    hold_all(std::move(one), {});
}

void HeldAnswers::hold_all(std::list<Entry> entries, Lost lost)
{
    std::list<Entry> dropped; // let go of outside the lock: a reply may keep a recording
    {
        std::lock_guard guard(m_lock);
        for (const Entry& entry : entries)
            m_bytes += cost(entry);
        m_entries.splice(m_entries.end(), entries);
        for (auto& [command, answers] : lost) {
            LostAnswers& known = m_lost[command];
            known.count += answers.count;
            known.jobs.insert(known.jobs.end(), answers.jobs.begin(), answers.jobs.end());
        }
        for (auto it = m_entries.begin(); m_bytes > kMostHeldBytes && it != m_entries.end();) {
            auto next = std::next(it);
            if (it->reply.unheard != Unheard::Keep) {
                m_bytes -= cost(*it);
                LostAnswers& known = m_lost[it->command];
                ++known.count;
                if (it->reply.job)
                    known.jobs.push_back(*it->reply.job);
                dropped.splice(dropped.end(), m_entries, it);
            }
            it = next;
        }
    }
    for (Entry& entry : dropped) {
        if (entry.reply.delivered)
            entry.reply.delivered(Delivery::Unheard);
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
    auto lost = std::make_shared<Lost>();
    {
        std::lock_guard guard(m_lock);
        taken->swap(m_entries);
        lost->swap(m_lost);
        m_bytes = 0;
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
        if (entry.reply.job)
            out.key("job").string(*entry.reply.job);
        out.end_object();
    }
    for (const auto& [command, answers] : *lost) {
        out.begin_object();
        out.key("command").string(command);
        out.key("lost").number(static_cast<std::uint64_t>(answers.count));
        if (!answers.jobs.empty())
            out.key("jobs").strings(answers.jobs);
        out.end_object();
    }
    out.end_array();

    Reply reply = out.take();
    if (taken->empty() && lost->empty())
        return reply;
    std::weak_ptr<HeldAnswers> weak = weak_from_this();
    reply.delivered = [weak, taken, lost](Delivery delivery) {
        if (delivery == Delivery::Unheard) {
            if (auto held = weak.lock())
                held->hold_all(std::move(*taken), std::move(*lost));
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
