#include "bench.h"

#include "config/assets.h"
#include "platform/process.h"

#include <cstdio>
#include <string>

namespace meldo::bench {

MELDO_BENCH("asset table: decode every page file")
{
    constexpr int kRounds = 50;
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (const config::Asset& asset : config::kAssetTable) {
            auto decoded = config::decode_asset(asset);
            bytes += decoded ? decoded->size() : 0;
        }
    }
    double seconds = seconds_since(start) / kRounds;
    std::printf("%zu files, %zu bytes: %.3f ms for the whole table\n", config::kAssetTable.size(),
        bytes / kRounds, seconds * 1000);
}

// The window's figures come from a real window driven through WebKitWebDriver.
MELDO_BENCH("window: start and bridge round trip")
{
    auto run = platform::run_to_end("/usr/bin/python3", { MELDO_WINDOW_BENCH });
    if (!run) {
        std::printf("cannot run %s: %s\n", MELDO_WINDOW_BENCH, run.error().message.c_str());
        return;
    }
    std::fputs(run->out.c_str(), stdout);
    if (run->exit_code != 0)
        std::printf("window bench failed (%d):\n%s", run->exit_code, run->err.c_str());
}

} // namespace meldo::bench
