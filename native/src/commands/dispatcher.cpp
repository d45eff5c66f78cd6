#include "commands/dispatcher.h"

namespace meldo::commands {

struct Dispatcher::Impl {
    EventSink events;
};

Dispatcher::Dispatcher(EventSink events) : m_impl(std::make_unique<Impl>(Impl{std::move(events)}))
{
}

Dispatcher::~Dispatcher() = default;

Handled Dispatcher::invoke_handler(Call, Responder)
{
    return Handled::No;
}

} // namespace meldo::commands
