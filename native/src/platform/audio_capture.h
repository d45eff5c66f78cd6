#pragma once
// The microphone as the recording sees it: the default input device, its name and its default
// format, and an input stream that hands over blocks of interleaved samples.
//
//     auto capture = system_audio_capture();
//     auto device = capture->default_input_device();          // nullptr: no microphone
//     auto format = device->default_input_format();
//     auto stream = device->build_input_stream(*format, {on_data, on_error});
//     (*stream)->play();
//     ...
//     stream->reset();                                        // no callback runs after this
//
// Threads: an AudioCapture may be used from any thread. A device and a stream belong to one
// thread at a time. The data and error callbacks run on the layer's own capture thread, one at
// a time, from play() until the stream is destroyed; destroying the stream waits for a running
// callback, so none runs afterwards. A stream may outlive its device.
//
// Failures carry the layer's own description ("Connection refused"); the caller adds the
// phrase that says what the user asked for.

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace meldo::platform {

// The sample types an audio layer can name.
enum class SampleType { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_type_name(SampleType type);

struct InputFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0; // frames per second
    SampleType type = SampleType::F32;
};

// One block of interleaved samples, frame by frame in the device's channel order, in the type
// the stream was built with. The memory belongs to the layer and is valid during the call only.
using InputBlock = std::variant<std::span<const float>, std::span<const std::int16_t>,
    std::span<const std::uint16_t>>;

struct InputCallbacks {
    std::function<void(InputBlock)> on_data;
    // A failure of the running stream; delivery may go on or end afterwards.
    std::function<void(std::string_view description)> on_error;
};

class InputStream {
public:
    // Stops the delivery and releases the microphone.
    virtual ~InputStream() = default;
    // Starts the delivery of samples.
    virtual Result<void> play() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    // The name people know the device by; nothing when it cannot be read.
    virtual std::optional<std::string> name() = 0;
    virtual Result<InputFormat> default_input_format() = 0;
    // A stream of `format` (F32, I16 or U16 samples) with the layer's own buffer size, not yet
    // playing.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(
        const InputFormat& format, InputCallbacks callbacks)
        = 0;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // The system's default input device; nullptr when there is none (or no sound server).
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The system's audio layer (the sound server's default source). Never null.
std::shared_ptr<AudioCapture> system_audio_capture();

} // namespace meldo::platform
