// Dictation from the microphone and speech synthesis. Until the recording module is part of
// the program, the dictation commands answer as on a computer without a microphone: never
// with a made-up success.

#include "commands/handlers.h"
#include "engine/runtime_paths.h"
#include "speech/speech_request.h"
#include "speech/voices.h"

namespace meldo::commands {

Reply cmd_dictation_mic(Args&, const Context&) { return kNull; }

Reply cmd_dictation_start(Args&, const Context&)
{
    return Error {
        "Микрофон не найден. Подключите микрофон и разрешите доступ к нему в настройках системы."
    };
}

Reply cmd_dictation_stop(Args& args, const Context&)
{
    bool denoise = false;
    if (!args.read("denoise", denoise))
        return args.failure();
    // No recording can have started, so there is none to stop.
    return Error { "Запись не идёт" };
}

Reply cmd_tts_voices(Args&, const Context&)
{
    return voices_to_json(list_voices(runtime_paths().root));
}

Reply cmd_tts_speak(Args& args, const Context&)
{
    SpeechRequest request;
    if (!args.read("voice", request.voice) || !args.read("text", request.text)
        || !args.read("speed", request.speed) || !args.read("saveTo", request.save_to))
        return args.failure();
    auto result = run_speech_request(request);
    if (!result)
        return std::move(result).take_error();
    json::Writer out;
    write_json(out, *result);
    return out.take();
}

} // namespace meldo::commands
