#include "command_client.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace meldo::test {

Answer PendingAnswer::wait(std::chrono::milliseconds limit) const
{
    std::unique_lock guard(m_state->lock);
    if (!m_state->arrived.wait_for(guard, limit, [&] { return m_state->answer.has_value(); })) {
        ADD_FAILURE() << "no answer came";
        return {};
    }
    return *m_state->answer;
}

bool PendingAnswer::arrived() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->answer.has_value();
}

int PendingAnswer::count() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->count;
}

CommandClient::CommandClient()
    : m_dispatcher(
        std::make_unique<commands::Dispatcher>([this](std::string_view name, std::string payload) {
            std::lock_guard guard(m_lock);
            m_events.push_back({ std::string(name), std::move(payload) });
        }))
{
}

CommandClient::~CommandClient() { stop(); }

void CommandClient::stop() { m_dispatcher.reset(); }

void CommandClient::reload_page()
{
    std::lock_guard guard(m_lock);
    *m_page_gone = true;
    m_page_gone = std::make_shared<std::atomic<bool>>(false);
}

std::pair<commands::Handled, PendingAnswer> CommandClient::send(
    std::string command, std::string args_json, std::optional<std::vector<std::uint8_t>> bytes)
{
    std::shared_ptr<std::atomic<bool>> page_gone;
    {
        std::lock_guard guard(m_lock);
        page_gone = m_page_gone;
    }
    return send_from(
        std::move(page_gone), std::move(command), std::move(args_json), std::move(bytes));
}

PendingAnswer CommandClient::send_unheard(std::string command, std::string args_json)
{
    auto [handled, pending] = send_from(std::make_shared<std::atomic<bool>>(true),
        std::move(command), std::move(args_json), std::nullopt);
    EXPECT_EQ(handled, commands::Handled::Yes);
    return pending;
}

std::pair<commands::Handled, PendingAnswer> CommandClient::send_from(
    std::shared_ptr<std::atomic<bool>> gone, std::string command, std::string args_json,
    std::optional<std::vector<std::uint8_t>> bytes)
{
    PendingAnswer pending;
    // The page takes the answer (or is gone) before the test sees it.
    auto record = [state = pending.m_state, gone](
                      bool ok, std::string text, commands::Delivered delivered) {
        if (delivered)
            delivered(*gone ? commands::Delivery::Unheard : commands::Delivery::Heard);
        std::lock_guard guard(state->lock);
        ++state->count;
        if (!ok) {
            // A rejection carries the message as a JSON string.
            auto value = json::parse(text);
            auto message = value ? json::read_string(value->root()) : Result<std::string>(Error {});
            EXPECT_TRUE(message) << "a rejection that is no JSON string: " << text;
            if (message)
                text = std::move(message).value();
        }
        state->answer = Answer { ok, std::move(text) };
        state->arrived.notify_all();
    };
    commands::Responder responder { "main",
        [record](std::string text, commands::Delivered delivered) {
            record(true, std::move(text), std::move(delivered));
        },
        [record](std::string text, commands::Delivered delivered) {
            record(false, std::move(text), std::move(delivered));
        } };
    // Parsed once, as the window's bridge does; no text at all is no arguments.
    commands::Call call { std::move(command),
        args_json.empty() ? json::Document() : json::parse(args_json), std::move(bytes) };
    auto handled = m_dispatcher->invoke_handler(std::move(call), std::move(responder));
    return { handled, pending };
}

Answer CommandClient::call(std::string command, std::string args_json)
{
    auto [handled, pending] = send(command, std::move(args_json));
    EXPECT_EQ(handled, commands::Handled::Yes) << command;
    if (handled != commands::Handled::Yes)
        return {};
    return pending.wait();
}

std::vector<Event> CommandClient::events() const
{
    std::lock_guard guard(m_lock);
    return m_events;
}

} // namespace meldo::test
