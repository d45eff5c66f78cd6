#pragma once
// What the shell hands to the commands with each call of the page, and how the commands answer
// and send events back: plain types, free of any window toolkit.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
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

// What became of an answer. Heard: the page that asked took it. Unheard: no page took it, since
// the page that asked had gone first (its web process ended, or another page loaded in its
// place).
enum class Delivery { Heard, Unheard };
using Delivered = std::function<void(Delivery)>;

// The shell's one-use means of answering a call. May be called from any thread; the shell
// takes the answer to its own thread, hands it to the page, and then calls `delivered` once, on
// any thread, with what became of it.
struct Responder {
    std::string webview; // label of the web view that asked ("main")
    std::function<void(std::string, Delivered)> resolve; // a JSON text
    std::function<void(std::string, Delivered)>
        reject; // a JSON value: a string holding the message
};

// Sends one event with a JSON payload to every web view. Any thread; a failed emit is dropped.
using EventSink = std::function<void(std::string_view event, std::string json_payload)>;

} // namespace meldo::commands
