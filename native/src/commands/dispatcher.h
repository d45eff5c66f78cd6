#pragma once
// The command dispatcher: the page's named commands, as the window's shell hands them over.
//
// The shell turns each call of the page into one Call and one Responder and gives both to
// invoke_handler. Inline commands run on the calling thread (the window's main thread) and
// answer before invoke_handler returns; task commands run on a pool of worker threads and
// answer later, from a worker. Every handled call is answered exactly once. The answer of long
// work that no page heard (the shell tells, through the responder) is held until a page asks
// for it with "held_answers" (see held_answers.h).
//
// Nothing here knows a window exists: the shell adapts its bridge to these plain types, and
// tests drive the dispatcher with a fake responder and event sink.

#include "commands/call.h"

#include <memory>

namespace meldo::commands {

enum class Handled { Yes, No };

class Dispatcher {
public:
    explicit Dispatcher(EventSink events);
    // Ends a recording that still runs, removing its folder, and waits for every task to
    // answer. Transcriptions, media edits and voices, system and built-in, end at once when the
    // job table is closed first (close_job_table); an update check runs to its end (8 s at most).
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // No: the name is none of the program's commands; the responder is left unused, for the
    // shell to answer ("Command <name> not found").
    Handled invoke_handler(Call call, Responder responder);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace meldo::commands
