#pragma once
// Answers of long work that no page heard. When the web process under the page ends, the work
// the page started goes on in the program, and its answer finds no page: the page that asked is
// gone, and a page loaded again has other calls. Such an answer, when its reply asks for it
// (Unheard::Hold or Unheard::Keep), waits here until a page takes it: the page asks at its start
// and again on each "answer-held" event, which goes out whenever an answer comes here.
//
// The hold is bounded by what it costs: beyond kMostHeldBytes the oldest answers that only
// report (Unheard::Hold) go, and the page hears how many of each command went unreported. An
// answer that carries the person's work (Unheard::Keep) is never let go of here.
//
// take() hands every held answer over in one reply; once that reply is heard each taken answer
// is told Heard, and should it be unheard in turn (the page that took them went too), they are
// held again. Any thread.

#include "commands/handlers.h"

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::commands {

class HeldAnswers : public std::enable_shared_from_this<HeldAnswers> {
public:
    // The most that the answers held at once may cost, in bytes of their text; what an answer
    // costs is its JSON text or message and its command's name, and kHeldAnswerBytes besides.
    static constexpr std::size_t kMostHeldBytes = 1 << 20;
    static constexpr std::size_t kHeldAnswerBytes = 256;

    explicit HeldAnswers(EventSink events);

    void hold(std::string_view command, Reply reply);
    // Every held answer, oldest first, then how many of each command went unreported, as the
    // JSON list the page reads:
    //   [{"command":"burn_subtitles","ok":true,"answer":{"path":"…",…}},
    //    {"command":"save_result","ok":true,"answer":["…"],"job":"j17"},
    //    {"command":"tts_speak","ok":false,"answer":"Не удалось записать файл: …"},
    //    {"command":"cut_by_text","lost":2},{"command":"save_result","lost":1,"jobs":["j3"]}]
    // "answer" is the command's JSON answer, or its message when it failed; "job" the page's job
    // it settles, and "jobs" those of the lost ones, where the answers named them. None held: [].
    Reply take();

private:
    struct Entry {
        std::string command;
        Reply reply;
    };
    struct LostAnswers {
        std::size_t count = 0;
        std::vector<std::string> jobs;
    };
    using Lost = std::map<std::string, LostAnswers, std::less<>>; // by command

    void hold_all(std::list<Entry> entries, Lost lost);
    static std::size_t cost(const Entry& entry);

    EventSink m_events;
    std::mutex m_lock;
    std::list<Entry> m_entries; // oldest first
    std::size_t m_bytes = 0; // what m_entries cost
    Lost m_lost;
};

} // namespace meldo::commands
