// Recording from a real PulseAudio server that the test starts for itself. Sample counts come
// in the server's blocks, so lengths are checked as ranges.

#include "platform/audio_capture.h"
#include "platform/process.h"
#include "pulse_server.h"
#include "record/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace meldo;
using namespace meldo::record;
using namespace meldo::test;
using namespace std::chrono_literals;

namespace {

struct Wav {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;
};

// Read back by FFmpeg, an independent reader, as raw samples; the header fields by hand.
Wav read_back(const std::string& path)
{
    Wav wav;
    std::string bytes = read_file(path);
    if (bytes.size() < 44) {
        ADD_FAILURE() << "no WAV file: " << path;
        return wav;
    }
    std::memcpy(&wav.channels, bytes.data() + 22, 2);
    std::memcpy(&wav.sample_rate, bytes.data() + 24, 4);
    auto run = platform::run_to_end("/usr/bin/ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-i", path, "-f", "s16le", "-" });
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message);
    if (run) {
        wav.samples.resize(run->out.size() / 2);
        std::memcpy(wav.samples.data(), run->out.data(), wav.samples.size() * 2);
    }
    EXPECT_EQ(wav.samples.size() * 2 + 44, bytes.size());
    return wav;
}

struct PulseRecording : ::testing::Test {
    PulseServer server;
    TempDir dir;
    Recorder recorder { platform::system_audio_capture() };

    void SetUp() override { ASSERT_TRUE(server.running()); }

    // A quiet tone of `amplitude` at 440 Hz.
    static PipeSource::Generator tone(double amplitude, std::uint32_t rate)
    {
        return [=](std::uint64_t frame, std::uint16_t) {
            return static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 440 * frame / rate));
        };
    }

    // Stops once the recording's working file holds `length` of sound, however long a loaded
    // machine takes to get it there.
    Result<RecordedFile> record_for(std::chrono::milliseconds length)
    {
        auto started = recorder.start_recording(dir / "mic");
        if (!started)
            return std::move(started).take_error();
        if (length > 0ms)
            wait_until([&] { return recorded(dir / "mic") >= length; });
        return recorder.stop_recording();
    }

    // How much sound the working file beside diktovka.wav holds, by its header's format.
    static std::chrono::milliseconds recorded(const fs::path& folder)
    {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            std::string name = entry.path().filename().string();
            if (!name.starts_with(std::string(kRecordingFileName) + ".") || !name.ends_with(".tmp"))
                continue;
            std::string bytes = read_file(entry.path());
            if (bytes.size() < 44)
                return 0ms;
            std::uint16_t channels = 0;
            std::uint32_t rate = 0;
            std::memcpy(&channels, bytes.data() + 22, 2);
            std::memcpy(&rate, bytes.data() + 24, 4);
            if (channels == 0 || rate == 0)
                return 0ms;
            return std::chrono::milliseconds((bytes.size() - 44) / 2 / channels * 1000 / rate);
        }
        return 0ms;
    }
};

} // namespace

TEST(PulseMicrophone, without_a_server_there_is_no_microphone)
{
    NoPulseServer none;
    TempDir dir;
    Recorder recorder(platform::system_audio_capture());
    EXPECT_EQ(recorder.default_mic_name(), std::nullopt);
    auto started = recorder.start_recording(dir / "mic");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
        "Микрофон не найден. Подключите микрофон и разрешите доступ "
        "к нему в настройках системы.");
}

TEST_F(PulseRecording, the_default_source_is_the_microphone_and_its_description_the_name)
{
    EXPECT_EQ(recorder.default_mic_name(), kSineDescription);
    auto pipe = server.add_pipe_source("desk", 16000, 1, PipeFormat::S16, tone(1000, 16000));
    server.set_default_source("desk");
    auto name = recorder.default_mic_name();
    ASSERT_TRUE(name);
    EXPECT_NE(name->find("desk.fifo"), std::string::npos) << *name;
}

TEST_F(PulseRecording, a_second_of_the_sine_source_becomes_a_wav_file)
{
    auto started = recorder.start_recording(dir / "tmp" / "mic");
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(*started, kSineDescription);
    auto again = recorder.start_recording(dir / "tmp" / "mic");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Запись уже идёт");
    std::this_thread::sleep_for(1s);
    auto file = recorder.stop_recording();
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path, (dir / "tmp" / "mic" / "diktovka.wav").string());
    EXPECT_EQ(file->gain, 1);
    EXPECT_GT(file->level_db, -30);
    EXPECT_LT(file->level_db, 0);

    Wav wav = read_back(file->path);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 48000u);
    // The source hands over 2 s at a time, the first block as the recording connects.
    EXPECT_GE(wav.samples.size(), 48000u);
    EXPECT_LE(wav.samples.size(), 48000u * 5);
    EXPECT_EQ(recorder.stop_recording().error().message, "Запись не идёт");

    // A start after a stop records again.
    auto second = record_for(300ms);
    ASSERT_TRUE(second) << second.error().message;
}

TEST_F(PulseRecording, a_stop_right_after_the_start_is_too_short)
{
    auto pipe = server.add_pipe_source("live", 16000, 1, PipeFormat::S16, tone(3000, 16000));
    server.set_default_source("live");
    auto file = record_for(0ms);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Запись слишком короткая — скажи хотя бы несколько слов");
    EXPECT_TRUE(fs::is_empty(dir / "mic")); // nothing written, nothing left
}

TEST_F(PulseRecording, a_quiet_recording_is_lifted_and_its_level_is_that_before_the_lift)
{
    // A sine of amplitude 200 has an rms of about 141: the lift is capped at 20.
    auto pipe = server.add_pipe_source("quiet", 16000, 1, PipeFormat::S16, tone(200, 16000));
    server.set_default_source("quiet");
    auto file = record_for(1200ms);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->gain, 20);
    EXPECT_NEAR(file->level_db, 20 * std::log10(141.4 / 32768), 1.5);
    Wav wav = read_back(file->path);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_GE(wav.samples.size(), 16000u * 8 / 10);
    EXPECT_LE(wav.samples.size(), 16000u * 2);
    std::int16_t peak = 0;
    for (std::int16_t sample : wav.samples)
        peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(sample)));
    EXPECT_GE(peak, 3900);
    EXPECT_LE(peak, 4000);
}

TEST_F(PulseRecording, stereo_keeps_its_channel_order_and_wider_samples_are_taken_as_floats)
{
    // Left +1000, right -1000, from a source of 32-bit integers, which the server turns into
    // floats for the recording.
    auto pipe = server.add_pipe_source(
        "wide", 48000, 2, PipeFormat::S32, [](std::uint64_t, std::uint16_t channel) {
            return static_cast<std::int16_t>(channel ? -1000 : 1000);
        });
    server.set_default_source("wide");
    auto file = record_for(800ms);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_NEAR(file->gain, 3.277, 0.01);
    Wav wav = read_back(file->path);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sample_rate, 48000u);
    ASSERT_GE(wav.samples.size(), 48000u);
    ASSERT_EQ(wav.samples.size() % 2, 0u);
    for (std::size_t i = 0; i < wav.samples.size(); i += 2) {
        ASSERT_NEAR(wav.samples[i], 3276, 2) << i;
        ASSERT_NEAR(wav.samples[i + 1], -3276, 2) << i;
    }
}
