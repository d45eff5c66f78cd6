#pragma once
// Speaking a text into a WAV file: the one entry of the speech module for the window's command
// and the --say mode. Voices whose id begins with "win:" are the system's (espeak-ng), every
// other id names a built-in neural voice; see system_voices.h and builtin_voices.h for how each
// runs and which of their failures reach the caller.
//
// Runs on the calling thread until the file is written (seconds for a long text).

#include "core/result.h"
#include "speech/speech_wav.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace meldo {

inline constexpr std::size_t kMaxSpeechCharacters = 20'000;

// Trims White_Space at both ends of the text, refuses an empty text ("Нечего озвучивать: текст
// пустой") and one of more than 20,000 characters ("Слишком длинный текст: за один раз до 20 000
// символов"), then speaks it with the voice into `output` (replaced). `root` is the runtime
// folder, `engine_folder` the sherpa-onnx folder; speed 1 is normal. Answers the seconds of
// speech.
Result<double> speak(const std::filesystem::path& root, const std::filesystem::path& engine_folder,
    std::string_view voice, std::string_view text, float speed, const SpeechOutput& output);

} // namespace meldo
