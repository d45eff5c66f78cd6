#pragma once
// The long work that runs now for the window's pages: the media edits, a dictation's
// recognition and a speech being saved into a file. A page loaded again after its web process
// ended asks for it ("running_work") and shows that work as running; and work that writes an
// output is not started a second time on that output while it runs, whichever page asks.
// Any thread.

#include "core/result.h"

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

    // Enters the work of `command` that writes `output` (or the output whose name follows from
    // that file), for the page under `path` (none: the page knows it by its command alone).
    // Fails with `busy` while work of that command has the same output: two paths that lead to
    // one file are one output.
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

} // namespace meldo::commands
