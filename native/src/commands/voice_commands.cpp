// Dictation from the microphone and speech synthesis. Until the recording and speech modules
// are part of the program, these answer as on a computer where neither a microphone nor a
// voice is installed: never with a made-up success.

#include "commands/handlers.h"
#include "engine/runtime_paths.h"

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

Reply cmd_tts_voices(Args&, const Context&) { return std::string("[]"); }

Reply cmd_tts_speak(Args& args, const Context&)
{
    std::string voice;
    std::string text;
    float speed = 1;
    std::optional<std::string> save_to;
    if (!args.read("voice", voice) || !args.read("text", text) || !args.read("speed", speed)
        || !args.read("saveTo", save_to))
        return args.failure();
    std::filesystem::path voices = runtime_paths().root / "models" / "tts";
    std::filesystem::path folder = voices / ("vits-piper-ru_RU-" + voice + "-medium-int8");
    if (!path_exists(folder))
        folder = voices / voice;
    return Error { "Не найден голос: " + (folder / ("ru_RU-" + voice + "-medium.onnx")).string() };
}

} // namespace meldo::commands
