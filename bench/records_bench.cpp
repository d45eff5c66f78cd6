// Writing and reading back a long transcript as JSON.

#include "bench.h"

#include "core/json.h"
#include "core/records.h"

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace meldo;

MELDO_BENCH("records: 50,000 segments as JSON")
{
    std::vector<Segment> segments;
    segments.reserve(50000);
    for (int i = 0; i < 50000; ++i) {
        double start = i * 1.7;
        segments.push_back(
            { start, start + 1.35, "Съешь же ещё этих мягких французских булок, да выпей чаю",
                i % 3 ? std::optional<std::uint64_t>(i % 3) : std::nullopt, std::nullopt });
    }
    auto start = std::chrono::steady_clock::now();
    std::string text = to_json(segments);
    double write_seconds = bench::seconds_since(start);

    start = std::chrono::steady_clock::now();
    auto back = segments_from_json_text(text);
    double read_seconds = bench::seconds_since(start);

    std::printf("bytes          %zu\n", text.size());
    std::printf("write          %.3f s\n", write_seconds);
    std::printf("read back      %.3f s (%s)\n", read_seconds,
        back && back->size() == segments.size() ? "all segments" : "FAILED");
}

MELDO_BENCH("records: an object of 100,000 keys")
{
    std::string text = "{";
    for (int i = 0; i < 100000; ++i) {
        if (i)
            text += ',';
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    auto start = std::chrono::steady_clock::now();
    auto value = json::parse(text);
    double read_seconds = bench::seconds_since(start);
    std::printf("parse          %.3f s (%s)\n", read_seconds,
        value && value->root().size() == 100000 ? "all keys" : "FAILED");
}
