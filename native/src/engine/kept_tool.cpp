#include "engine/kept_tool.h"

#include "engine/job_table.h"
#include "platform/system.h"

#include <chrono>
#include <future>
#include <mutex>
#include <system_error>

namespace meldo {

namespace {

    struct Started {
        std::shared_ptr<ToolHandle> tool;
        platform::Pipe input;
        platform::Pipe output;
    };

    // Waits without the tool's lock, so that a kill can come meanwhile; reaps under it.
    void wait_until_reaped(ToolHandle& tool)
    {
        for (;;) {
            Result<std::optional<int>> state = [&] {
                std::lock_guard guard(tool.lock);
                return tool.process.try_wait();
            }();
            if (state && *state)
                return;
            if (!state) {
                // It cannot be asked: it is ended, and reaped in the background (let_go).
                std::lock_guard guard(tool.lock);
                tool.process.kill();
                return;
            }
            tool.process.wait_for_end(std::chrono::hours(1));
        }
    }

    // The keeper thread's whole life: start the helper, hand its pipes over, drain its standard
    // error until it ends, reap it.
    void keep(const std::filesystem::path& exe, const std::vector<std::string>& args,
        std::promise<Result<Started>>& promise)
    {
        auto spawned = platform::Process::spawn({ exe, args, {}, platform::ToolInput::Socket });
        if (!spawned) {
            promise.set_value(std::move(spawned).take_error());
            return;
        }
        auto tool = std::make_shared<ToolHandle>(std::move(spawned).value());
        Started started { tool, tool->process.take_stdin(), tool->process.take_stdout() };
        platform::Pipe errors = tool->process.take_stderr();
        // A closed table kills it at once; its owner then reads the end of its output.
        job_table().add_loose(tool);
        promise.set_value(std::move(started));
        errors.read_each([](std::string_view) {});
        wait_until_reaped(*tool);
        job_table().remove_loose(tool);
    }

} // namespace

Result<std::unique_ptr<KeptTool>> KeptTool::start(
    const std::filesystem::path& exe, const std::vector<std::string>& args)
{
    std::promise<Result<Started>> promise;
    std::future<Result<Started>> answer = promise.get_future();
    std::unique_ptr<KeptTool> kept(new KeptTool());
    try {
        kept->m_keeper = std::thread(
            [exe, args, promise = std::move(promise)]() mutable { keep(exe, args, promise); });
    } catch (const std::system_error& error) {
        return Error { platform::os_cause(error.code().value()) };
    }
    Result<Started> started = answer.get();
    if (!started) {
        kept->m_keeper.join();
        return std::move(started).take_error();
    }
    kept->m_tool = std::move(started->tool);
    kept->m_input = std::move(started->input);
    kept->m_output = std::move(started->output);
    return kept;
}

bool KeptTool::has_ended()
{
    std::lock_guard guard(m_tool->lock);
    auto state = m_tool->process.try_wait();
    return !state || state->has_value();
}

int KeptTool::end_signal(std::chrono::milliseconds limit)
{
    // Asked under the lock, as the keeper reaps it under the lock; it has ended or soon will.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard guard(m_tool->lock);
            auto state = m_tool->process.try_wait();
            if (!state)
                return 0;
            if (*state)
                return m_tool->process.end_signal();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

KeptTool::~KeptTool()
{
    if (m_tool) {
        std::lock_guard guard(m_tool->lock);
        m_tool->process.kill();
    }
    m_input.close();
    m_output.close();
    if (m_keeper.joinable())
        m_keeper.join();
}

} // namespace meldo
