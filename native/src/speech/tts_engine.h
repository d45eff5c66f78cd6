#pragma once
// The engine of the built-in neural voices (a Piper VITS model with its espeak-ng data): the
// sherpa-onnx C library, loaded at run time from the speech engine folder together with ONNX
// Runtime.
//
// This runs only inside the speech worker (speech_worker.h), never in the program itself: on
// some damaged voices (a model file cut short) the library ends its whole process, and that
// must cost one request, not the person's work.
//
// One engine, for one voice, stays loaded between requests, so that the next text in the same
// voice only generates; asking for another voice releases it first, and a failed load leaves
// none loaded. Threads: the worker's one thread.

#include "core/result.h"
#include "speech/speech_wav.h"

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

// Loads the built-in voice `id`, a plain name, unless it is the one loaded: another voice is
// released first, and a failed load leaves none loaded. Failures, in the order they can come:
// "Не найден голос: <missing file>"; "Движок озвучки не смог загрузить голос"; the two library
// texts above; "Не удалось загрузить onnxruntime (<path>): <loader text>"; "Не удалось загрузить
// движок озвучки (<path>): <loader text>"; "В движке нет нужной функции: <loader text>";
// <loader text>.
Result<void> load_engine_voice(const std::filesystem::path& root,
    const std::filesystem::path& engine_folder, std::string_view id);

// Speaks the (already checked and trimmed) text with the loaded voice at `speed` bounded to
// 0.5..2; answers the WAV file's bytes and the seconds of speech. Failures: "Движок озвучки не
// загружен"; "В тексте недопустимые символы"; "Не удалось озвучить текст". The voice stays
// loaded.
Result<SpokenWav> speak_with_loaded_voice(std::string_view text, float speed);

// The voice whose engine is loaded now; empty when none is.
std::string_view loaded_engine_voice();

} // namespace meldo
