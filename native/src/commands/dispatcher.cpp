#include "commands/dispatcher.h"

#include "commands/args.h"
#include "commands/handlers.h"
#include "commands/held_answers.h"
#include "commands/kept_record.h"
#include "commands/running_work.h"
#include "commands/task_pool.h"
#include "core/json.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace meldo::commands {

namespace {

    // Main: the body runs on the thread that delivers the call and answers before the dispatcher
    // returns. Worker: the body runs on the task pool and answers when its work ends.
    enum class RunOn { Main, Worker };

    // None: the command reads no argument, so arguments that could not be read at all fail it
    // with no key to name. The others fail at their first key (Args).
    enum class Arguments { Read, None };

    struct Command {
        std::string_view name;
        RunOn run_on;
        Handler handler;
        Arguments arguments = Arguments::Read;
        // For a worker command: the answer when it needs no worker, given on the calling thread.
        Shortcut shortcut = nullptr;
    };

    // history_get reads one archive file whole, which for a long recording takes seconds: it
    // runs on a worker so that the window stays responsive meanwhile.
    constexpr Command kCommands[] = {
        { "reveal", RunOn::Main, cmd_reveal },
        { "open_url", RunOn::Main, cmd_open_url },
        { "cancel_job", RunOn::Main, cmd_cancel_job },
        { "settings_get", RunOn::Main, cmd_settings_get, Arguments::None },
        { "settings_save", RunOn::Main, cmd_settings_save },
        { "save_result", RunOn::Main, cmd_save_result },
        { "clear_temp", RunOn::Main, cmd_clear_temp, Arguments::None },
        { "runtime_info", RunOn::Main, cmd_runtime_info, Arguments::None },
        { "about_info", RunOn::Main, cmd_about_info, Arguments::None },
        { "history_list", RunOn::Main, cmd_history_list, Arguments::None },
        { "history_get", RunOn::Worker, cmd_history_get },
        { "history_search", RunOn::Main, cmd_history_search },
        { "history_delete", RunOn::Main, cmd_history_delete },
        { "history_clear", RunOn::Main, cmd_history_clear, Arguments::None },
        { "dictation_mic", RunOn::Main, cmd_dictation_mic, Arguments::None },
        { "dictation_start", RunOn::Main, cmd_dictation_start, Arguments::None },
        { "dictation_state", RunOn::Main, cmd_dictation_state, Arguments::None },
        { "dictation_kept", RunOn::Main, cmd_dictation_kept, Arguments::None },
        { "dictation_discard", RunOn::Main, cmd_dictation_discard },
        { "held_answers", RunOn::Main, cmd_held_answers, Arguments::None },
        { "running_work", RunOn::Main, cmd_running_work, Arguments::None },
        { "keep_page_text", RunOn::Main, cmd_keep_page_text },
        { "tts_voices", RunOn::Main, cmd_tts_voices, Arguments::None },
        { "transcribe", RunOn::Worker, cmd_transcribe },
        { "dictation_stop", RunOn::Worker, cmd_dictation_stop },
        { "dictation_recover", RunOn::Worker, cmd_dictation_recover },
        { "tts_speak", RunOn::Worker, cmd_tts_speak },
        { "remove_pauses", RunOn::Worker, cmd_remove_pauses },
        { "cut_by_text", RunOn::Worker, cmd_cut_by_text },
        { "burn_subtitles", RunOn::Worker, cmd_burn_subtitles },
        { "check_update", RunOn::Worker, cmd_check_update, Arguments::None, check_update_shortcut },
    };

    std::optional<Error> unreadable_arguments(const Command& command, const Call& call)
    {
        if (call.args || command.arguments != Arguments::None)
            return std::nullopt;
        return Error { "invalid args for command `" + std::string(command.name)
            + "`: " + call.args.error().message };
    }

    const Command* find_command(std::string_view name)
    {
        for (const Command& command : kCommands) {
            if (command.name == name)
                return &command;
        }
        return nullptr;
    }

    // The responder belongs to the shell; whatever it does, the caller goes on. When the shell
    // tells that no page heard the answer, an answer whose reply asks for it is held for the next
    // page; otherwise the reply hears what became of it.
    void answer(const Responder& responder, Reply reply, std::string_view command,
        const std::weak_ptr<HeldAnswers>& held)
    {
        const bool ok = reply.ok();
        std::string text;
        if (!ok)
            text = json::quote(reply.error().message);
        else if (reply.unheard != Unheard::Drop)
            text = reply.value(); // the held answer keeps its own
        else
            text = std::move(reply).value();
        auto settled = std::make_shared<std::optional<Reply>>(std::move(reply));
        Delivered delivered = [settled, command = std::string(command), held](Delivery delivery) {
            if (!*settled)
                return; // told twice
            Reply reply = std::move(**settled);
            settled->reset();
            if (delivery == Delivery::Unheard && reply.unheard != Unheard::Drop) {
                if (auto store = held.lock()) {
                    store->hold(command, std::move(reply));
                    return;
                }
            }
            if (reply.delivered)
                reply.delivered(delivery);
        };
        try {
            if (const auto& respond = ok ? responder.resolve : responder.reject)
                respond(std::move(text), std::move(delivered));
        } catch (...) {
        }
    }

    // "command <name>" for an inline command, "task <number> (<name>)" for a task.
    std::string describe(const Command& command, std::uint64_t task_number)
    {
        if (task_number == 0)
            return "command " + std::string(command.name);
        return "task " + std::to_string(task_number) + " (" + std::string(command.name) + ")";
    }

    // Exceptions from libraries stop here: the call fails with a text naming what failed, and the
    // program goes on.
    Reply run_guarded(
        const Command& command, const Call& call, const Context& context, std::uint64_t task_number)
    {
        try {
            Args args(command.name, call);
            return command.handler(args, context);
        } catch (const std::exception& e) {
            return Error { describe(command, task_number) + " failed: " + e.what() };
        } catch (...) {
            return Error { describe(command, task_number) + " failed: unknown error" };
        }
    }

} // namespace

struct Dispatcher::Impl {
    Context context;
    std::atomic<std::uint64_t> tasks_started { 0 };
    // Declared last: destroyed first, so every task ends while the context still exists.
    TaskPool pool;
};

Dispatcher::Dispatcher(EventSink events)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->context.held = std::make_shared<HeldAnswers>(events);
    m_impl->context.running = std::make_shared<RunningWork>();
    // The page says so while what it keeps cannot be written (a full disk).
    set_keep_failure_listener([events](std::optional<std::string> failure) {
        if (!events)
            return;
        json::Writer out;
        out.begin_object().key("error").optional(failure).end_object();
        try {
            events("keep-failed", out.take());
        } catch (...) {
        }
    });
    m_impl->context.events = std::move(events);
}

Dispatcher::~Dispatcher()
{
    set_keep_failure_listener({});
    // The window that recorded has closed: nobody can stop the recording any more.
    end_dictation();
}

Handled Dispatcher::invoke_handler(Call call, Responder responder)
{
    const Command* command = find_command(call.command);
    if (!command)
        return Handled::No;

    if (auto error = unreadable_arguments(*command, call)) {
        answer(responder, std::move(*error), command->name, {});
        return Handled::Yes;
    }

    if (command->run_on == RunOn::Main) {
        answer(responder, run_guarded(*command, call, m_impl->context, 0), command->name,
            m_impl->context.held);
        return Handled::Yes;
    }

    if (command->shortcut) {
        std::optional<Reply> at_once;
        try {
            at_once = command->shortcut(m_impl->context);
        } catch (...) {
        }
        if (at_once) {
            answer(responder, std::move(*at_once), command->name, m_impl->context.held);
            return Handled::Yes;
        }
    }

    std::uint64_t number = ++m_impl->tasks_started;
    try {
        // The pool keeps copyable tasks; the call's parsed arguments are not copied.
        auto shared = std::make_shared<const Call>(std::move(call));
        m_impl->pool.submit([this, command, number, shared, responder] {
            answer(responder, run_guarded(*command, *shared, m_impl->context, number),
                command->name, m_impl->context.held);
        });
    } catch (const std::exception& e) {
        answer(responder, Error { "failed to spawn thread: " + std::string(e.what()) },
            command->name, {});
    }
    return Handled::Yes;
}

} // namespace meldo::commands
