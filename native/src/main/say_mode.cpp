#include "main/say_mode.h"

#include "core/format.h"
#include "main/console.h"
#include "runtime/runtime_paths.h"
#include "speech/speak.h"

namespace meldo {

int run_say_mode(const std::vector<std::string>& args)
{
    const RuntimePaths paths = runtime_paths();
    const std::string voice = args.size() > 0 ? args[0] : kDefaultSayVoice;
    const std::string output = args.size() > 1 ? args[1] : kDefaultSayOutput;
    std::string text;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (i > 2)
            text += ' ';
        text += args[i];
    }
    auto seconds = speak(paths.root, paths.sherpa_bin, voice, text, 1.0f, SpeechOutput(output));
    if (!seconds) {
        print_failure("Ошибка: " + seconds.error().message);
        return 1;
    }
    // "с" is the Cyrillic letter.
    print_line("Готово: " + one_decimal(*seconds) + " с звучания -> " + output);
    return 0;
}

} // namespace meldo
