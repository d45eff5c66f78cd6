// Built-in speech with the real sherpa-onnx library and the small test voice, a 200-character
// text: the first request (a fresh speech worker, which loads the libraries and the voice), the
// second one in that worker, and warm requests in the same voice, through the worker against
// the engine called in this very process (what the program did before speech had a worker of
// its own), taken in turns so that both meet the same load of the machine, and the exchange
// with the worker alone. Also the load time of the two libraries alone. The test voice's model is
// tiny, so the first-request figure is mostly the worker's start, the libraries and the espeak-ng
// data; a real Piper voice adds the reading of its 60 MB model. The program's own start as the
// worker is measured on its own.

#include "bench.h"
#include "test_support.h"

#include "platform/library.h"
#include "platform/process.h"
#include "speech/builtin_voices.h"
#include "speech/speak.h"
#include "speech/speech_worker.h"
#include "speech/tts_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using meldo::bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kWarmRequests = 40;

// 200 characters of Russian text.
const std::string kText
    = "Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация южных "
      "губерний даст мощный толчок подъёму сельского хозяйства. Любя, съешь щипцы, — вздохнёт "
      "мэр, — кайф жгуч.";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

MELDO_BENCH("speech")
{
    const fs::path libraries
        = fs::path(MELDO_SOURCE_DIR) / "node_modules" / "sherpa-onnx-linux-x64";
    if (!fs::exists(libraries / "libsherpa-onnx-c-api.so")) {
        std::printf("skipped: %s is missing (npm ci)\n", libraries.c_str());
        return;
    }
    meldo::test::TempDir folder;
    const fs::path engine = libraries;
    const fs::path root = folder.path() / "runtime";
    auto made = meldo::platform::run_to_end("/usr/bin/python3",
        { std::string(MELDO_SOURCE_DIR) + "/tests/support/make_test_voice.py",
            (root / "models" / "tts" / "dmitri").string(), "dmitri" });
    if (!made || made->exit_code != 0) {
        std::printf("skipped: the test voice could not be built\n");
        return;
    }
    const fs::path output = folder.path() / "out.wav";

    std::vector<double> loads;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        auto onnxruntime = meldo::platform::Library::load(libraries / "libonnxruntime.so");
        auto c_api = meldo::platform::Library::load(libraries / "libsherpa-onnx-c-api.so");
        loads.push_back(seconds_since(start));
        if (!onnxruntime || !c_api) {
            std::printf("the libraries did not load\n");
            return;
        }
    }
    std::printf("library load (ONNX Runtime + C API), median of %d: %.1f ms\n", kRounds,
        median(loads) * 1000);

    // Here the worker is this benchmark's own executable; the program's, which links the window's
    // libraries as well, takes longer to start.
    std::vector<double> starts;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        auto run = meldo::platform::run_to_end(
            meldo::test::program_path(), { std::string(meldo::kSpeechWorkerSwitch) });
        starts.push_back(seconds_since(start));
        if (!run || run->exit_code != 0) {
            std::printf("the program did not start as the speech worker\n");
            return;
        }
    }
    std::printf("the program started as the speech worker and ended, median of %d: %.1f ms\n",
        kRounds, median(starts) * 1000);

    std::vector<double> first_times;
    std::vector<double> second_times;
    double seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        meldo::drop_tts_engine();
        auto start = Clock::now();
        auto first = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
        first_times.push_back(seconds_since(start));
        start = Clock::now();
        auto second = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
        second_times.push_back(seconds_since(start));
        if (!first || !second) {
            std::printf("speaking failed\n");
            return;
        }
        seconds = *second;
    }
    std::printf("200 characters (%.1f s of audio), median of %d:\n", seconds, kRounds);
    std::printf("  first request (fresh worker): %.1f ms\n", median(first_times) * 1000);
    std::printf("  second request:               %.1f ms\n", median(second_times) * 1000);

    // Both warm up first: an engine's first runs are slower than the later ones.
    std::vector<double> in_process;
    std::vector<double> in_worker;
    for (int i = -2; i < kWarmRequests; ++i) {
        auto start = Clock::now();
        auto direct = meldo::speak_with_engine(root, engine, "dmitri", kText, 1.0f, output);
        double direct_time = seconds_since(start);
        start = Clock::now();
        auto through = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
        double worker_time = seconds_since(start);
        if (!direct || !through) {
            std::printf("speaking failed\n");
            return;
        }
        if (i >= 0) {
            in_process.push_back(direct_time);
            in_worker.push_back(worker_time);
        }
    }
    // The exchange alone: a text that the worker refuses at once, with the voice loaded.
    std::vector<double> exchanges;
    const std::string refused("да\0нет", 9);
    for (int i = 0; i < 10 * kWarmRequests; ++i) {
        auto start = Clock::now();
        auto answer = meldo::speak(root, engine, "dmitri", refused, 1.0f, output);
        exchanges.push_back(seconds_since(start));
    }
    meldo::drop_tts_engine();
    std::printf("warm requests in the same voice, median of %d:\n", kWarmRequests);
    std::printf("  engine in this process:  %.1f ms\n", median(in_process) * 1000);
    std::printf("  through the worker:      %.1f ms (%.2fx)\n", median(in_worker) * 1000,
        median(in_worker) / median(in_process));
    std::printf("  the exchange alone:      %.3f ms\n", median(exchanges) * 1000);
}
