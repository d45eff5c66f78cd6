#pragma once
// Benchmarks print figures and assert nothing. Each registers itself with MELDO_BENCH;
// `meldo-bench` runs them all, or those whose names contain its first argument.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::bench {

struct Benchmark {
    std::string name;
    std::function<void()> run;
};

std::vector<Benchmark>& registry();

// Started with this switch, the benchmark's executable is a speech worker: the yardstick of the
// program's own worker.
inline constexpr std::string_view kSpeechWorkerSwitch = "--speech-worker";

struct Register {
    Register(std::string name, std::function<void()> run)
    {
        registry().push_back({ std::move(name), std::move(run) });
    }
};

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace meldo::bench

#define MELDO_BENCH_CONCAT2(a, b) a##b
#define MELDO_BENCH_CONCAT(a, b) MELDO_BENCH_CONCAT2(a, b)
#define MELDO_BENCH(name)                                                                          \
    static void MELDO_BENCH_CONCAT(bench_body_, __LINE__)();                                       \
    static meldo::bench::Register MELDO_BENCH_CONCAT(bench_register_, __LINE__)(                   \
        name, &MELDO_BENCH_CONCAT(bench_body_, __LINE__));                                         \
    static void MELDO_BENCH_CONCAT(bench_body_, __LINE__)()
