// A 10-minute dictation at 48 kHz stereo, fed as fast as the recording takes it through an
// audio layer of the benchmark's own (float blocks of 10 ms, as a sound server hands them
// over): the memory it needs against the recording's own size (goal: within 1.5 times), and the
// time from the stop to the WAV file on disk (goal: under 200 ms). The tone is quiet, so the stop
// lifts it: every pass over the samples is made.

#include "bench.h"

#include "record/recorder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace meldo;
using meldo::bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr int kSeconds = 600;

// Hands every fed block to the one stream that plays.
struct Feeder : platform::AudioCapture {
    std::mutex lock;
    std::optional<platform::InputCallbacks> playing;

    struct Stream : platform::InputStream {
        Feeder& feeder;
        platform::InputCallbacks callbacks;
        Stream(Feeder& f, platform::InputCallbacks c)
            : feeder(f)
            , callbacks(std::move(c))
        {
        }
        ~Stream() override
        {
            std::lock_guard guard(feeder.lock);
            feeder.playing.reset();
        }
        Result<void> play() override
        {
            std::lock_guard guard(feeder.lock);
            feeder.playing = callbacks;
            return {};
        }
    };

    struct Device : platform::InputDevice {
        Feeder& feeder;
        explicit Device(Feeder& f)
            : feeder(f)
        {
        }
        std::optional<std::string> name() override { return "bench"; }
        Result<platform::InputFormat> default_input_format() override
        {
            return platform::InputFormat { kChannels, kRate, platform::SampleType::F32 };
        }
        Result<std::unique_ptr<platform::InputStream>> build_input_stream(
            const platform::InputFormat&, platform::InputCallbacks callbacks) override
        {
            return std::unique_ptr<platform::InputStream>(
                std::make_unique<Stream>(feeder, std::move(callbacks)));
        }
    };

    std::unique_ptr<platform::InputDevice> default_input_device() override
    {
        return std::make_unique<Device>(*this);
    }

    void feed(std::span<const float> block)
    {
        std::lock_guard guard(lock);
        if (playing)
            playing->on_data(block);
    }
};

// Resident memory in bytes: now ("VmRSS") or the peak since the last reset ("VmHWM").
std::size_t resident(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace

MELDO_BENCH("record: 10-minute dictation at 48 kHz stereo, memory and stop time")
{
    std::string pattern = (fs::temp_directory_path() / "meldo-bench-XXXXXX").string();
    fs::path work = mkdtemp(pattern.data());

    auto feeder = std::make_shared<Feeder>();
    record::Recorder recorder(feeder);
    std::vector<float> block(kRate / 100 * kChannels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.03f * std::sin(2 * M_PI * 440 * double(i / kChannels) / kRate);

    // The first round also shows the cost of memory the process has never touched before.
    double size = double(kSeconds) * kRate * kChannels * 2;
    std::printf("recording %.1f MB a round\n", size / 1e6);
    for (int round = 1; round <= 3; ++round) {
        reset_peak();
        std::size_t before = resident("VmRSS");
        auto started = recorder.start_recording();
        if (!started) {
            std::printf("start failed: %s\n", started.error().message.c_str());
            return;
        }
        auto feeding = Clock::now();
        for (int i = 0; i < kSeconds * 100; ++i)
            feeder->feed(block);
        double fed = seconds_since(feeding);

        auto stopping = Clock::now();
        auto file = recorder.stop_recording(work / "mic");
        double stop = seconds_since(stopping);
        std::size_t peak = resident("VmHWM");
        if (!file) {
            std::printf("stop failed: %s\n", file.error().message.c_str());
            return;
        }
        std::printf("round %d: fed in %.2f s; peak memory %.1f MB = %.2f x the recording (goal: "
                    "within 1.5); stop to file on disk %.0f ms (goal: under 200), gain %.2f\n",
            round, fed, double(peak - before) / 1e6, double(peak - before) / size, stop * 1000,
            file->gain);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
