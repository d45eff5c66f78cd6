#include "main/say_mode.h"

#include "engine/job_table.h"
#include "main/media_modes.h"
#include "runtime/runtime_paths.h"
#include "speech/speak.h"

#include <cstdio>

namespace meldo {

namespace {

    void print_line(const std::string& line)
    {
        if (is_job_table_closed())
            return; // stopped by a signal: the run was cut short, and there is nothing to say
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

} // namespace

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
    auto seconds = speak(paths.root, paths.sherpa_bin, voice, text, 1.0f, output);
    if (!seconds) {
        print_line("Ошибка: " + seconds.error().message);
        return 1;
    }
    // "с" is the Cyrillic letter.
    print_line("Готово: " + one_decimal(*seconds) + " с звучания -> " + output);
    return 0;
}

} // namespace meldo
