#include "pulse_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace meldo::test {

namespace {

    using namespace std::chrono_literals;

    const fs::path kPulseAudio = "/usr/bin/pulseaudio";
    const fs::path kEnv = "/usr/bin/env";
    const fs::path kPactl = "/usr/bin/pactl";

    void write_client_config(const fs::path& path) { write_file(path, "autospawn = no\n"); }

} // namespace

PulseServer::PulseServer()
    : m_server_env("PULSE_SERVER", "unix:" + (m_dir / "native").string())
    , m_config_env("PULSE_CLIENTCONFIG", (m_dir / "client.conf").string())
    , m_cookie_env("PULSE_COOKIE", (m_dir / "cookie").string())
{
    write_client_config(m_dir / "client.conf");
    fs::create_directories(m_dir / "home");
    fs::create_directories(m_dir / "runtime");
    fs::permissions(m_dir / "runtime", fs::perms::owner_all);
    write_file(m_dir / "server.pa",
        "load-module module-native-protocol-unix auth-anonymous=1 socket="
            + (m_dir / "native").string() + "\n"
            + "load-module module-null-sink sink_name=silence\n"
            + "load-module module-sine-source source_name=" + kSineSource
            + " frequency=440 rate=48000\n" + "set-default-source " + kSineSource + "\n");
    // Root is fine: the server warns and goes on.
    auto started = platform::Process::spawn({ kEnv,
        { "HOME=" + (m_dir / "home").string(), "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(),
            "XDG_CONFIG_HOME=" + (m_dir / "home").string(), kPulseAudio.string(), "-n",
            "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
            "--realtime=no", "--high-priority=no", "--log-level=error",
            "--log-target=file:" + (m_dir / "server.log").string(), "-F",
            (m_dir / "server.pa").string() },
        {} });
    if (!started) {
        ADD_FAILURE() << "pulseaudio did not start: " << started.error().message;
        return;
    }
    m_process = std::move(*started);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pactl({ "info" }).find("Default Source: " + std::string(kSineSource))
            != std::string::npos) {
            m_running = true;
            return;
        }
        if (auto ended = m_process.try_wait(); ended && *ended)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "pulseaudio did not answer: " << read_file(m_dir / "server.log");
}

PulseServer::~PulseServer()
{
    if (m_process.is_started()) {
        m_process.kill();
        m_process.wait_for_end(5s);
        (void)m_process.try_wait();
    }
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const
{
    auto run = platform::run_to_end(kPactl, args);
    if (!run || run->exit_code != 0)
        return "";
    return run->out;
}

void PulseServer::set_default_source(const std::string& name) const
{
    auto run = platform::run_to_end(kPactl, { "set-default-source", name });
    ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message);
}

std::unique_ptr<PipeSource> PulseServer::add_pipe_source(const std::string& name,
    std::uint32_t rate, std::uint16_t channels, PipeFormat format,
    PipeSource::Generator generator) const
{
    fs::path fifo = m_dir / (name + ".fifo");
    auto run = platform::run_to_end(kPactl,
        { "load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo.string(),
            format == PipeFormat::S16 ? "format=s16le" : "format=s32le",
            "rate=" + std::to_string(rate), "channels=" + std::to_string(channels) });
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error().message);
    return std::make_unique<PipeSource>(fifo, rate, channels, format, std::move(generator));
}

PipeSource::PipeSource(fs::path fifo, std::uint32_t rate, std::uint16_t channels, PipeFormat format,
    Generator generator)
    : m_fifo(std::move(fifo))
    , m_rate(rate)
    , m_channels(channels)
    , m_format(format)
    , m_generator(std::move(generator))
    , m_thread([this] { feed(); })
{
}

PipeSource::~PipeSource()
{
    m_stop = true;
    m_thread.join();
}

// Writes 10 ms of frames every 10 ms. The pipe holds one page, so a source that is not being
// read (no recording) cannot pile up more than that: what does not fit is dropped, as a
// microphone's sound is when nobody listens.
void PipeSource::feed()
{
    int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
    const std::uint64_t frames_per_tick = m_rate / 100;
    const std::size_t width = m_format == PipeFormat::S16 ? 2 : 4;
    std::vector<unsigned char> block(frames_per_tick * m_channels * width);
    std::uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
        unsigned char* out = block.data();
        for (std::uint64_t i = 0; i < frames_per_tick; ++i, ++frame) {
            for (std::uint16_t c = 0; c < m_channels; ++c) {
                auto value = static_cast<std::uint16_t>(m_generator(frame, c));
                if (width == 4) {
                    *out++ = 0;
                    *out++ = 0;
                }
                *out++ = static_cast<unsigned char>(value & 0xff);
                *out++ = static_cast<unsigned char>(value >> 8);
            }
        }
        ssize_t ignored = ::write(fd, block.data(), block.size());
        (void)ignored;
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    ::close(fd);
}

NoPulseServer::NoPulseServer()
    : m_server_env("PULSE_SERVER", "unix:" + (m_dir / "nobody").string())
    , m_config_env("PULSE_CLIENTCONFIG", (m_dir / "client.conf").string())
{
    write_client_config(m_dir / "client.conf");
}

} // namespace meldo::test
