#include "speech/speech_worker.h"

#include "platform/system.h"
#include "speech/tts_engine.h"

#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

namespace meldo {

namespace {

    void append_length(std::string& out, std::size_t length)
    {
        const auto value = static_cast<std::uint32_t>(length);
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }

    std::uint32_t read_length(std::string_view four)
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(four[i]);
        return value;
    }

    std::string encode_fields(std::initializer_list<std::string_view> fields)
    {
        std::string out;
        for (std::string_view field : fields) {
            append_length(out, field.size());
            out.append(field);
        }
        return out;
    }

    // Exactly `count` fields that fill the frame, or nothing.
    std::optional<std::vector<std::string>> decode_fields(std::string_view frame, std::size_t count)
    {
        std::vector<std::string> fields;
        while (fields.size() < count) {
            if (frame.size() < 4)
                return std::nullopt;
            std::uint32_t length = read_length(frame);
            frame.remove_prefix(4);
            if (frame.size() < length)
                return std::nullopt;
            fields.emplace_back(frame.substr(0, length));
            frame.remove_prefix(length);
        }
        if (!frame.empty())
            return std::nullopt;
        return fields;
    }

    template <class Number> std::string number_text(Number value)
    {
        char text[64];
        auto written = std::to_chars(text, text + sizeof text, value);
        return std::string(text, written.ptr);
    }

    template <class Number> std::optional<Number> read_number(std::string_view text)
    {
        Number value {};
        auto read = std::from_chars(text.data(), text.data() + text.size(), value);
        if (read.ec != std::errc() || read.ptr != text.data() + text.size())
            return std::nullopt;
        return value;
    }

} // namespace

std::string encode_request(const WorkerRequest& request)
{
    return encode_fields({ request.root, request.engine_folder, request.voice, request.text,
        number_text(request.speed), request.output });
}

std::optional<WorkerRequest> decode_request(std::string_view frame)
{
    auto fields = decode_fields(frame, 6);
    if (!fields)
        return std::nullopt;
    auto speed = read_number<float>((*fields)[4]);
    if (!speed)
        return std::nullopt;
    return WorkerRequest { std::move((*fields)[0]), std::move((*fields)[1]),
        std::move((*fields)[2]), std::move((*fields)[3]), *speed, std::move((*fields)[5]) };
}

std::string encode_answer(const WorkerAnswer& answer)
{
    if (answer.seconds)
        return encode_fields({ "ok", number_text(*answer.seconds), answer.loaded_voice });
    return encode_fields({ "error", answer.seconds.error().message, answer.loaded_voice });
}

std::optional<WorkerAnswer> decode_answer(std::string_view frame)
{
    auto fields = decode_fields(frame, 3);
    if (!fields)
        return std::nullopt;
    const std::string& status = (*fields)[0];
    if (status == "ok") {
        auto seconds = read_number<double>((*fields)[1]);
        if (!seconds)
            return std::nullopt;
        return WorkerAnswer { *seconds, std::move((*fields)[2]) };
    }
    if (status == "error")
        return WorkerAnswer { Error { std::move((*fields)[1]) }, std::move((*fields)[2]) };
    return std::nullopt;
}

std::string encode_speaking_note() { return encode_fields({ "speaking" }); }

bool is_speaking_note(std::string_view frame)
{
    auto fields = decode_fields(frame, 1);
    return fields && fields->front() == "speaking";
}

std::optional<std::string> read_worker_frame(platform::Pipe& pipe, platform::HeldFile* handed)
{
    auto length = handed ? pipe.read_exactly(4, *handed) : pipe.read_exactly(4);
    if (!length)
        return std::nullopt;
    std::uint32_t size = read_length(*length);
    if (size > kLongestWorkerFrame)
        return std::nullopt;
    return pipe.read_exactly(size);
}

Result<void> write_worker_frame(platform::Pipe& pipe, std::string_view frame, int handed)
{
    std::string bytes;
    bytes.reserve(4 + frame.size());
    append_length(bytes, frame.size());
    bytes.append(frame);
    return pipe.write_all(bytes, handed);
}

int run_speech_worker()
{
    platform::use_user_locale_for_messages();
    platform::ignore_broken_pipes();
    auto channel = platform::take_starter_channel();
    if (!channel)
        return 1;
    // The program ends its worker itself, whatever reaches the terminal's process group.
    platform::ignore_stop_signals();
    // Each request allocates and frees the same large buffers of the engine.
    platform::keep_freed_memory_for_reuse();
    for (;;) {
        platform::HeldFile output;
        auto frame = read_worker_frame(channel->from_starter, &output);
        if (!frame)
            return 0;
        auto request = decode_request(*frame);
        if (!request || !output.is_open())
            return 1;
        auto loaded = load_engine_voice(request->root, request->engine_folder, request->voice);
        if (loaded && !write_worker_frame(channel->to_starter, encode_speaking_note()))
            return 1;
        auto spoken = [&]() -> Result<double> {
            TRY(loaded);
            SpokenWav speech = TRY(speak_with_loaded_voice(request->text, request->speed));
            if (auto written = platform::write_from_start(output, speech.bytes); !written)
                return fail("Не удалось сохранить " + request->output, written.error().message);
            return speech.seconds;
        };
        WorkerAnswer answer { spoken(), std::string(loaded_engine_voice()) };
        if (!write_worker_frame(channel->to_starter, encode_answer(answer)))
            return 1;
    }
}

} // namespace meldo
