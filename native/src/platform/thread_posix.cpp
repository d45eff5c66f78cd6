#include "platform/thread.h"

#include "platform/system.h"

#include <pthread.h>

#include <string>

namespace meldo::platform {

namespace {

    struct Start {
        std::function<void()> work;
        std::string name;
    };

    void* run_start(void* data)
    {
        auto* start = static_cast<Start*>(data);
        pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
        start->work();
        return nullptr;
    }

} // namespace

Result<void> run_on_thread_and_wait(
    std::size_t stack_bytes, std::string_view name, std::function<void()> work)
{
    Start start { std::move(work), std::string(name) };
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes))
        return Error { os_cause(error) };
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    if (!error)
        error = pthread_create(&thread, &attributes, run_start, &start);
    pthread_attr_destroy(&attributes);
    if (error)
        return Error { os_cause(error) };
    pthread_join(thread, nullptr);
    return {};
}

} // namespace meldo::platform
