// Speech synthesis: the voice list and speaking a text.

#include "commands/handlers.h"
#include "commands/running_work.h"
#include "runtime/runtime_paths.h"
#include "speech/speech_request.h"
#include "speech/voice_list.h"

namespace meldo::commands {

namespace {

    Reply speech_reply(Result<SpeechResult> result)
    {
        if (!result)
            return result.error();
        json::Writer out;
        write_json(out, *result);
        return out.take();
    }

} // namespace

Reply cmd_tts_voices(Args&, const Context&)
{
    return voices_to_json(list_voices(runtime_paths().root));
}

Reply cmd_tts_speak(Args& args, const Context& context)
{
    SpeechRequest request;
    if (!args.read("voice", request.voice) || !args.read("text", request.text)
        || !args.read("speed", request.speed) || !args.read("saveTo", request.save_to))
        return args.failure();
    // A speech saved into a file is news for a page loaded again; one for listening is not.
    if (!request.save_to)
        return speech_reply(run_speech_request(request));
    auto running = context.running->begin("tts_speak", *request.save_to, *request.save_to,
        "В этот файл уже сохраняется озвучка: дождитесь конца");
    if (!running)
        return running.error();
    return held_when_unheard(speech_reply(run_speech_request(request)));
}

} // namespace meldo::commands
