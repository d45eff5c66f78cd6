#include "bench.h"
#include "speech/speech_worker.h"

#include <cstdio>
#include <string_view>

namespace meldo::bench {

std::vector<Benchmark>& registry()
{
    static std::vector<Benchmark> benchmarks;
    return benchmarks;
}

} // namespace meldo::bench

int main(int argc, char** argv)
{
    // The speech benchmark's worker is this executable.
    if (argc > 1 && argv[1] == meldo::bench::kSpeechWorkerSwitch)
        return meldo::run_speech_worker();
    std::string_view filter = argc > 1 ? argv[1] : "";
    for (const auto& benchmark : meldo::bench::registry()) {
        if (benchmark.name.find(filter) == std::string::npos)
            continue;
        std::printf("== %s\n", benchmark.name.c_str());
        std::fflush(stdout);
        benchmark.run();
        std::printf("\n");
    }
    return 0;
}
