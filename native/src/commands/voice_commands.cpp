// Speech synthesis. Until the speech module is part of the program, these answer as on a
// computer where no voice is installed: never with a made-up success.

#include "commands/handlers.h"
#include "platform/paths.h"
#include "runtime/runtime_paths.h"

namespace meldo::commands {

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
    if (!platform::path_exists(folder))
        folder = voices / voice;
    return Error { "Не найден голос: " + (folder / ("ru_RU-" + voice + "-medium.onnx")).string() };
}

} // namespace meldo::commands
