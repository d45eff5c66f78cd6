#pragma once
// Drives the command dispatcher as the window's shell would: a responder that records its
// answers (and how many came) and an event sink that records every event. The page that sends a
// call hears its answer, unless the test has loaded another page meanwhile (reload_page).

#include "commands/dispatcher.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meldo::test {

// One answer: `ok` and the resolved JSON text, or the rejection's message (the JSON string's
// content).
struct Answer {
    bool ok = false;
    std::string text;
};

// An answer that may still come, from any thread.
class PendingAnswer {
public:
    // The answer, waiting at most `limit`; fails the test when none came.
    Answer wait(std::chrono::milliseconds limit = kHangLimit) const;
    bool arrived() const;
    int count() const; // answers given so far: must end as 1

private:
    friend class CommandClient;
    struct State {
        mutable std::mutex lock;
        std::condition_variable arrived;
        std::optional<Answer> answer;
        int count = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct Event {
    std::string name;
    std::string payload;
};

class CommandClient {
public:
    CommandClient();
    ~CommandClient();

    // Hands the call over; the answer may come later.
    std::pair<commands::Handled, PendingAnswer> send(std::string command,
        std::string args_json = "{}",
        std::optional<std::vector<std::uint8_t>> bytes = std::nullopt);
    // Sends from a page that is gone before the answer comes: the answer is recorded here, but
    // no page hears it.
    PendingAnswer send_unheard(std::string command, std::string args_json = "{}");
    // Sends, checks the call was handled, and waits for the answer.
    Answer call(std::string command, std::string args_json = "{}");

    std::vector<Event> events() const;
    // Ends the dispatcher: waits for every task.
    void stop();
    // The page goes, as when its web process ends, and another takes its place: the answers
    // of the calls sent so far find no page (each is still recorded here); later calls are the
    // new page's.
    void reload_page();

private:
    std::pair<commands::Handled, PendingAnswer> send_from(std::shared_ptr<std::atomic<bool>> gone,
        std::string command, std::string args_json, std::optional<std::vector<std::uint8_t>> bytes);

    mutable std::mutex m_lock;
    std::shared_ptr<std::atomic<bool>> m_page_gone = std::make_shared<std::atomic<bool>>(false);
    std::vector<Event> m_events;
    std::unique_ptr<commands::Dispatcher> m_dispatcher;
};

} // namespace meldo::test
