#pragma once
// A PulseAudio server of the test's own: a private runtime folder and socket, a null sink and a
// 440 Hz sine source (float32, mono, 48 kHz) set as the default source. While the object lives,
// PULSE_SERVER, PULSE_CLIENTCONFIG and PULSE_COOKIE point this process (and pactl) at it, so
// test programs running at once never share a server.
//
// The sine source hands over two seconds of sound at a time, the first block the moment a
// recording connects. For recordings of a chosen length or loudness, add a pipe source and
// feed it in real time.

#include "test_support.h"

#include "platform/process.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace meldo::test {

inline constexpr const char* kSineSource = "sine";
inline constexpr const char* kSineDescription = "Sine source at 440 Hz";

// A source fed by a thread of the test through a small pipe at real-time pace. The generator
// makes each sample from its frame's index and its channel, as a 16-bit value; a 32-bit source
// gets the same value in its upper half.
enum class PipeFormat { S16, S32 };
class PipeSource {
public:
    using Generator = std::function<std::int16_t(std::uint64_t frame, std::uint16_t channel)>;
    PipeSource(fs::path fifo, std::uint32_t rate, std::uint16_t channels, PipeFormat format,
        Generator generator);
    ~PipeSource(); // stops feeding

private:
    void feed();

    fs::path m_fifo;
    std::uint32_t m_rate;
    std::uint16_t m_channels;
    PipeFormat m_format;
    Generator m_generator;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

class PulseServer {
public:
    PulseServer(); // fails the test when the server does not come up
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return m_running; }

    // Runs pactl against this server; answers its standard output ("" when it failed).
    std::string pactl(const std::vector<std::string>& args) const;
    void set_default_source(const std::string& name) const;

    // Adds module-pipe-source `name` and starts feeding it.
    std::unique_ptr<PipeSource> add_pipe_source(const std::string& name, std::uint32_t rate,
        std::uint16_t channels, PipeFormat format, PipeSource::Generator generator) const;

private:
    TempDir m_dir;
    ScopedEnv m_server_env;
    ScopedEnv m_config_env;
    ScopedEnv m_cookie_env;
    platform::Process m_process;
    bool m_running = false;
};

// Makes PULSE_SERVER name a socket nobody listens on, for the life of the object.
class NoPulseServer {
public:
    NoPulseServer();

private:
    TempDir m_dir;
    ScopedEnv m_server_env;
    ScopedEnv m_config_env;
};

} // namespace meldo::test
