#include "speech/speak.h"

#include "core/text.h"
#include "speech/builtin_voices.h"
#include "speech/system_voices.h"

namespace meldo {

Result<double> speak(const std::filesystem::path& root, const std::filesystem::path& engine_folder,
    std::string_view voice, std::string_view text, float speed, const SpeechOutput& output)
{
    std::string_view trimmed = trim(text);
    if (trimmed.empty())
        return Error { "Нечего озвучивать: текст пустой" };
    if (char_count(trimmed) > kMaxSpeechCharacters)
        return Error { "Слишком длинный текст: за один раз до 20 000 символов" };
    if (voice.starts_with(kSystemVoicePrefix))
        return speak_with_system_voice(voice, trimmed, speed, output);
    return speak_with_builtin_voice(root, engine_folder, voice, trimmed, speed, output);
}

} // namespace meldo
