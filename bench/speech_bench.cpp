// Built-in speech with the real sherpa-onnx library and the small test voice: the time to the
// first audio of a 200-character text with the voice already cached against a fresh engine
// (what the cache saves on every request after the first), and the load time of the two
// libraries alone. The test voice's model is tiny, so the fresh-engine figure is mostly the
// libraries and the espeak-ng data; a real Piper voice adds the reading of its 60 MB model.

#include "bench.h"
#include "test_support.h"

#include "platform/library.h"
#include "platform/process.h"
#include "speech/builtin_voices.h"
#include "speech/speak.h"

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

    std::vector<double> fresh;
    std::vector<double> cached;
    double seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        meldo::drop_tts_engine();
        auto start = Clock::now();
        auto first = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
        fresh.push_back(seconds_since(start));
        start = Clock::now();
        auto second = meldo::speak(root, engine, "dmitri", kText, 1.0f, output);
        cached.push_back(seconds_since(start));
        if (!first || !second) {
            std::printf("speaking failed\n");
            return;
        }
        seconds = *second;
    }
    meldo::drop_tts_engine();
    std::printf("200 characters (%.1f s of audio), median of %d:\n", seconds, kRounds);
    std::printf("  fresh engine:  %.1f ms\n", median(fresh) * 1000);
    std::printf("  cached engine: %.1f ms (saves %.1f ms a request)\n", median(cached) * 1000,
        (median(fresh) - median(cached)) * 1000);
}
