// Recording through a fake audio layer: what a real sound server cannot be made to do (sample
// types, failures, late and missing answers), and exact samples for the level, gain and file.

#include "fake_audio_capture.h"
#include "record/level.h"
#include "record/recorder.h"
#include "record/samples.h"
#include "record/wav.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>

using namespace meldo;
using namespace meldo::record;
using namespace meldo::test;
using namespace std::chrono_literals;
using platform::InputFormat;
using platform::SampleType;

namespace {

constexpr const char* kNoMic
    = "Микрофон не найден. Подключите микрофон и разрешите доступ к нему в настройках системы.";

struct WavFile {
    std::uint32_t riff_size = 0, byte_rate = 0, data_size = 0, sample_rate = 0;
    std::uint16_t format = 0, channels = 0, block_align = 0, bits = 0;
    std::vector<std::int16_t> samples;
    std::size_t file_size = 0;
};

std::uint32_t u32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

WavFile read_wav(const fs::path& path)
{
    std::string bytes = read_file(path);
    WavFile wav;
    wav.file_size = bytes.size();
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0
        || bytes.compare(8, 8, "WAVEfmt ") != 0 || bytes.compare(36, 4, "data") != 0) {
        ADD_FAILURE() << "not a canonical WAV file: " << path;
        return wav;
    }
    wav.riff_size = u32_at(bytes, 4);
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    wav.format = u16_at(bytes, 20);
    wav.channels = u16_at(bytes, 22);
    wav.sample_rate = u32_at(bytes, 24);
    wav.byte_rate = u32_at(bytes, 28);
    wav.block_align = u16_at(bytes, 32);
    wav.bits = u16_at(bytes, 34);
    wav.data_size = u32_at(bytes, 40);
    wav.samples.resize((bytes.size() - 44) / 2);
    std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
    return wav;
}

std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& item : fs::directory_iterator(folder))
            files.push_back(item.path());
    return files;
}

struct Dictation : ::testing::Test {
    TempDir dir;
    std::shared_ptr<FakeAudioCapture> mic = std::make_shared<FakeAudioCapture>();
    std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(mic);

    fs::path folder() const { return dir / "tmp" / "mic"; }

    void use_format(InputFormat format)
    {
        mic->configure([&](FakeMic& m) { m.format = format; });
    }

    // Starts, feeds the block, stops; the recorded file or the message.
    Result<RecordedFile> record(platform::InputBlock block)
    {
        auto started = recorder->start_recording(folder());
        if (!started)
            return std::move(started).take_error();
        EXPECT_TRUE(mic->feed(block));
        return recorder->stop_recording();
    }
    Result<RecordedFile> record_i16(const std::vector<std::int16_t>& samples)
    {
        return record(std::span<const std::int16_t>(samples));
    }
};

} // namespace

TEST(SampleConversion, floats_unsigned_and_signed_become_16_bit_signed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, std::int16_t> floats[] = {
        { 1.5f, 32767 },
        { 1.0f, 32767 },
        { 0.5f, 16383 },
        { -0.5f, -16383 },
        { -1.0f, -32767 },
        { -3.0f, -32767 },
        { nan, 0 },
        { 0.0f, 0 },
    };
    for (auto [in, out] : floats)
        EXPECT_EQ(sample_from_f32(in), out) << in;
    EXPECT_EQ(sample_from_u16(0), -32768);
    EXPECT_EQ(sample_from_u16(32768), 0);
    EXPECT_EQ(sample_from_u16(65535), 32767);
    EXPECT_EQ(sample_from_i16(-32768), -32768);
}

TEST(SampleBuffer, hands_over_what_came_since_the_last_take_and_stops_at_its_limit)
{
    SampleBuffer buffer(10);
    const std::vector<std::int16_t> block { 1, -2, 3, -4 };
    std::vector<std::int16_t> taken { 99 };
    buffer.take(taken);
    EXPECT_TRUE(taken.empty());
    buffer.append(std::span<const std::int16_t>(block), sample_from_i16);
    buffer.append(std::span<const std::int16_t>(block), sample_from_i16);
    buffer.take(taken);
    EXPECT_EQ(taken, (std::vector<std::int16_t> { 1, -2, 3, -4, 1, -2, 3, -4 }));
    // The limit counts the whole recording, not what waits to be taken.
    buffer.append(std::span<const std::int16_t>(block), sample_from_i16);
    buffer.take(taken);
    EXPECT_EQ(taken, (std::vector<std::int16_t> { 1, -2 }));
    buffer.append(std::span<const std::int16_t>(block), sample_from_i16);
    buffer.take(taken);
    EXPECT_TRUE(taken.empty());
}

TEST(WavLimit, the_longest_recording_still_fits_the_32_bit_sizes_in_whole_frames)
{
    EXPECT_EQ(wav_sample_limit(1), 2147483629u);
    EXPECT_EQ(wav_sample_limit(2), 2147483628u);
    EXPECT_EQ(wav_sample_limit(3) % 3, 0u);
    for (std::uint16_t channels : { 1, 2, 3, 6 }) {
        auto header = wav_header(wav_sample_limit(channels), 48000, channels);
        std::string bytes(header.begin(), header.end());
        EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * std::uint64_t { wav_sample_limit(channels) });
    }
}

TEST(Gain, candidates_at_the_bounds_leave_the_samples_alone)
{
    // rms and peak such that the first or the third candidate is exactly 1.05.
    double rms = 3277 / 1.05;
    while (3277 / rms > 1.05)
        rms = std::nextafter(rms, 1e9);
    while (3277 / rms < 1.05)
        rms = std::nextafter(rms, 0.0);
    ASSERT_EQ(3277 / rms, 1.05);
    EXPECT_EQ(gain_for({ rms, 1000, -20 }), 1);
    EXPECT_GT(gain_for({ std::nextafter(rms, 0.0), 1000, -20 }), 1.05);
    EXPECT_EQ(gain_for({ 1, 1, -90 }), 1);
    EXPECT_EQ(gain_for({ 3277, 3277, -20 }), 1);
    EXPECT_EQ(gain_for({ 1.5, 1, -86 }), 20);

    std::vector<std::int16_t> values { -3, 3, 30000, -30000, 0 };
    GainTable(1.5).apply(values);
    EXPECT_EQ(values, (std::vector<std::int16_t> { -4, 4, 32767, -32768, 0 }));
    // Every 16-bit value becomes what the product in doubles gives, clamped and truncated.
    for (double gain : { 1.05 + 1e-12, 3277 / 577.31, 4.68, 20.0 }) {
        GainTable table(gain);
        for (int sample = -32768; sample <= 32767; ++sample) {
            double lifted = std::clamp(sample * gain, -32768.0, 32767.0);
            ASSERT_EQ(table(static_cast<std::int16_t>(sample)), static_cast<int>(lifted))
                << gain << " " << sample;
        }
    }
}

TEST_F(Dictation, level_and_gain_follow_the_loudness_of_the_recording)
{
    use_format({ 1, 8, SampleType::I16 }); // 8 Hz: two samples are long enough
    auto with = [](std::int16_t first, std::size_t zeros) {
        std::vector<std::int16_t> samples(zeros + 1, 0);
        samples[0] = first;
        return samples;
    };
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        double level_db;
        double gain;
    };
    const Case cases[] = {
        { "silence", std::vector<std::int16_t>(8, 0), -99, 1 },
        { "rms 1", { 1, -1, 1, -1 }, 20 * std::log10(1 / 32768.0), 1 },
        { "rms 100, peak 1000", with(1000, 99), 20 * std::log10(100 / 32768.0), 20 },
        { "rms 2000, peak 30000", with(30000, 224), 20 * std::log10(2000 / 32768.0), 1 },
        { "rms 3277", { 3277, -3277, 3277 }, 20 * std::log10(3277 / 32768.0), 1 },
        { "peak -32768", with(-32768, 9999), 20 * std::log10(327.68 / 32768.0), 1 },
        { "rms 1000, peak 1000", { 1000, -1000, 1000, -1000 }, 20 * std::log10(1000 / 32768.0),
            3.277 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = record_i16(c.samples);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_NEAR(file->level_db, c.level_db, 1e-9);
        EXPECT_NEAR(file->gain, c.gain, 1e-12);
        if (c.gain == 1) {
            EXPECT_EQ(file->gain, 1);
        }
        WavFile wav = read_wav(file->path);
        ASSERT_EQ(wav.samples.size(), c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            ASSERT_EQ(wav.samples[i], static_cast<std::int16_t>(c.samples[i] * c.gain)) << i;
    }
    EXPECT_NEAR(20 * std::log10(1000 / 32768.0), -30.3, 0.05);
}

// The file, byte for byte: the canonical header, then every sample as recorded times the gain
// (computed per sample in doubles, truncated toward zero), fed in 10 ms blocks as a sound server
// hands them over.
TEST_F(Dictation, the_file_is_the_header_then_each_recorded_sample_times_the_gain)
{
    struct Case {
        const char* name;
        InputFormat format;
        std::size_t samples;
        std::function<double(std::size_t)> value; // the stream's own value of sample i
        bool lifted;
    };
    const Case cases[] = {
        { "quiet mono, lifted to rms 3277", { 1, 16000, SampleType::I16 }, 48000,
            [](std::size_t i) { return double(i * 7919 % 2001) - 1000; }, true },
        { "faint stereo, lifted 20 times", { 2, 8000, SampleType::U16 }, 16000,
            [](std::size_t i) { return double(i * 31 % 101) + 32768 - 50; }, true },
        { "loud stereo floats, left alone", { 2, 48000, SampleType::F32 }, 96000,
            [](std::size_t i) { return 0.6 * std::sin(double(i) / 7); }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_format(c.format);
        std::vector<std::int16_t> recorded(c.samples);
        for (std::size_t i = 0; i < c.samples; ++i) {
            double v = c.value(i);
            recorded[i] = c.format.type == SampleType::F32
                ? static_cast<std::int16_t>(std::clamp(float(v), -1.0f, 1.0f) * 32767.0f)
                : c.format.type == SampleType::U16 ? static_cast<std::int16_t>(int(v) - 32768)
                                                   : static_cast<std::int16_t>(v);
        }
        double sum = 0, peak = 1;
        for (std::int16_t s : recorded) {
            sum += double(s) * double(s);
            peak = std::max(peak, std::abs(double(s)));
        }
        double rms = std::sqrt(sum / double(recorded.size()));
        double gain = std::min({ 3277 / rms, 20.0, 31000 / peak });
        ASSERT_EQ(gain > 1.05 && rms > 1 && rms < 3277, c.lifted) << gain;
        if (!c.lifted)
            gain = 1;

        ASSERT_TRUE(recorder->start_recording(folder()));
        const std::size_t block = c.format.sample_rate / 100 * c.format.channels;
        for (std::size_t at = 0; at < c.samples; at += block) {
            std::size_t end = std::min(at + block, c.samples);
            if (c.format.type == SampleType::F32) {
                std::vector<float> values;
                for (std::size_t i = at; i < end; ++i)
                    values.push_back(float(c.value(i)));
                ASSERT_TRUE(mic->feed(std::span<const float>(values)));
            } else if (c.format.type == SampleType::U16) {
                std::vector<std::uint16_t> values;
                for (std::size_t i = at; i < end; ++i)
                    values.push_back(static_cast<std::uint16_t>(c.value(i)));
                ASSERT_TRUE(mic->feed(std::span<const std::uint16_t>(values)));
            } else {
                ASSERT_TRUE(mic->feed_i16({ recorded.begin() + at, recorded.begin() + end }));
            }
        }
        auto file = recorder->stop_recording();
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->gain, gain);
        EXPECT_EQ(file->level_db, 20 * std::log10(rms / 32768));

        auto u32 = [](std::uint32_t v) {
            return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
        };
        auto u16 = [](std::uint16_t v) { return std::string { char(v), char(v >> 8) }; };
        const auto data = static_cast<std::uint32_t>(2 * c.samples);
        std::string expected = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1)
            + u16(c.format.channels) + u32(c.format.sample_rate)
            + u32(c.format.sample_rate * c.format.channels * 2) + u16(c.format.channels * 2)
            + u16(16) + "data" + u32(data);
        for (std::int16_t s : recorded) {
            double lifted = std::clamp(s * gain, -32768.0, 32767.0);
            expected += u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(int(lifted))));
        }
        std::string bytes = read_file(file->path);
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
    }
}

TEST_F(Dictation, each_sample_type_the_recording_takes_arrives_as_16_bit_in_channel_order)
{
    const std::vector<float> floats { 1.5f, 1.0f, 0.5f, -0.5f, -1.0f, -3.0f, NAN, 0.0f };
    const std::vector<std::uint16_t> unsigned_values { 0, 32768, 65535, 32769 };
    const std::vector<std::int16_t> signed_values { -32768, 32767, 5, -5 };
    struct Case {
        SampleType type;
        platform::InputBlock block;
        std::vector<std::int16_t> stored;
    };
    const Case cases[] = {
        { SampleType::F32, std::span<const float>(floats),
            { 32767, 32767, 16383, -16383, -32767, -32767, 0, 0 } },
        { SampleType::U16, std::span<const std::uint16_t>(unsigned_values),
            { -32768, 0, 32767, 1 } },
        { SampleType::I16, std::span<const std::int16_t>(signed_values), { -32768, 32767, 5, -5 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::sample_type_name(c.type)));
        use_format({ 2, 8, c.type });
        auto file = record(c.block);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->gain, 1);
        WavFile wav = read_wav(file->path);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.sample_rate, 8u);
        EXPECT_EQ(wav.samples, c.stored);
    }
}

TEST_F(Dictation, types_it_cannot_take_and_a_failing_layer_make_the_start_fail)
{
    struct Case {
        std::function<void(FakeMic&)> setup;
        std::string message;
    };
    const Case cases[] = {
        { [](FakeMic& m) {
             m.format = InputFormat { 1, 16000, SampleType::I32 };
         },
            "Микрофон выдаёт неподдерживаемый формат: I32" },
        { [](FakeMic& m) {
             m.format = InputFormat { 2, 44100, SampleType::F64 };
         },
            "Микрофон выдаёт неподдерживаемый формат: F64" },
        { [](FakeMic& m) { m.format = Error { "Device busy" }; },
            "Микрофон не отвечает: Device busy" },
        { [](FakeMic& m) { m.build_failure = "Access denied"; },
            "Не удалось начать запись: Access denied" },
        { [](FakeMic& m) { m.play_failure = "Stream lost"; },
            "Не удалось начать запись: Stream lost" },
        { [](FakeMic& m) { m.present = false; }, kNoMic },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        mic = std::make_shared<FakeAudioCapture>();
        mic->configure(c.setup);
        recorder = std::make_unique<Recorder>(mic);
        auto started = recorder->start_recording(folder());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.message);
        EXPECT_FALSE(mic->playing());
        EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");
    }
    EXPECT_EQ(files_in(folder()), std::vector<fs::path> {});
}

TEST_F(Dictation, the_microphone_name_and_its_stand_in_when_the_device_has_none)
{
    EXPECT_EQ(recorder->default_mic_name(), "Тестовый микрофон");
    mic->configure([](FakeMic& m) { m.name.reset(); });
    EXPECT_EQ(recorder->default_mic_name(), std::nullopt);
    auto started = recorder->start_recording(folder());
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, "микрофон");
    mic->configure([](FakeMic& m) { m.present = false; });
    EXPECT_EQ(recorder->default_mic_name(), std::nullopt);
}

TEST_F(Dictation, one_recording_at_a_time_and_a_stop_only_for_a_running_one)
{
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");
    ASSERT_TRUE(recorder->start_recording(folder()));
    std::vector<std::int16_t> first(2000, 100), second(4000, -100);
    EXPECT_TRUE(mic->feed_i16(first));
    auto again = recorder->start_recording(folder());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Запись уже идёт");
    EXPECT_TRUE(mic->feed_i16(second)); // the running recording goes on
    auto file = recorder->stop_recording();
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(read_wav(file->path).samples.size(), 6000u);
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");

    // The stop flag left set by the stop does not hinder the next recording.
    EXPECT_TRUE(mic->wait_playing(false));
    ASSERT_TRUE(recorder->start_recording(folder()));
    EXPECT_TRUE(mic->feed_i16(second));
    auto next = recorder->stop_recording();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(read_wav(next->path).samples[0], -100 * 20);
}

TEST_F(Dictation, the_running_recording_is_told_by_its_microphone_until_it_is_stopped)
{
    EXPECT_EQ(recorder->recording_mic_name(), std::nullopt);
    mic->configure([](FakeMic& m) { m.play_held = true; });
    auto start
        = std::async(std::launch::async, [&] { return recorder->start_recording(folder()); });
    ASSERT_TRUE(mic->wait_play_called(1));
    EXPECT_EQ(recorder->recording_mic_name(), std::nullopt); // still starting
    mic->configure([](FakeMic& m) { m.play_held = false; });
    ASSERT_TRUE(start.get());
    EXPECT_EQ(recorder->recording_mic_name(), "Тестовый микрофон");
    EXPECT_TRUE(mic->feed_i16(std::vector<std::int16_t>(4000, 7)));
    EXPECT_TRUE(recorder->stop_recording());
    EXPECT_EQ(recorder->recording_mic_name(), std::nullopt);

    mic->configure([](FakeMic& m) { m.name.reset(); });
    ASSERT_TRUE(mic->wait_playing(false));
    ASSERT_TRUE(recorder->start_recording(folder()));
    EXPECT_EQ(recorder->recording_mic_name(), "микрофон");
    recorder->end_recording();
    EXPECT_EQ(recorder->recording_mic_name(), std::nullopt);
}

TEST_F(Dictation, a_stop_while_the_start_still_waits_finds_no_recording)
{
    mic->configure([](FakeMic& m) { m.play_held = true; });
    auto start
        = std::async(std::launch::async, [&] { return recorder->start_recording(folder()); });
    ASSERT_TRUE(mic->wait_play_called(1));
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");
    mic->configure([](FakeMic& m) { m.play_held = false; });
    ASSERT_TRUE(start.get());
    EXPECT_TRUE(mic->feed_i16(std::vector<std::int16_t>(4000, 7)));
    EXPECT_TRUE(recorder->stop_recording());
}

TEST_F(Dictation, too_short_a_recording_is_refused_by_its_interleaved_sample_count)
{
    struct Case {
        InputFormat format;
        std::size_t samples;
        bool accepted;
    };
    const Case cases[] = {
        { { 1, 16000, SampleType::I16 }, 3999, false },
        { { 1, 16000, SampleType::I16 }, 4000, true },
        { { 2, 48000, SampleType::I16 }, 11999, false },
        { { 2, 48000, SampleType::I16 }, 12000, true },
        { { 1, 44100, SampleType::I16 }, 11025, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        fs::remove_all(folder());
        use_format(c.format);
        auto file = record_i16(std::vector<std::int16_t>(c.samples, 500));
        EXPECT_EQ(file.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(
                file.error().message, "Запись слишком короткая — скажи хотя бы несколько слов");
            EXPECT_EQ(files_in(folder()), std::vector<fs::path> {});
        }
    }
}

// A long recording must not wait in memory for the stop: what comes in reaches a file beside
// diktovka.wav while the recording runs, and the stop settles it into place.
TEST_F(Dictation, the_samples_reach_the_disk_while_the_recording_runs)
{
    ASSERT_TRUE(recorder->start_recording(folder()));
    std::vector<std::int16_t> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<std::int16_t>(i % 200 - 100);
    EXPECT_TRUE(mic->feed_i16(second));
    // The working file, beside its lock file.
    auto growing = [&] {
        auto files = files_in(folder());
        std::erase_if(files, [](const fs::path& file) { return file.extension() == ".lock"; });
        return files.size() == 1 ? fs::file_size(files[0]) : 0;
    };
    EXPECT_TRUE(wait_until([&] { return growing() == 44 + 32000; })) << growing();
    EXPECT_FALSE(fs::exists(folder() / "diktovka.wav"));
    EXPECT_TRUE(mic->feed_i16(second));
    EXPECT_TRUE(wait_until([&] { return growing() == 44 + 64000; })) << growing();

    auto file = recorder->stop_recording();
    ASSERT_TRUE(file) << file.error().message;
    WavFile wav = read_wav(file->path);
    EXPECT_EQ(wav.data_size, 64000u);
    EXPECT_EQ(wav.riff_size, 64036u);
    ASSERT_EQ(wav.samples.size(), 32000u);
    EXPECT_EQ(wav.samples[16000 + 150], second[150] * file->gain);
    EXPECT_EQ(files_in(folder()), std::vector<fs::path> { folder() / "diktovka.wav" });
}

TEST_F(Dictation, the_file_has_the_canonical_header_and_replaces_an_earlier_one)
{
    write_file(folder() / "diktovka.wav", std::string(100000, 'x'));
    std::vector<std::int16_t> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i % 2 ? 5000 : -5000);
    auto file = record_i16(samples);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path, (folder() / "diktovka.wav").string());
    WavFile wav = read_wav(file->path);
    EXPECT_EQ(wav.file_size, 32044u);
    EXPECT_EQ(wav.riff_size, 32036u);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.byte_rate, 32000u);
    EXPECT_EQ(wav.block_align, 2);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.data_size, 32000u);
    EXPECT_EQ(wav.samples, samples);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(Dictation, a_folder_or_file_that_cannot_be_made_fails_with_the_system_text)
{
    // The start makes the folder, so the recording cannot be lost to it at the stop.
    write_file(dir / "blocker", "a file where a folder should be");
    auto folder_failed = recorder->start_recording(dir / "blocker" / "mic");
    ASSERT_FALSE(folder_failed);
    EXPECT_EQ(
        folder_failed.error().message, "Не удалось создать папку: Not a directory (os error 20)");
    EXPECT_FALSE(mic->playing());
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");

    fs::create_directories(folder() / "diktovka.wav"); // a folder in the file's place
    ASSERT_TRUE(recorder->start_recording(folder()));
    mic->feed_i16(std::vector<std::int16_t>(4000, 1));
    auto write_failed = recorder->stop_recording();
    ASSERT_FALSE(write_failed);
    EXPECT_EQ(
        write_failed.error().message, "Не удалось записать файл: Is a directory (os error 21)");
    // The temporary file went with the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");
}

TEST_F(Dictation, a_stream_error_is_told_on_standard_error_and_the_recording_goes_on)
{
    ASSERT_TRUE(recorder->start_recording(folder()));
    mic->feed_i16(std::vector<std::int16_t>(3000, 1000));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(mic->fail_stream("Device unplugged"));
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(), "Ошибка записи с микрофона: Device unplugged\n");
    mic->feed_i16(std::vector<std::int16_t>(3000, 1000));
    auto file = recorder->stop_recording();
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(read_wav(file->path).samples.size(), 6000u);
}

TEST_F(Dictation, a_late_start_releases_the_microphone_so_later_starts_work)
{
    mic->configure([](FakeMic& m) { m.play_held = true; });
    auto begun = std::chrono::steady_clock::now();
    auto started = recorder->start_recording(folder());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Микрофон не ответил за 5 секунд");
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 5s);

    // The thread answers after the wait: it finds nobody and lets the microphone go.
    mic->configure([](FakeMic& m) { m.play_held = false; });
    ASSERT_TRUE(mic->wait_released(1));
    EXPECT_FALSE(mic->playing());
    EXPECT_TRUE(wait_until([&] { return files_in(folder()).empty(); })); // nor its file
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");
    ASSERT_TRUE(recorder->start_recording(folder()));
    mic->feed_i16(std::vector<std::int16_t>(4000, 1));
    EXPECT_TRUE(recorder->stop_recording());
}

TEST_F(Dictation, a_recording_thread_that_fails_ends_the_wait_at_once)
{
    mic->configure([](FakeMic& m) { m.build_throws = true; });
    auto begun = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto started = recorder->start_recording(folder());
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Микрофон не ответил за 5 секунд");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);

    mic->configure([](FakeMic& m) { m.build_throws = false; });
    ASSERT_TRUE(recorder->start_recording(folder()));
}

TEST_F(Dictation, no_capture_within_10_seconds_drops_the_recording)
{
    // Releasing the stream takes longer than the stop waits.
    mic->configure([](FakeMic& m) { m.release_takes = 11s; });
    ASSERT_TRUE(recorder->start_recording(folder()));
    mic->feed_i16(std::vector<std::int16_t>(4000, 1));
    auto begun = std::chrono::steady_clock::now();
    auto stopped = recorder->stop_recording();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Не удалось получить запись с микрофона");
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_EQ(recorder->stop_recording().error().message, "Запись не идёт");
    EXPECT_FALSE(fs::exists(folder() / "diktovka.wav"));
}
