#pragma once
// Answers of long work that no page heard. When the web process under the page ends, the work
// the page started goes on in the program, and its answer finds no page: the page that asked is
// gone, and a page loaded again has other calls. Such an answer, when its reply asks for it
// (Unheard::Hold), waits here until a page takes it: the page asks at its start and again on
// each "answer-held" event, which goes out whenever an answer comes here.
//
// take() hands every held answer over in one reply; once that reply is heard each taken answer
// is told Heard, and should it be unheard in turn (the page that took them went too), they are
// held again. Any thread.

#include "commands/handlers.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

namespace meldo::commands {

class HeldAnswers : public std::enable_shared_from_this<HeldAnswers> {
public:
    // The most answers held at once; beyond, the oldest goes.
    static constexpr std::size_t kMostHeld = 16;

    explicit HeldAnswers(EventSink events);

    void hold(std::string_view command, Reply reply);
    // Every held answer, oldest first, as the JSON list the page reads:
    //   [{"command":"burn_subtitles","ok":true,"answer":{"path":"…",…}},
    //    {"command":"tts_speak","ok":false,"answer":"Не удалось записать файл: …"}]
    // "answer" is the command's JSON answer, or its message when it failed. None held: [].
    Reply take();

private:
    struct Entry {
        std::string command;
        Reply reply;
    };

    void hold_all(std::list<Entry> entries);

    EventSink m_events;
    std::mutex m_lock;
    std::list<Entry> m_entries; // oldest first
};

} // namespace meldo::commands
