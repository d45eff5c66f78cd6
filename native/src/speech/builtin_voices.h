#pragma once
// Speaking with a built-in neural voice (a Piper VITS model with its espeak-ng data) through the
// sherpa-onnx C library, which is loaded at run time from the speech engine folder together
// with ONNX Runtime.
//
// One engine, for one voice, stays loaded in a process-wide cache, so that the next text in
// the same voice only generates; asking for another voice releases it first, and a failed load
// leaves the cache empty. The cache lives until the process ends.
//
// Threads: any thread. Requests for built-in voices run one at a time under the cache's lock
// (loading and generating can each take seconds; a second request waits). Should a request end
// abnormally while it holds the lock (an exception out of the library), the lock is marked
// broken and every later request fails with "Движок озвучки занят".

#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace meldo {

inline constexpr std::string_view kSpeechLibraryName = "libsherpa-onnx-c-api.so";
inline constexpr std::string_view kOnnxRuntimeLibraryName = "libonnxruntime.so";

struct SpeechLibraries {
    std::filesystem::path c_api;
    std::filesystem::path onnxruntime;
};

// The C API library in the engine folder, else in <engine folder>/../lib; ONNX Runtime in the
// engine folder, else beside the C API library. Fails with "Не найдена библиотека озвучки
// libsherpa-onnx-c-api.so" or "Не найдена библиотека libonnxruntime.so".
Result<SpeechLibraries> find_speech_libraries(const std::filesystem::path& engine_folder);

// Whether the library reads this tokens.txt without ending the process: every line is a
// single character and a whole number ("a 12") or a number alone (the blank), no character
// twice, and the pad, start and end marks "_", "^" and "$" are there.
bool is_readable_piper_tokens(std::string_view text);

// Speaks the (already checked and trimmed) text with the built-in voice `id` into `output`,
// replacing it, at `speed` bounded to 0.5..2; answers the seconds of speech. Failures, in the
// order they can come: "Не найден голос: <id>" for an id that is no plain name (see
// is_plain_voice_name); "Движок озвучки занят"; "Не найден голос: <missing file>";
// "Движок озвучки не смог загрузить голос"; the two library texts above; "Не удалось
// загрузить onnxruntime (<path>): <loader text>"; "Не удалось загрузить движок озвучки
// (<path>): <loader text>"; "В движке нет нужной функции: <loader text>"; <loader text>;
// "В тексте недопустимые символы"; "Не удалось озвучить текст"; "Не удалось сохранить
// <output>: <os text>".
Result<double> speak_with_builtin_voice(const std::filesystem::path& root,
    const std::filesystem::path& engine_folder, std::string_view id, std::string_view text,
    float speed, const std::filesystem::path& output);

// Releases the cached engine, if any: the engine, then ONNX Runtime, then the C API library.
void drop_tts_engine();

} // namespace meldo
