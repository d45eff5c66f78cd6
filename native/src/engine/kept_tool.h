#pragma once
// A helper program that stays running between uses and talks with the program over its
// standard input and output (the speech worker); its input is a Unix socket, over which the
// program can hand it open files too (platform::Pipe::write_all). It is started by a keeper thread
// of its own that lives exactly as long as the helper: the helper so outlives the thread that asked
// for it, but never the program (a started tool ends with the thread that started it). It is listed
// in the job table as a tool of no job, so that the window's close ends it like any tool. Its
// standard error is read and dropped.
//
// Threads: a KeptTool belongs to one owner, who reads and writes its pipes from one thread at
// a time. The job table may kill the helper meanwhile from any thread: the owner then reads the
// end of its output.

#include "core/result.h"
#include "platform/process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace meldo {

struct ToolHandle;

class KeptTool {
public:
    // Starts the helper with its input on a socket. Fails with the system's text when it cannot
    // be started (or no thread can be made to keep it).
    static Result<std::unique_ptr<KeptTool>> start(
        const std::filesystem::path& exe, const std::vector<std::string>& args);

    ~KeptTool(); // kills the helper and waits until its keeper has reaped it
    KeptTool(const KeptTool&) = delete;
    KeptTool& operator=(const KeptTool&) = delete;

    platform::Pipe& input() { return m_input; } // the helper's standard input, to write
    platform::Pipe& output() { return m_output; } // its standard output, to read

    // Whether the helper is known to have ended (one killed a moment ago may not count yet).
    bool has_ended();

    // The signal that ended the helper, for when its output has ended: waits up to `limit` for
    // its end. 0 when it exited by itself, or still runs then.
    int end_signal(std::chrono::milliseconds limit);

private:
    KeptTool() = default;

    std::shared_ptr<ToolHandle> m_tool;
    platform::Pipe m_input;
    platform::Pipe m_output;
    std::thread m_keeper;
};

} // namespace meldo
