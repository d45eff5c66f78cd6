// Speech synthesis: the voice list and speaking a text.

#include "commands/handlers.h"
#include "runtime/runtime_paths.h"
#include "speech/speech_request.h"
#include "speech/voice_list.h"

namespace meldo::commands {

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
    auto result = TRY(run_speech_request(request));
    json::Writer out;
    write_json(out, result);
    return out.take();
}

} // namespace meldo::commands
