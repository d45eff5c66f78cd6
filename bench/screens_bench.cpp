#include "bench.h"

#include "platform/process.h"

#include <cstdio>
#include <string>

namespace meldo::bench {

// The transcription and history screens are measured in the real window, driven through
// WebKitWebDriver; the script lies beside the window's own.
MELDO_BENCH("page: long transcript and history in the window")
{
    std::string script = MELDO_WINDOW_BENCH;
    script.replace(script.rfind('/') + 1, std::string::npos, "screens_bench.py");
    auto run = platform::run_to_end("/usr/bin/python3", { script });
    if (!run) {
        std::printf("cannot run %s: %s\n", script.c_str(), run.error().message.c_str());
        return;
    }
    std::fputs(run->out.c_str(), stdout);
    if (run->exit_code != 0)
        std::printf("screens bench failed (%d):\n%s", run->exit_code, run->err.c_str());
}

} // namespace meldo::bench
