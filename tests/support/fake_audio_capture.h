#pragma once
// An audio layer for tests: one default device whose presence, name, format and failures the
// test chooses. The test hands over sample blocks itself with feed(), on its own thread, as the
// layer's capture thread would; a fed block reaches the recording only while its stream plays.

#include "platform/audio_capture.h"
#include "test_support.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace meldo::test {

struct FakeMic {
    bool present = true;
    std::optional<std::string> name = std::string("Тестовый микрофон");
    Result<platform::InputFormat> format
        = platform::InputFormat { 1, 16000, platform::SampleType::I16 };
    std::optional<std::string> build_failure; // the layer's description
    std::optional<std::string> play_failure;
    bool build_throws = false; // a fault on the recording thread
    bool play_held = false; // play() blocks while this stays true
    std::chrono::milliseconds release_takes { 0 }; // how long releasing a stream blocks
};

class FakeAudioCapture : public platform::AudioCapture {
public:
    explicit FakeAudioCapture(FakeMic mic = {});

    std::unique_ptr<platform::InputDevice> default_input_device() override;

    // Changes the device for what comes next (a stream already built keeps its timings).
    void configure(const std::function<void(FakeMic&)>& change);

    // Calls the playing stream's data callback; false when no stream plays.
    bool feed(platform::InputBlock block);
    bool feed_i16(const std::vector<std::int16_t>& samples);
    // Calls the playing stream's error callback; false when no stream plays.
    bool fail_stream(std::string_view description);

    bool playing() const;
    // Waits until play() has been called `count` times; answers whether it was in time.
    bool wait_play_called(int count, std::chrono::milliseconds limit = kHangLimit);
    // Waits until a stream plays (true) or stops playing (false); answers whether it did in time.
    bool wait_playing(bool playing, std::chrono::milliseconds limit = kHangLimit);
    int streams_released() const;
    // Waits until `count` streams have been released; answers whether they were in time.
    bool wait_released(int count, std::chrono::milliseconds limit = kHangLimit);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace meldo::test
