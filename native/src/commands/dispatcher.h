#pragma once
// The command dispatcher: the page's named commands, as the window's shell hands them over.
//
// The shell turns each call of the page into one Call and one Responder and gives both to
// invoke_handler. Inline commands run on the calling thread (the window's main thread) and
// answer before invoke_handler returns; task commands run on a pool of worker threads and
// answer later, from a worker. Every handled call is answered exactly once.
//
// Nothing here knows a window exists: the shell adapts its bridge to these plain types, and
// tests drive the dispatcher with a fake responder and event sink.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::commands {

// One call of the page.
struct Call {
    std::string command; // the command's name, exactly as the page wrote it
    // The arguments as the shell parsed them, once: normally an object of the argument keys;
    // the JSON reader's error when the page's text could not be read.
    Result<json::Document> args = json::Document();
    // Set when the shell carries a raw byte payload instead of JSON arguments.
    std::optional<std::vector<std::uint8_t>> bytes;
};

// The shell's one-use means of answering a call. May be called from any thread; the shell
// takes the answer to its own thread.
struct Responder {
    std::string webview; // label of the web view that asked ("main")
    std::function<void(std::string)> resolve; // a JSON text
    std::function<void(std::string)> reject; // a JSON value: a string holding the message
};

// Sends one event with a JSON payload to every web view. Any thread; a failed emit is dropped.
using EventSink = std::function<void(std::string_view event, std::string json_payload)>;

enum class Handled { Yes, No };

class Dispatcher {
public:
    explicit Dispatcher(EventSink events);
    // Waits for every task to answer. Transcriptions, media edits and system voices end at once
    // when the job table is closed first (close_job_table); an update check runs to its end
    // (8 s at most), and so does a built-in voice.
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
