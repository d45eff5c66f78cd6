#include "record/recorder.h"

#include "platform/system.h"
#include "record/channel.h"
#include "record/level.h"
#include "record/samples.h"
#include "record/wav.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace meldo::record {

using namespace std::chrono_literals;
using platform::InputBlock;
using platform::InputFormat;
using platform::SampleType;

namespace {

    constexpr auto kStartAnswerLimit = 5s;
    constexpr auto kCaptureLimit = 10s;
    // How often the recording thread writes what has come in; also how often it looks whether
    // anyone can still collect the recording.
    constexpr auto kWriteInterval = 100ms;

    constexpr std::string_view kUnnamedMic = "микрофон";

    // What the recording thread answers a start: nothing went wrong, or the whole message.
    using StartAnswer = Result<void>;

    // The data callbacks: one block of the stream's type each, converted and appended at once.
    void on_input_f32(SampleBuffer& buffer, std::span<const float> block)
    {
        buffer.append(block, sample_from_f32);
    }
    void on_input_i16(SampleBuffer& buffer, std::span<const std::int16_t> block)
    {
        buffer.append(block, sample_from_i16);
    }
    void on_input_u16(SampleBuffer& buffer, std::span<const std::uint16_t> block)
    {
        buffer.append(block, sample_from_u16);
    }

    // A failure of the running stream is told on standard error; the recording goes on.
    void on_input_error(std::string_view description)
    {
        std::fprintf(stderr, "Ошибка записи с микрофона: %.*s\n",
            static_cast<int>(description.size()), description.data());
    }

    bool takes_type(SampleType type)
    {
        return type == SampleType::F32 || type == SampleType::I16 || type == SampleType::U16;
    }

} // namespace

// What the recording thread hands to the stop: the file so far and the level of every sample
// that came in.
struct Capture {
    WavWriter wav;
    LevelMeter level;
};

struct Recorder::State {
    explicit State(std::shared_ptr<platform::AudioCapture> layer)
        : capture(std::move(layer))
    {
    }

    std::shared_ptr<platform::AudioCapture> capture;

    std::mutex slot_lock; // guards capture_receiver, keep, mic_name and stop_pause
    std::optional<Receiver<Capture>> capture_receiver;
    RecordingKeep keep; // the caller's, beside the receiver
    std::string mic_name; // the start's answer, beside the receiver
    std::function<void()> stop_pause;

    std::atomic<bool> stop_requested { false };
    std::atomic<bool> recording_active { false }; // written by the recording thread only

    // Wakes the recording thread when the stop is asked for.
    std::mutex wake_lock;
    std::condition_variable wake;

    // Takes the recording out of the slot, with its keep; nothing when none is there.
    std::optional<Receiver<Capture>> take_recording(RecordingKeep& taken)
    {
        std::lock_guard guard(slot_lock);
        taken = std::exchange(keep, nullptr);
        return std::exchange(capture_receiver, std::nullopt);
    }

    void request_stop()
    {
        {
            std::lock_guard guard(wake_lock);
            stop_requested.exchange(true);
        }
        wake.notify_all();
    }
};

namespace {

    // Everything the recording thread owns besides the device and its stream.
    struct Recording {
        Sender<StartAnswer> answer;
        Sender<Capture> to_stop;
        std::optional<Capture> capture;

        // A start that fails leaves no file behind once it has its answer.
        void refuse(Error error)
        {
            capture.reset();
            answer.send(std::move(error));
        }
    };

    void record(Recorder::State& state, Recording& recording, platform::InputDevice& device,
        const InputFormat& format)
    {
        if (!takes_type(format.type)) {
            recording.refuse(Error { "Микрофон выдаёт неподдерживаемый формат: "
                + std::string(platform::sample_type_name(format.type)) });
            return;
        }
        auto buffer = std::make_shared<SampleBuffer>(wav_sample_limit(format.channels));
        platform::InputCallbacks callbacks;
        callbacks.on_data = [buffer](InputBlock block) {
            std::visit(
                [&](auto samples) {
                    using T = typename decltype(samples)::value_type;
                    if constexpr (std::is_same_v<T, float>)
                        on_input_f32(*buffer, samples);
                    else if constexpr (std::is_same_v<T, std::int16_t>)
                        on_input_i16(*buffer, samples);
                    else
                        on_input_u16(*buffer, samples);
                },
                block);
        };
        callbacks.on_error = on_input_error;

        auto stream = device.build_input_stream(format, std::move(callbacks));
        if (!stream) {
            recording.refuse(fail("Не удалось начать запись", stream.error().message));
            return;
        }
        if (auto played = (*stream)->play(); !played) {
            recording.refuse(fail("Не удалось начать запись", played.error().message));
            return;
        }
        state.recording_active.exchange(true);

        // What has come in goes to the file, and into the level, a moment at a time.
        std::vector<std::int16_t> block;
        auto write_what_came = [&] {
            buffer->take(block);
            recording.capture->level.add(block);
            recording.capture->wav.append(block);
        };

        // A start that stopped waiting, or a stop that gave up, has dropped its receiver: nobody
        // can collect this recording, so it ends at once and lets the microphone go.
        if (recording.answer.send(StartAnswer {})) {
            // The stop wakes the thread at once; the regular look also notices a dropped receiver.
            while (!state.stop_requested.load() && recording.to_stop.receiver_alive()) {
                {
                    std::unique_lock guard(state.wake_lock);
                    state.wake.wait_for(
                        guard, kWriteInterval, [&] { return state.stop_requested.load(); });
                }
                write_what_came();
            }
        }

        stream->reset(); // no callback runs after this
        state.recording_active.exchange(false);
        write_what_came();
        recording.to_stop.send(std::move(*recording.capture));
    }

    // Owns the device, the stream, the file and both sender ends; they go when it ends.
    void recording_thread(std::shared_ptr<Recorder::State> state, Recording recording,
        std::unique_ptr<platform::InputDevice> device, InputFormat format)
    {
        try {
            record(*state, recording, *device, format);
        } catch (const std::exception& fault) {
            // The stream has been released on the way out. A start still waiting for the answer,
            // or a stop waiting for the samples, hears at once that none will come.
            state->recording_active.exchange(false);
            on_input_error(fault.what());
        }
    }

    // The folder and the file that the recording goes into while it runs.
    Result<Capture> create_file(
        const platform::Folder& folder, std::uint32_t sample_rate, std::uint16_t channels)
    {
        auto file = WavWriter::create(folder, kRecordingFileName, sample_rate, channels);
        if (!file)
            return fail("Не удалось записать файл", file.error().message);
        return Capture { std::move(*file), {} };
    }

} // namespace

Recorder::Recorder(std::shared_ptr<platform::AudioCapture> capture)
    : m_state(std::make_shared<State>(std::move(capture)))
{
}

Recorder::~Recorder()
{
    std::lock_guard guard(m_state->slot_lock);
    m_state->capture_receiver.reset();
    m_state->keep.reset();
}

std::optional<std::string> Recorder::default_mic_name()
{
    auto device = m_state->capture->default_input_device();
    if (!device)
        return std::nullopt;
    return device->name();
}

std::optional<std::string> Recorder::recording_mic_name()
{
    std::lock_guard guard(m_state->slot_lock);
    if (!m_state->capture_receiver)
        return std::nullopt;
    return m_state->mic_name;
}

Result<std::string> Recorder::start_recording(const std::filesystem::path& path, RecordingKeep keep)
{
    auto folder = platform::make_folders(path);
    if (!folder)
        return fail("Не удалось создать папку", folder.error().message);
    return start_recording(*folder, std::move(keep));
}

Result<std::string> Recorder::start_recording(const platform::Folder& folder, RecordingKeep keep)
{
    if (m_state->recording_active.load())
        return Error { "Запись уже идёт" };
    auto device = m_state->capture->default_input_device();
    if (!device)
        return Error { "Микрофон не найден. Подключите микрофон и разрешите доступ к нему в "
                       "настройках системы." };
    std::string name = device->name().value_or(std::string(kUnnamedMic));
    auto format = device->default_input_format();
    if (!format)
        return fail("Микрофон не отвечает", format.error().message);
    Capture file = TRY(create_file(folder, format->sample_rate, format->channels));

    auto [capture_sender, capture_receiver] = make_channel<Capture>();
    auto [answer_sender, answer_receiver] = make_channel<StartAnswer>();
    m_state->stop_requested.exchange(false);
    try {
        std::thread(recording_thread, m_state,
            Recording { std::move(answer_sender), std::move(capture_sender), std::move(file) },
            std::move(device), *format)
            .detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }

    auto answer = answer_receiver.receive_for(kStartAnswerLimit);
    if (!answer)
        return Error { "Микрофон не ответил за 5 секунд" };
    TRY(std::move(*answer));
    std::lock_guard guard(m_state->slot_lock);
    m_state->capture_receiver.emplace(std::move(capture_receiver));
    m_state->keep = std::move(keep);
    m_state->mic_name = name;
    return name;
}

Result<RecordedFile> Recorder::stop_recording(RecordingKeep* keep)
{
    RecordingKeep taken;
    auto receiver = m_state->take_recording(taken);
    if (keep)
        *keep = std::move(taken);
    if (!receiver)
        return Error { "Запись не идёт" };
    m_state->request_stop();
    auto capture = receiver->receive_for(kCaptureLimit);
    receiver.reset();
    if (!capture)
        return Error { "Не удалось получить запись с микрофона" };
    std::function<void()> pause;
    {
        std::lock_guard guard(m_state->slot_lock);
        pause = m_state->stop_pause;
    }
    if (pause)
        pause();

    if (capture->level.count() < capture->wav.sample_rate() / 4)
        return Error { "Запись слишком короткая — скажи хотя бы несколько слов" };
    Level level = capture->level.level();
    double gain = gain_for(level);
    if (auto written = capture->wav.finish(gain); !written)
        return fail("Не удалось записать файл", written.error().message);
    return RecordedFile { capture->wav.path().string(), level.level_db, gain };
}

RecordingKeep Recorder::end_recording()
{
    RecordingKeep taken;
    // The capture that the thread sends finds nobody and goes, its file with it.
    if (m_state->take_recording(taken))
        m_state->request_stop();
    return taken;
}

void Recorder::set_stop_pause(std::function<void()> pause)
{
    std::lock_guard guard(m_state->slot_lock);
    m_state->stop_pause = std::move(pause);
}

Recorder& program_recorder()
{
    static Recorder* recorder = new Recorder(platform::system_audio_capture());
    return *recorder;
}

std::optional<std::string> default_mic_name() { return program_recorder().default_mic_name(); }

std::optional<std::string> recording_mic_name() { return program_recorder().recording_mic_name(); }

Result<std::string> start_recording(const platform::Folder& folder, RecordingKeep keep)
{
    return program_recorder().start_recording(folder, std::move(keep));
}

Result<RecordedFile> stop_recording(RecordingKeep* keep)
{
    return program_recorder().stop_recording(keep);
}

RecordingKeep end_recording() { return program_recorder().end_recording(); }

} // namespace meldo::record
