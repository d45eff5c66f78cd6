#pragma once
// A choosable voice, and the built-in neural voices whose folders lie in the runtime folder.
// Nothing is cached: every call looks at the folders afresh. Any thread may call these.
//
// Built-in voice folder, under <runtime>/models/tts:
//   vits-piper-ru_RU-<id>-medium-int8/   (used when it exists, else the folder named <id>)
//       ru_RU-<id>-medium.onnx  tokens.txt  espeak-ng-data/

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// One choosable voice: `id` is what the page sends back, `name` what it shows.
struct Voice {
    std::string id;
    std::string name;

    bool operator==(const Voice&) const = default;
};

struct BuiltinVoice {
    std::string_view id;
    std::string_view name;
};

inline constexpr BuiltinVoice kBuiltinVoices[] = {
    { "denis", "Денис (мужской)" },
    { "dmitri", "Дмитрий (мужской)" },
};

// A built-in voice as a sentence names it: "Дмитрий" for "dmitri" (its shown name without the
// part in brackets); an id outside the table stands for itself, as text.
std::string builtin_voice_name(std::string_view id);

// Whether a voice name can stand as one name inside a folder: it is refused when it begins
// with "/", holds a "/" anywhere, holds "..", or holds a NUL. Refused names are never joined
// into a path.
bool is_plain_voice_name(std::string_view name);

// "Не найден голос: <id>" for an id refused by is_plain_voice_name, the id shown as text
// (a NUL or an unreadable byte as U+FFFD).
std::string refused_voice_message(std::string_view id);

// The voice folder of a built-in id (see above); it need not exist.
std::filesystem::path voice_model_dir(const std::filesystem::path& root, std::string_view id);

// "ru_RU-<id>-medium.onnx" inside the voice folder.
std::filesystem::path voice_model_file(const std::filesystem::path& root, std::string_view id);

// The rows of kBuiltinVoices whose voice folder exists, in table order.
std::vector<Voice> builtin_voices(const std::filesystem::path& root);

} // namespace meldo
