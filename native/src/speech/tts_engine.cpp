#include "speech/tts_engine.h"
#include "platform/paths.h"

#include "core/text.h"
#include "platform/files.h"
#include "platform/library.h"
#include "runtime/runtime_paths.h"
#include "settings/settings.h"
#include "speech/sherpa_tts_api.h"
#include "speech/speech_wav.h"
#include "speech/voices.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>

namespace meldo {

namespace fs = std::filesystem;

namespace {

    struct TtsEngine {
        std::string voice;
        sherpa::DestroyOfflineTts* destroy = nullptr;
        sherpa::OfflineTtsGenerate* generate = nullptr;
        sherpa::DestroyOfflineTtsGeneratedAudio* destroy_audio = nullptr;
        // Members go in reverse order: ONNX Runtime is released before the C API library.
        platform::Library c_api;
        platform::Library onnxruntime;
        const sherpa::OfflineTts* handle = nullptr;

        TtsEngine() = default;
        TtsEngine(const TtsEngine&) = delete;
        TtsEngine& operator=(const TtsEngine&) = delete;
        ~TtsEngine()
        {
            if (handle)
                destroy(handle);
        }
    };

    // Never destroyed: unloading the libraries while the worker exits gains nothing.
    std::unique_ptr<TtsEngine>& cached_engine()
    {
        static auto* engine = new std::unique_ptr<TtsEngine>();
        return *engine;
    }

    // A NUL-terminated copy; a text holding a NUL gives the empty string.
    std::string to_c_string(std::string_view text)
    {
        return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
    }

    // dlopen() searches for a name without a slash; a path from the current folder always has one.
    fs::path absolute_path(const fs::path& path)
    {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        return ec ? path : absolute;
    }

    bool is_file(const fs::path& path)
    {
        std::error_code ec;
        return fs::is_regular_file(path, ec);
    }

    // The library ends its whole process on some broken voice folders; what can be told from
    // outside is refused here first, with a message that names what is missing.
    Result<void> check_voice_folder(
        const fs::path& model, const fs::path& tokens, const fs::path& espeak_data)
    {
        if (!is_file(model))
            return fail("Не найден голос", platform::display_text(model));
        if (!is_file(tokens))
            return fail("Не найден голос", platform::display_text(tokens));
        fs::path phontab = espeak_data / "phontab";
        if (!is_file(phontab))
            return fail("Не найден голос", platform::display_text(phontab));
        auto text = platform::read_file(tokens);
        if (!text || !is_readable_piper_tokens(*text))
            return Error { "Движок озвучки не смог загрузить голос" };
        return {};
    }

    Result<std::unique_ptr<TtsEngine>> load_tts_engine(
        const fs::path& root, const fs::path& engine_folder, std::string_view id)
    {
        const fs::path folder = voice_model_dir(root, id);
        const fs::path model = voice_model_file(root, id);
        if (!platform::path_exists(model))
            return fail("Не найден голос", platform::display_text(model));
        const fs::path tokens = folder / "tokens.txt";
        const fs::path espeak_data = folder / "espeak-ng-data";
        TRY(check_voice_folder(model, tokens, espeak_data));

        auto libraries = TRY(find_speech_libraries(engine_folder));
        auto onnxruntime = platform::Library::load(absolute_path(libraries.onnxruntime));
        if (!onnxruntime) {
            return fail("Не удалось загрузить onnxruntime ("
                    + platform::display_text(libraries.onnxruntime) + ")",
                onnxruntime.error().message);
        }
        auto c_api = platform::Library::load(absolute_path(libraries.c_api));
        if (!c_api) {
            return fail("Не удалось загрузить движок озвучки ("
                    + platform::display_text(libraries.c_api) + ")",
                c_api.error().message);
        }

        auto engine = std::make_unique<TtsEngine>();
        auto create = c_api->function<sherpa::CreateOfflineTts>(sherpa::kCreateOfflineTtsName);
        if (!create)
            return fail("В движке нет нужной функции", create.error().message);
        auto destroy
            = TRY(c_api->function<sherpa::DestroyOfflineTts>(sherpa::kDestroyOfflineTtsName));
        auto generate
            = TRY(c_api->function<sherpa::OfflineTtsGenerate>(sherpa::kOfflineTtsGenerateName));
        auto destroy_audio = TRY(c_api->function<sherpa::DestroyOfflineTtsGeneratedAudio>(
            sherpa::kDestroyGeneratedAudioName));

        const std::string model_text = to_c_string(model.string());
        const std::string tokens_text = to_c_string(tokens.string());
        const std::string data_text = to_c_string(espeak_data.string());
        const std::string provider = to_c_string("cpu");

        sherpa::TtsConfig config;
        std::memset(&config, 0, sizeof config);
        config.model.vits.model = model_text.c_str();
        config.model.vits.tokens = tokens_text.c_str();
        config.model.vits.data_dir = data_text.c_str();
        config.model.vits.noise_scale = 0.667f;
        config.model.vits.noise_scale_w = 0.8f;
        config.model.vits.length_scale = 1.0f;
        config.model.num_threads = static_cast<std::int32_t>(std::min<std::uint64_t>(
            effective_threads(load_settings()), std::numeric_limits<std::int32_t>::max()));
        config.model.debug = 0;
        config.model.provider = provider.c_str();
        config.max_num_sentences = 1;
        config.silence_scale = 0.2f;

        const sherpa::OfflineTts* handle = (*create)(&config);
        if (!handle)
            return Error { "Движок озвучки не смог загрузить голос" };

        engine->voice = std::string(id);
        engine->destroy = destroy;
        engine->generate = generate;
        engine->destroy_audio = destroy_audio;
        engine->c_api = std::move(*c_api);
        engine->onnxruntime = std::move(*onnxruntime);
        engine->handle = handle;
        return engine;
    }

} // namespace

Result<SpeechLibraries> find_speech_libraries(const fs::path& engine_folder)
{
    auto first_existing
        = [](std::initializer_list<fs::path> candidates) -> std::optional<fs::path> {
        for (const fs::path& candidate : candidates) {
            if (platform::path_exists(candidate))
                return candidate;
        }
        return std::nullopt;
    };
    // ".." is joined as it stands, not resolved.
    auto c_api = first_existing(
        { engine_folder / kSpeechLibraryName, engine_folder / ".." / "lib" / kSpeechLibraryName });
    if (!c_api)
        return Error { "Не найдена библиотека озвучки " + std::string(kSpeechLibraryName) };
    auto onnxruntime = first_existing({ engine_folder / kOnnxRuntimeLibraryName,
        c_api->parent_path() / kOnnxRuntimeLibraryName });
    if (!onnxruntime)
        return Error { "Не найдена библиотека " + std::string(kOnnxRuntimeLibraryName) };
    return SpeechLibraries { *c_api, *onnxruntime };
}

bool is_readable_piper_tokens(std::string_view text)
{
    // "a 12" or, for the blank, " 3" (the character cannot be told apart from the separator).
    std::set<char32_t> seen;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || !is_valid_utf8(line))
            return false;
        line.remove_prefix(first);
        std::size_t gap = line.find_first_of(" \t");
        std::string_view symbol = gap == std::string_view::npos ? " " : line.substr(0, gap);
        std::string_view number = gap == std::string_view::npos ? line : trim(line.substr(gap));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        std::u32string characters = to_u32(symbol);
        if (characters.size() != 1 || !seen.insert(characters.front()).second)
            return false;
    }
    return seen.count(U'_') && seen.count(U'^') && seen.count(U'$');
}

Result<void> load_engine_voice(
    const fs::path& root, const fs::path& engine_folder, std::string_view id)
{
    std::unique_ptr<TtsEngine>& cached = cached_engine();
    if (!cached || cached->voice != id) {
        cached.reset();
        cached = TRY(load_tts_engine(root, engine_folder, id));
    }
    return {};
}

Result<SpokenWav> speak_with_loaded_voice(std::string_view text, float speed)
{
    if (!cached_engine())
        return Error { "Движок озвучки не загружен" };
    TtsEngine& engine = *cached_engine();

    if (text.find('\0') != std::string_view::npos)
        return Error { "В тексте недопустимые символы" };
    const std::string c_text = to_c_string(text);
    const float bounded_speed = std::clamp(speed, 0.5f, 2.0f);

    auto release_audio
        = [&engine](const sherpa::GeneratedAudio* audio) { engine.destroy_audio(audio); };
    std::unique_ptr<const sherpa::GeneratedAudio, decltype(release_audio)> audio(
        engine.generate(engine.handle, c_text.c_str(), 0, bounded_speed), release_audio);
    if (!audio)
        return Error { "Не удалось озвучить текст" };

    const std::int32_t count = audio->samples ? std::max(audio->n, 0) : 0;
    const std::int32_t sample_rate = audio->sample_rate;
    SpokenWav spoken { encode_speech_wav(
                           std::span<const float>(audio->samples, static_cast<std::size_t>(count)),
                           sample_rate),
        static_cast<double>(count) / std::max(sample_rate, 1) };
    audio.reset();
    return spoken;
}

std::string_view loaded_engine_voice()
{
    const std::unique_ptr<TtsEngine>& cached = cached_engine();
    return cached ? std::string_view(cached->voice) : std::string_view();
}

} // namespace meldo
