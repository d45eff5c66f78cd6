// Built-in speech with the real sherpa-onnx library and the small test voice, a 200-character
// text. The program's speech worker (the build's tovrin-meldo-speech) against this benchmark's
// own executable started as the worker, which links only what speech needs, each taken in turns
// so that both meet the same load of the machine: the worker's start and end alone, the first
// request (a fresh worker, which loads the libraries and the voice) and the second one in that
// worker. Then warm requests in the same voice through the program's worker against the engine
// called in this very process, and the exchange with the worker alone. Also the load time of the
// two libraries alone. The test voice's model is tiny, so the first-request figure is mostly the
// worker's start, the libraries and the espeak-ng data; a real Piper voice adds the reading of
// its 60 MB model.

#include "bench.h"
#include "test_support.h"

#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/system.h"
#include "speech/builtin_voices.h"
#include "speech/speak.h"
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

constexpr int kRounds = 9;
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

struct Worker {
    const char* name;
    meldo::SpeechWorkerCommand command;
    std::vector<double> starts;
    std::vector<double> first_times;
    std::vector<double> second_times;
};

void print_figures(
    const char* what, const Worker& program, const Worker& own, std::vector<double> Worker::*times)
{
    double theirs = median(program.*times);
    double ours = median(own.*times);
    std::printf("  %s: %s %.1f ms, %s %.1f ms (%.2fx)\n", what, program.name, theirs * 1000,
        own.name, ours * 1000, theirs / ours);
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

    Worker program { "program's worker", { MELDO_SPEECH_WORKER, {} }, {}, {}, {} };
    Worker own { "this benchmark's",
        { *meldo::platform::executable_path(), { std::string(meldo::bench::kSpeechWorkerSwitch) } },
        {}, {}, {} };
    Worker* const workers[] = { &program, &own };
    double seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (Worker* worker : workers) {
            // Started with nothing to read, a worker ends at once.
            auto start = Clock::now();
            auto run = meldo::platform::run_to_end(worker->command.exe, worker->command.args);
            worker->starts.push_back(seconds_since(start));
            if (!run || run->exit_code != 0) {
                std::printf("%s did not start\n", worker->name);
                return;
            }
            meldo::use_speech_worker(worker->command);
            meldo::drop_tts_engine();
            start = Clock::now();
            auto first = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
            worker->first_times.push_back(seconds_since(start));
            start = Clock::now();
            auto second = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
            worker->second_times.push_back(seconds_since(start));
            if (!first || !second) {
                std::printf("speaking failed\n");
                return;
            }
            seconds = *second;
        }
    }
    meldo::drop_tts_engine();
    meldo::use_speech_worker(program.command);
    std::printf(
        "the speech worker, 200 characters (%.1f s of audio), median of %d:\n", seconds, kRounds);
    print_figures("started and ended", program, own, &Worker::starts);
    print_figures("first request     ", program, own, &Worker::first_times);
    print_figures("second request    ", program, own, &Worker::second_times);

    // Both warm up first: an engine's first runs are slower than the later ones.
    std::vector<double> in_process;
    std::vector<double> in_worker;
    for (int i = -2; i < kWarmRequests; ++i) {
        auto start = Clock::now();
        auto loaded = meldo::load_engine_voice(root, engine, "dmitri");
        auto direct = meldo::speak_with_loaded_voice(kText, 1.0f);
        if (direct && !meldo::platform::write_output_file(output, direct->bytes))
            direct = meldo::Error { "not written" };
        double direct_time = seconds_since(start);
        start = Clock::now();
        auto through = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
        double worker_time = seconds_since(start);
        if (!loaded || !direct || !through) {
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
