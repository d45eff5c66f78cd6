#include "speech/voices.h"
#include "platform/paths.h"

#include "core/text.h"
#include "runtime/runtime_paths.h"

namespace meldo {

namespace fs = std::filesystem;

std::string builtin_voice_name(std::string_view id)
{
    for (const BuiltinVoice& row : kBuiltinVoices) {
        if (row.id == id)
            return std::string(row.name.substr(0, row.name.find(" (")));
    }
    return decode_utf8_lossy(id);
}

bool is_plain_voice_name(std::string_view name)
{
    return name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::string refused_voice_message(std::string_view id)
{
    std::string shown = decode_utf8_lossy(id);
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at))
        shown.replace(at, 1, "\uFFFD");
    return "Не найден голос: " + shown;
}

fs::path voice_model_dir(const fs::path& root, std::string_view id)
{
    fs::path voices = root / "models" / "tts";
    std::string name(id);
    fs::path packaged = voices / ("vits-piper-ru_RU-" + name + "-medium-int8");
    if (platform::path_exists(packaged))
        return packaged;
    return voices / name;
}

fs::path voice_model_file(const fs::path& root, std::string_view id)
{
    return voice_model_dir(root, id) / ("ru_RU-" + std::string(id) + "-medium.onnx");
}

std::vector<Voice> builtin_voices(const fs::path& root)
{
    std::vector<Voice> voices;
    for (const BuiltinVoice& row : kBuiltinVoices) {
        if (platform::path_exists(voice_model_dir(root, row.id)))
            voices.push_back({ std::string(row.id), std::string(row.name) });
    }
    return voices;
}

} // namespace meldo
