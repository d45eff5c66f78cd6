// Dictation at 48 kHz stereo through an audio layer of the benchmark's own, which hands over
// float blocks of 10 ms as a sound server does, with the time between them shortened ten times:
// 10 minutes take one, long enough for the system to write the early part of the file to disk
// meanwhile, as it does during a real recording (fed faster, every page of the file is still
// waiting for the disk at the stop, and lifting it costs twice as much). Prints the time from
// the stop to the WAV file on disk for 10 minutes at a normal level and for 10 quiet minutes,
// which the stop lifts (goal: under 200 ms), and the memory that one hour of recording takes
// (goal: under 100 MB; fed at 100 times the pace, so the samples between two writes weigh 100
// times what they do at the real pace).

#include "bench.h"
#include "test_support.h"

#include "record/recorder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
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

// Records `seconds` of a 440 Hz tone of `amplitude`, handing a block over every 10 ms of sound
// divided by `pace`; answers the stop's result, the stop's time and the peak memory the
// recording took.
struct Round {
    Result<record::RecordedFile> file = Error { "" };
    double stop_seconds = 0;
    double peak_bytes = 0;
};

Round record_tone(Feeder& feeder, record::Recorder& recorder, const fs::path& folder, int seconds,
    float amplitude, int pace)
{
    std::vector<float> block(kRate / 100 * kChannels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = amplitude * std::sin(2 * M_PI * 440 * double(i / kChannels) / kRate);

    Round round;
    reset_peak();
    std::size_t before = resident("VmRSS");
    auto started = recorder.start_recording(folder);
    if (!started) {
        round.file = std::move(started).take_error();
        return round;
    }
    auto feeding = Clock::now();
    const auto block_time = std::chrono::microseconds(10000 / pace);
    for (int i = 0; i < seconds * 100; ++i) {
        std::this_thread::sleep_until(feeding + i * block_time);
        feeder.feed(block);
    }
    auto stopping = Clock::now();
    round.file = recorder.stop_recording();
    round.stop_seconds = seconds_since(stopping);
    round.peak_bytes = double(resident("VmHWM") - before);
    // As the dictation command does once the recording is transcribed.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return round;
}

} // namespace

MELDO_BENCH("record: dictation at 48 kHz stereo, stop time and memory")
{
    const meldo::test::TempDir work;
    auto feeder = std::make_shared<Feeder>();
    record::Recorder recorder(feeder);

    constexpr int kPace = 10;
    std::printf("10 minutes (%.1f MB of samples) fed at %d x the real pace\n",
        double(kSeconds) * kRate * kChannels * 2 / 1e6, kPace);
    struct Case {
        const char* name;
        float amplitude;
    };
    for (Case c : { Case { "normal level", 0.3f }, Case { "quiet, lifted", 0.03f } }) {
        Round round = record_tone(*feeder, recorder, work / "mic", kSeconds, c.amplitude, kPace);
        if (!round.file) {
            std::printf("%s: failed: %s\n", c.name, round.file.error().message.c_str());
            continue;
        }
        std::printf("%-14s stop to file on disk %.0f ms (goal: under 200), gain %.2f, level "
                    "%.1f dB\n",
            c.name, round.stop_seconds * 1000, round.file->gain, round.file->level_db);
    }

    constexpr int kHour = 3600;
    constexpr int kHourPace = 100;
    Round hour = record_tone(*feeder, recorder, work / "mic", kHour, 0.3f, kHourPace);
    if (hour.file)
        std::printf("one hour (%.0f MB of samples, fed at %d x): peak memory %.1f MB (goal: under "
                    "100), stop %.0f ms\n",
            double(kHour) * kRate * kChannels * 2 / 1e6, kHourPace, hour.peak_bytes / 1e6,
            hour.stop_seconds * 1000);
    else
        std::printf("one hour: failed: %s\n", hour.file.error().message.c_str());
}
