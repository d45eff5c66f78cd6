// The figures of the window and the page come from the real window, driven through
// WebKitWebDriver by Python scripts beside this file; each prints its own figures.

#include "bench.h"

#include "platform/process.h"

#include <cstdio>
#include <string>

namespace meldo::bench {

namespace {

    void run_window_script(const char* name)
    {
        std::string script = MELDO_WINDOW_BENCH;
        script.replace(script.rfind('/') + 1, std::string::npos, name);
        auto run = platform::run_to_end("/usr/bin/python3", { script });
        if (!run) {
            std::printf("cannot run %s: %s\n", script.c_str(), run.error().message.c_str());
            return;
        }
        std::fputs(run->out.c_str(), stdout);
        if (run->exit_code != 0)
            std::printf("%s failed (%d):\n%s", name, run->exit_code, run->err.c_str());
    }

} // namespace

MELDO_BENCH("window: start and bridge round trip") { run_window_script("window_bench.py"); }

MELDO_BENCH("page: start-up in the window") { run_window_script("page_bench.py"); }

MELDO_BENCH("page: long transcript and history in the window")
{
    run_window_script("screens_bench.py");
}

MELDO_BENCH("page: one long archive entry in the window") { run_window_script("archive_bench.py"); }

MELDO_BENCH("page: typing with unsaved work kept, in the window")
{
    run_window_script("kept_bench.py");
}

MELDO_BENCH("memory: the busiest calls, round after round, in the window")
{
    run_window_script("memory_bench.py");
}

} // namespace meldo::bench
