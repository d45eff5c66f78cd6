#pragma once
// Speaking with a built-in neural voice. The library that does it runs in the speech worker, a
// process of its own (speech_worker.h), since a damaged voice can make the library end its
// process: then that one request fails, and the next one starts a fresh worker.
//
// One worker is kept between requests, holding the one loaded voice (tts_engine.h), so that the
// next text in the same voice only generates. It is started on first use, listed in the job
// table like any tool (the window's close ends it), and ends with the program.
//
// Threads: any thread. Requests for built-in voices run one at a time under one lock (loading
// and generating can each take seconds; a second request waits). Should a request end
// abnormally while it holds the lock (an exception), the lock is marked broken and every later
// request fails with "Движок озвучки занят".

#include "core/result.h"
#include "speech/speech_wav.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// Speaks the (already checked and trimmed) text with the built-in voice `id` into `output`,
// replacing it as platform::write_output_file would, at `speed` bounded to 0.5..2; answers the
// seconds of speech. The worker is handed the file it writes open (speech_worker.h). Failures:
// "Не найден голос: <id>" for an id that is no plain name (see is_plain_voice_name); "Не удалось
// сохранить <output>: <cause>" (SpeechOutput::place, told before the voice is loaded, or a write
// that failed); "Движок озвучки занят"; "Не удалось запустить движок озвучки: <os text>"; every
// failure of load_engine_voice and speak_with_loaded_voice (tts_engine.h); and, when the worker
// ends during the request, "Голос «<name>» не удалось загрузить: файл голоса повреждён или не
// подходит" while it was loading the voice, or "Озвучка неожиданно прервалась: движок озвучки
// остановился" once it had it. The unfinished file of a worker that ended is removed before the
// request fails.
Result<double> speak_with_builtin_voice(const std::filesystem::path& root,
    const std::filesystem::path& engine_folder, std::string_view id, std::string_view text,
    float speed, const SpeechOutput& output);

// Ends the worker, and with it the loaded voice; the next request starts a new one.
void drop_tts_engine();

// How a worker is started. The program's is kSpeechWorkerName (speech_worker.h) beside its own
// executable, wherever that lies (an installed copy, a build folder), never looked up on PATH.
struct SpeechWorkerCommand {
    std::filesystem::path exe;
    std::vector<std::string> args;
};

// For a program that lies elsewhere than the worker (a test program, a benchmark): the
// workers started from now on run `command`.
void use_speech_worker(SpeechWorkerCommand command);

} // namespace meldo
