#include "bench.h"

#include "config/assets.h"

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

} // namespace meldo::bench
