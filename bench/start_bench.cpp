// How soon the program's start is guarded against a stop signal, and what the start costs. The
// executable is started as from a shell, with a mode that ends at once (`--say` without text);
// the system's view of the process (its blocked and caught signals) is watched until it ends:
// the moment the executable holds SIGTERM, the moment the program's own handler takes it (its
// libraries loaded), and the end.

#include "bench.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

MELDO_BENCH("stop signals at start")
{
    using namespace meldo::test;
    constexpr int kRuns = 40;
    const TempDir temp;
    std::vector<double> held, caught, ended;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        const pid_t program = start_program(program_path(), { "--say" }, temp / "out.txt");
        double held_at = -1;
        for (;;) {
            const SignalHandling handling = signal_handling(program, SIGTERM);
            if (handling.ended)
                break;
            if (held_at < 0 && (handling.held || handling.caught))
                held_at = ms_since(start);
            if (handling.caught) {
                caught.push_back(ms_since(start));
                break;
            }
        }
        wait_for_exit(program);
        ended.push_back(ms_since(start));
        if (held_at >= 0)
            held.push_back(held_at);
    }
    std::printf("over %d starts, medians: SIGTERM held by the executable after %.2f ms, taken by "
                "the program's own handler (its libraries loaded) after %.1f ms; a mode that "
                "does nothing ends after %.1f ms\n",
        kRuns, median_ms(held), median_ms(caught), median_ms(ended));
}
