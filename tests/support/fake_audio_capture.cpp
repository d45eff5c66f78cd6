#include "fake_audio_capture.h"

#include <stdexcept>
#include <thread>

namespace meldo::test {

using platform::InputCallbacks;
using platform::InputFormat;

struct FakeAudioCapture::Shared {
    FakeMic mic;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::optional<InputCallbacks> playing; // the callbacks of the stream that plays
    int play_calls = 0;
    int released = 0;
};

namespace {

    FakeMic settings(const FakeAudioCapture::Shared& shared)
    {
        std::lock_guard guard(shared.lock);
        return shared.mic;
    }

    class FakeStream final : public platform::InputStream {
    public:
        FakeStream(std::shared_ptr<FakeAudioCapture::Shared> shared, InputCallbacks callbacks)
            : m_shared(std::move(shared))
            , m_mic(settings(*m_shared))
            , m_callbacks(std::move(callbacks))
        {
        }
        ~FakeStream() override
        {
            std::this_thread::sleep_for(m_mic.release_takes);
            std::lock_guard guard(m_shared->lock);
            if (m_played)
                m_shared->playing.reset();
            ++m_shared->released;
            m_shared->changed.notify_all();
        }

        Result<void> play() override
        {
            std::unique_lock guard(m_shared->lock);
            ++m_shared->play_calls;
            m_shared->changed.notify_all();
            m_shared->changed.wait(guard, [&] { return !m_shared->mic.play_held; });
            if (m_mic.play_failure)
                return Error { *m_mic.play_failure };
            m_shared->playing = m_callbacks;
            m_played = true;
            m_shared->changed.notify_all();
            return {};
        }

    private:
        std::shared_ptr<FakeAudioCapture::Shared> m_shared;
        FakeMic m_mic;
        InputCallbacks m_callbacks;
        bool m_played = false;
    };

    class FakeDevice final : public platform::InputDevice {
    public:
        explicit FakeDevice(std::shared_ptr<FakeAudioCapture::Shared> shared)
            : m_shared(std::move(shared))
        {
        }
        std::optional<std::string> name() override { return settings(*m_shared).name; }
        Result<InputFormat> default_input_format() override { return settings(*m_shared).format; }
        Result<std::unique_ptr<platform::InputStream>> build_input_stream(
            const InputFormat&, InputCallbacks callbacks) override
        {
            FakeMic mic = settings(*m_shared);
            if (mic.build_throws)
                throw std::runtime_error("fault on the recording thread");
            if (mic.build_failure)
                return Error { *mic.build_failure };
            return std::unique_ptr<platform::InputStream>(
                std::make_unique<FakeStream>(m_shared, std::move(callbacks)));
        }

    private:
        std::shared_ptr<FakeAudioCapture::Shared> m_shared;
    };

} // namespace

FakeAudioCapture::FakeAudioCapture(FakeMic mic)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->mic = std::move(mic);
}

void FakeAudioCapture::configure(const std::function<void(FakeMic&)>& change)
{
    std::lock_guard guard(m_shared->lock);
    change(m_shared->mic);
    m_shared->changed.notify_all();
}

std::unique_ptr<platform::InputDevice> FakeAudioCapture::default_input_device()
{
    if (!settings(*m_shared).present)
        return nullptr;
    return std::make_unique<FakeDevice>(m_shared);
}

bool FakeAudioCapture::feed(platform::InputBlock block)
{
    std::lock_guard guard(m_shared->lock);
    if (!m_shared->playing)
        return false;
    m_shared->playing->on_data(block);
    return true;
}

bool FakeAudioCapture::feed_i16(const std::vector<std::int16_t>& samples)
{
    return feed(std::span<const std::int16_t>(samples));
}

bool FakeAudioCapture::fail_stream(std::string_view description)
{
    std::lock_guard guard(m_shared->lock);
    if (!m_shared->playing)
        return false;
    m_shared->playing->on_error(description);
    return true;
}

bool FakeAudioCapture::playing() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->playing.has_value();
}

bool FakeAudioCapture::wait_playing(bool playing, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_for(
        guard, limit, [&] { return m_shared->playing.has_value() == playing; });
}

bool FakeAudioCapture::wait_play_called(int count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_for(guard, limit, [&] { return m_shared->play_calls >= count; });
}

bool FakeAudioCapture::wait_released(int count, std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_for(guard, limit, [&] { return m_shared->released >= count; });
}

int FakeAudioCapture::streams_released() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->released;
}

} // namespace meldo::test
