// The audio layer over the PulseAudio client library: the default input device is the sound
// server's default source, its name the source's description. Every device and every stream
// keeps one connection to the server, served by a main loop on a thread of its own; that thread
// runs the data and error callbacks.

#include "platform/audio_capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace meldo::platform {

namespace {

    // A server that accepts the connection but never answers must not hold the caller for long.
    constexpr pa_usec_t kAnswerLimit = 5 * PA_USEC_PER_SEC;
    // How much sound the server gathers before it hands a block over. Left to itself it gathers
    // two seconds, and a stop would lose whatever of them had not been handed over yet.
    constexpr pa_usec_t kBlockLength = 50 * PA_USEC_PER_MSEC;

    constexpr const char* kClientName = "Товрин · Мелдо";
    constexpr const char* kStreamName = "Диктовка";

    class LoopLock {
    public:
        explicit LoopLock(pa_threaded_mainloop* loop)
            : m_loop(loop)
        {
            pa_threaded_mainloop_lock(loop);
        }
        ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
        LoopLock(const LoopLock&) = delete;
        LoopLock& operator=(const LoopLock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // One connection to the sound server. Every function but open() and the destructor is called
    // with the loop's lock held.
    class Connection {
    public:
        // Nothing when no server answers. Never starts a server.
        static std::shared_ptr<Connection> open();
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        pa_threaded_mainloop* loop() const { return m_loop; }
        pa_context* context() const { return m_context; }

        // The client library's text for the last failure of this connection.
        std::string last_error() const { return pa_strerror(pa_context_errno(m_context)); }

        // Waits until done() holds or the answer limit has passed; answers done().
        bool wait(const std::function<bool()>& done);

        // Waits for the operation's end; one that does not end in time is cancelled, so its
        // callback can no longer run. Answers whether it ended.
        bool finish(pa_operation* operation);

        // Wakes a wait(); the callbacks given to the library call it.
        static void wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

    private:
        Connection() = default;

        pa_threaded_mainloop* m_loop = nullptr;
        pa_context* m_context = nullptr;
        bool m_started = false;
    };

    std::shared_ptr<Connection> Connection::open()
    {
        std::shared_ptr<Connection> connection(new Connection);
        connection->m_loop = pa_threaded_mainloop_new();
        if (!connection->m_loop)
            return nullptr;
        connection->m_context
            = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), kClientName);
        if (!connection->m_context)
            return nullptr;
        pa_context_set_state_callback(
            connection->m_context,
            [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); },
            connection->m_loop);
        if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return nullptr;
        if (pa_threaded_mainloop_start(connection->m_loop) < 0)
            return nullptr;
        connection->m_started = true;

        LoopLock lock(connection->m_loop);
        pa_context* context = connection->m_context;
        bool settled = connection->wait([context] {
            pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY)
            return nullptr;
        return connection;
    }

    Connection::~Connection()
    {
        if (m_context) {
            if (m_started)
                pa_threaded_mainloop_lock(m_loop);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            if (m_started)
                pa_threaded_mainloop_unlock(m_loop);
        }
        if (m_loop) {
            pa_threaded_mainloop_stop(m_loop);
            pa_threaded_mainloop_free(m_loop);
        }
    }

    bool Connection::wait(const std::function<bool()>& done)
    {
        if (done())
            return true;
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer { m_loop };
        pa_time_event* event = pa_context_rttime_new(
            m_context, pa_rtclock_now() + kAnswerLimit,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* timer = static_cast<Timer*>(data);
                timer->expired = true;
                wake(timer->loop);
            },
            &timer);
        if (!event)
            return false;
        while (!done() && !timer.expired)
            pa_threaded_mainloop_wait(m_loop);
        pa_threaded_mainloop_get_api(m_loop)->time_free(event);
        return done();
    }

    bool Connection::finish(pa_operation* operation)
    {
        if (!operation)
            return false;
        bool ended = wait(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!ended)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return ended;
    }

    // What the server tells of one source.
    struct SourceFacts {
        std::string description;
        pa_sample_spec spec {};
        pa_channel_map map {};
    };

    // Under the loop's lock.
    Result<SourceFacts> query_source(Connection& connection, const std::string& source)
    {
        struct Query {
            pa_threaded_mainloop* loop;
            std::optional<SourceFacts> facts;
        } query { connection.loop(), {} };
        pa_operation* operation = pa_context_get_source_info_by_name(
            connection.context(), source.c_str(),
            [](pa_context*, const pa_source_info* info, int, void* data) {
                auto* query = static_cast<Query*>(data);
                if (info)
                    query->facts = SourceFacts { info->description ? info->description : "",
                        info->sample_spec, info->channel_map };
                Connection::wake(query->loop);
            },
            &query);
        if (!connection.finish(operation))
            return Error { operation ? pa_strerror(PA_ERR_TIMEOUT) : connection.last_error() };
        if (!query.facts)
            return Error { connection.last_error() };
        return std::move(*query.facts);
    }

    // Under the loop's lock. Empty when the server has no default source.
    std::string query_default_source(Connection& connection)
    {
        struct Query {
            pa_threaded_mainloop* loop;
            std::string source;
        } query { connection.loop(), {} };
        pa_operation* operation = pa_context_get_server_info(
            connection.context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* query = static_cast<Query*>(data);
                if (info && info->default_source_name)
                    query->source = info->default_source_name;
                Connection::wake(query->loop);
            },
            &query);
        connection.finish(operation);
        return query.source;
    }

    // The server converts any source to the stream's own type, so the recording is offered the
    // source's type where it takes that type, and 32-bit floats otherwise (8-bit, 24- and 32-bit
    // integer and companded sources).
    SampleType offered_type(pa_sample_format_t format)
    {
        return format == PA_SAMPLE_S16LE || format == PA_SAMPLE_S16BE ? SampleType::I16
                                                                      : SampleType::F32;
    }

    class PulseStream final : public InputStream {
    public:
        PulseStream(
            std::shared_ptr<Connection> connection, SampleType type, InputCallbacks callbacks)
            : m_connection(std::move(connection))
            , m_type(type)
            , m_callbacks(std::move(callbacks))
        {
        }
        ~PulseStream() override;

        // Connects the stream to the source, paused. Under the loop's lock.
        Result<void> connect(
            const std::string& source, const InputFormat& format, const pa_channel_map& source_map);
        Result<void> play() override;

    private:
        static void on_state(pa_stream* stream, void* data);
        static void on_read(pa_stream* stream, std::size_t, void* data);

        template <class T>
        void deliver(const void* data, std::size_t bytes, std::vector<T>& scratch);

        std::shared_ptr<Connection> m_connection;
        SampleType m_type;
        InputCallbacks m_callbacks;
        pa_stream* m_stream = nullptr;
        bool m_ready = false;
        bool m_failure_told = false;
        // For a block whose memory is not aligned for its type; the server's blocks normally are.
        std::vector<float> m_float_scratch;
        std::vector<std::int16_t> m_int_scratch;
    };

    PulseStream::~PulseStream()
    {
        if (!m_stream)
            return;
        // With the callbacks taken off under the lock, none can run once the lock is let go.
        LoopLock lock(m_connection->loop());
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    Result<void> PulseStream::connect(
        const std::string& source, const InputFormat& format, const pa_channel_map& source_map)
    {
        pa_sample_spec spec {};
        spec.format = format.type == SampleType::F32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
        spec.rate = format.sample_rate;
        spec.channels = static_cast<std::uint8_t>(format.channels);
        if ((format.type != SampleType::F32 && format.type != SampleType::I16)
            || format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return Error { pa_strerror(PA_ERR_NOTSUPPORTED) };

        pa_channel_map map = source_map;
        if (map.channels != spec.channels)
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(m_connection->context(), kStreamName, &spec, &map);
        if (!m_stream)
            return Error { m_connection->last_error() };
        pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseStream::on_read, this);

        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr); // the server's choice for everything else
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kBlockLength, &spec));
        auto flags
            = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(m_stream, source.c_str(), &attr, flags) < 0)
            return Error { m_connection->last_error() };
        pa_stream* stream = m_stream;
        bool settled = m_connection->wait([stream] {
            pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled)
            return Error { pa_strerror(PA_ERR_TIMEOUT) };
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return Error { m_connection->last_error() };
        m_ready = true;
        return {};
    }

    Result<void> PulseStream::play()
    {
        LoopLock lock(m_connection->loop());
        struct Outcome {
            pa_threaded_mainloop* loop;
            bool success = false;
        } outcome { m_connection->loop() };
        pa_operation* operation = pa_stream_cork(
            m_stream, 0,
            [](pa_stream*, int success, void* data) {
                auto* outcome = static_cast<Outcome*>(data);
                outcome->success = success != 0;
                Connection::wake(outcome->loop);
            },
            &outcome);
        if (!m_connection->finish(operation))
            return Error { operation ? pa_strerror(PA_ERR_TIMEOUT) : m_connection->last_error() };
        if (!outcome.success)
            return Error { m_connection->last_error() };
        return {};
    }

    void PulseStream::on_state(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        Connection::wake(self->m_connection->loop());
        // A failure while connecting is the connect's answer; afterwards it goes to the owner,
        // once.
        if (self->m_ready && !self->m_failure_told
            && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            self->m_failure_told = true;
            if (self->m_callbacks.on_error)
                self->m_callbacks.on_error(self->m_connection->last_error());
        }
    }

    void PulseStream::on_read(pa_stream* stream, std::size_t, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0)
                return;
            // No bytes with a length is a gap in the recording; nothing to hand over.
            if (bytes) {
                if (self->m_type == SampleType::F32)
                    self->deliver(bytes, length, self->m_float_scratch);
                else
                    self->deliver(bytes, length, self->m_int_scratch);
            }
            pa_stream_drop(stream);
        }
    }

    template <class T>
    void PulseStream::deliver(const void* data, std::size_t bytes, std::vector<T>& scratch)
    {
        std::size_t count = bytes / sizeof(T);
        const T* samples = static_cast<const T*>(data);
        if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0) {
            scratch.resize(count);
            std::memcpy(scratch.data(), data, count * sizeof(T));
            samples = scratch.data();
        }
        if (m_callbacks.on_data)
            m_callbacks.on_data(std::span<const T>(samples, count));
    }

    class PulseDevice final : public InputDevice {
    public:
        PulseDevice(std::shared_ptr<Connection> connection, std::string source, SourceFacts facts)
            : m_connection(std::move(connection))
            , m_source(std::move(source))
            , m_facts(std::move(facts))
        {
        }

        std::optional<std::string> name() override
        {
            if (!refresh() || m_facts.description.empty())
                return std::nullopt;
            return m_facts.description;
        }

        Result<InputFormat> default_input_format() override
        {
            if (auto refreshed = refresh(); !refreshed)
                return std::move(refreshed).take_error();
            return InputFormat { m_facts.spec.channels, m_facts.spec.rate,
                offered_type(m_facts.spec.format) };
        }

        Result<std::unique_ptr<InputStream>> build_input_stream(
            const InputFormat& format, InputCallbacks callbacks) override
        {
            auto stream
                = std::make_unique<PulseStream>(m_connection, format.type, std::move(callbacks));
            Result<void> connected = [&] {
                LoopLock lock(m_connection->loop());
                return stream->connect(m_source, format, m_facts.map);
            }();
            if (!connected)
                return std::move(connected).take_error();
            return std::unique_ptr<InputStream>(std::move(stream));
        }

    private:
        // Reads the source's facts again: it may have changed since the device was found.
        Result<void> refresh()
        {
            LoopLock lock(m_connection->loop());
            auto facts = query_source(*m_connection, m_source);
            if (!facts)
                return std::move(facts).take_error();
            m_facts = std::move(*facts);
            return {};
        }

        std::shared_ptr<Connection> m_connection;
        std::string m_source;
        SourceFacts m_facts;
    };

    class PulseCapture final : public AudioCapture {
    public:
        std::unique_ptr<InputDevice> default_input_device() override
        {
            auto connection = Connection::open();
            if (!connection)
                return nullptr;
            LoopLock lock(connection->loop());
            std::string source = query_default_source(*connection);
            if (source.empty())
                return nullptr;
            // A default that names a source the server no longer has is no device either.
            auto facts = query_source(*connection, source);
            if (!facts)
                return nullptr;
            return std::make_unique<PulseDevice>(connection, std::move(source), std::move(*facts));
        }
    };

} // namespace

std::shared_ptr<AudioCapture> system_audio_capture() { return std::make_shared<PulseCapture>(); }

} // namespace meldo::platform
