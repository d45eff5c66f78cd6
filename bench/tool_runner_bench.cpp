// How long after a tool exits does run_tool() return? The stand-in prints the monotonic clock
// as its last act; the difference to the moment run_tool() returns is the delay of noticing
// the end, draining the pipes and reaping. A runner that slept out its poll period would show
// about half the period on average.

#include "bench.h"
#include "test_support.h"

#include "engine/tool_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

long long monotonic_ns()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

MELDO_BENCH("tool_runner")
{
    constexpr int kRuns = 50;
    const meldo::test::TempDir temp;
    const fs::path& dir = temp.path();
    fs::path tool = dir / "tool";
    fs::create_symlink(MELDO_STAND_IN, tool);
    // Still running at the first look, so the runner is waiting when the tool exits; the
    // pause varies so that the exit falls anywhere in the poll period.
    std::vector<double> delays_ms;
    for (int run = 0; run < kRuns; ++run) {
        std::ofstream(dir / "tool.script") << "sleep " << 40 + (run * 37) % 300 << "\nout-clock\n";
        auto outcome = meldo::run_tool("bench", { tool, {} }, [] {});
        long long returned = monotonic_ns();
        if (!outcome) {
            std::printf("run failed: %s\n", outcome.error().message.c_str());
            break;
        }
        long long exited = std::atoll(outcome->output.c_str());
        delays_ms.push_back(static_cast<double>(returned - exited) / 1e6);
    }
    if (delays_ms.empty())
        return;

    std::sort(delays_ms.begin(), delays_ms.end());
    std::printf("tool exit to run_tool return over %zu runs: median %.2f ms, min %.2f ms, "
                "max %.2f ms (goal: median under 10 ms)\n",
        delays_ms.size(), delays_ms[delays_ms.size() / 2], delays_ms.front(), delays_ms.back());
}
