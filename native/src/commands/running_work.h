#pragma once
// The long work that runs now for the window's pages: the media edits, a dictation's
// recognition and a speech being saved into a file. A page loaded again after its web process
// ended asks for it ("running_work") and shows that work as running; work that writes an output
// is not started a second time on that output while it runs, whichever page asks; and the work
// that writes a file is kept in the record of unsaved work (kept_record.h), so that a next
// start after an abnormal end says that it did not finish. Any thread.

#include "core/result.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace meldo::commands {

class RunningWork {
    struct Item {
        std::string command;
        std::string key; // what the work writes, as its command knows it
        std::optional<std::string> path; // the file the page knows the work by
        std::uint64_t kept = 0; // its number in the record of unsaved work; 0: not kept
    };

public:
    // The work's place in the list, for as long as it runs; moved, never copied.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        friend class RunningWork;
        Ticket(RunningWork* owner, std::list<Item>::iterator item);
        RunningWork* m_owner;
        std::list<Item>::iterator m_item;
    };

    // Enters the work of `command` that writes `output`, for the page under `path` (none: the
    // page knows it by its command alone). Fails with `busy` while other work has the same
    // output: two paths that lead to one file are one output.
    Result<Ticket> begin(std::string_view command, const std::string& output,
        std::optional<std::string> path, std::string_view busy);

    // What runs, oldest first:
    //   [{"command":"cut_by_text","path":"/записи/встреча.mp4"},{"command":"dictation_stop","path":null}]
    std::string list_json();

private:
    void end(std::list<Item>::iterator item);

    std::mutex m_lock;
    std::list<Item> m_items;
};

// What a note says of work of `command` on `path` that a crash cut short, as "вшивание субтитров
// в «ролик.mp4»"; none for work that leaves nothing to start again (a dictation's recognition:
// its recording is kept).
std::optional<std::string> unfinished_work_phrase(std::string_view command, std::string_view path);

} // namespace meldo::commands
