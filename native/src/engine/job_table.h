#pragma once
// The process-wide table of running transcription jobs: for each job id, whether the job was
// asked to stop and which tool it runs at the moment. Through it another thread cancels one
// job or stops every job when the window closes. Tools that belong to no job (the media edits,
// the system voices) are listed here too, so that the window's close ends them as well.
//
// Threads: every function may be called from any thread. The table has one lock; each running
// tool has a lock of its own (ToolHandle::lock). The table lock is never held while a tool lock
// is taken: a cancel copies the handle under the table lock, lets the table go, and only then
// locks and kills the tool.

#include "platform/process.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace meldo {

// A started tool, shared by the job's thread for the whole run, by the job's entry while the
// tool is registered, and by a cancel for the moment of its kill. Letting go of the last holder
// never ends the tool (it is only reaped, now or when it ends); ending it is always explicit.
struct ToolHandle {
    explicit ToolHandle(platform::Process started)
        : process(std::move(started))
    {
    }
    ~ToolHandle() { process.let_go(); }
    ToolHandle(const ToolHandle&) = delete;
    ToolHandle& operator=(const ToolHandle&) = delete;

    std::mutex lock; // held around every question to the process and every kill
    platform::Process process;
};
using SharedTool = std::shared_ptr<ToolHandle>;

struct JobEntry {
    SharedTool child; // the tool the job runs now; empty between tools
    bool cancelled = false; // set once, never cleared
};

class JobTable {
public:
    // Enters the job with no tool and the flag clear. An entry of the same id is replaced: its
    // flag is lost and its tool handle let go of (that tool keeps running).
    void enter(std::string_view id);
    // Marks the job cancelled and kills its running tool; an unknown id is ignored.
    void request_cancel(std::string_view id);
    // Marks every job cancelled and kills every running tool, of a job or of none.
    void kill_all();
    // kill_all(), and from now on every job is cancelled as it is entered and every tool of no
    // job is killed as it is added. Never undone: for the program's end.
    void close();
    bool is_closed() const;
    // False when there is no entry.
    bool is_cancelled(std::string_view id) const;
    // True while a tool is registered for the job.
    bool has_child(std::string_view id) const;
    // Stores the job's running tool (or none), letting go of the one before; no entry: nothing.
    void set_child(std::string_view id, SharedTool child);
    void remove(std::string_view id);

    // A tool of no job, listed until removed. False when the table is closed: the tool has
    // then been killed.
    bool add_loose(const SharedTool& tool);
    void remove_loose(const SharedTool& tool);

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::string, JobEntry> m_entries;
    std::vector<SharedTool> m_loose;
    bool m_closed = false;
};

// The one table of the process, made on first use.
JobTable& job_table();

// The operations on the process-wide table.
void enter_job(std::string_view id);
void request_cancel(std::string_view id);
void kill_all_jobs();
// At the window's close: every job and tool ends now, and any that would start later ends at
// once (see JobTable::close).
void close_job_table();
// True once close_job_table() has run: long work that no tool does gives up.
bool is_job_table_closed();
bool is_cancelled(std::string_view id);
void set_job_child(std::string_view id, SharedTool child);
bool job_has_child(std::string_view id);
void remove_job(std::string_view id);

} // namespace meldo
