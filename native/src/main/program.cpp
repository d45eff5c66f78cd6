#include "main/program.h"

#include "commands/kept_record.h"
#include "engine/job_table.h"
#include "main/media_modes.h"
#include "main/say_mode.h"
#include "main/selftest.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/working_paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

namespace {

    // A command-line mode: takes the arguments after its switch, answers the exit code.
    using ModeRun = int (*)(const std::vector<std::string>& args);

    struct Mode {
        std::string_view name; // compared with argument 1 byte for byte
        ModeRun run;
    };

    int run_selftest_mode(const std::vector<std::string>& args) { return run_selftest(args); }

    // The window's configuration is built on a thread of its own with a stack of this size, while
    // the main thread waits for it.
    constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

    // At the window's close request and at its destruction: no tool outlives the window. The
    // transcriptions, media edits and voices end at once, and none starts afterwards. Closed by
    // the person, the program leaves nothing to come back at the next start but the recordings
    // that wait to be recognised; ended by a stop signal (the session ends), it keeps everything
    // for the next start, as a crash would, and no change from here on.
    void on_window_close(shell::WindowEnd end)
    {
        if (end == shell::WindowEnd::BySignal)
            commands::keep_kept_record_for_next_start();
        close_job_table();
        if (end == shell::WindowEnd::ByPerson)
            commands::close_kept_record();
    }

    // Once the display answers: a start that cannot show a window leaves no record behind.
    // Without its record the program runs on; only an abnormal end would then lose the page's
    // unsaved work.
    void open_record()
    {
        if (auto opened = commands::open_kept_record(commands::kept_records_folder()); !opened)
            std::fprintf(stderr, "Не удалось открыть запись несохранённой работы: %s\n",
                opened.error().message.c_str());
    }

    // After Ctrl+C, SIGTERM or a hang-up a mode's running tool is killed (the speech worker
    // too), and so is every tool it starts afterwards; its run then cleans up on the way out as
    // after a failure. Should it not have ended this long after the signal, the process ends
    // anyway, its working files removed.
    constexpr std::chrono::milliseconds kStopDeadline { 1000 };

    void on_stop_signal(int) { close_job_table(); }

    // The mode's exit code. A stop signal that made the run fail answers 128 plus its number
    // (130 for Ctrl+C, 129 for a hang-up), as a shell reports a program that the signal ended.
    // One that came once the mode had succeeded (its output in place, «Готово» said) stopped
    // nothing: the run answers 0 as it would have without it.
    int run_mode(const Mode& mode, const std::vector<std::string>& args)
    {
        platform::handle_stop_signals(kStopDeadline, on_stop_signal);
        int code = mode.run(args);
        if (int signal = platform::stop_signal(); signal && code != 0) {
            platform::remove_working_paths();
            std::fflush(stdout);
            std::_Exit(128 + signal);
        }
        return code;
    }

    constexpr Mode kModes[] = {
        { "--cut", run_cut_mode },
        { "--say", run_say_mode },
        { "--subs", run_subs_mode },
        { "--selftest", run_selftest_mode },
    };

} // namespace

int run_window(const ContextBuilder& build_context, ShellRun shell)
{
    std::optional<config::ShellConfig> built;
    std::string fault;
    auto thread = platform::run_on_thread_and_wait(kConfigStackBytes, "config", [&] {
        try {
            built = build_context();
        } catch (const std::exception& error) {
            fault = error.what();
        } catch (...) {
            fault = "unknown fault";
        }
    });
    if (!thread) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
            thread.error().message.c_str());
        return 101;
    }
    if (!built) {
        std::fprintf(stderr, "thread 'config' ended in a fault: %s\n", fault.c_str());
        std::fputs("Не удалось создать настройки приложения: сбой при их построении\n", stderr);
        return 101;
    }
    shell::Services services {
        .on_display = open_record,
        .make_dispatcher =
            [](commands::EventSink events) {
                return std::make_unique<commands::Dispatcher>(std::move(events));
            },
        .on_window_close = on_window_close,
        .kept_page_texts = commands::kept_page_texts,
    };
    auto ran = shell(std::move(*built), std::move(services));
    if (!ran) {
        std::fprintf(stderr, "не удалось запустить приложение: %s\n", ran.error().message.c_str());
        return 101;
    }
    return *ran;
}

int run_program(int argc, char** argv, ShellRun shell)
{
    platform::use_user_locale_for_messages();
    platform::ignore_broken_pipes();
    auto run_window = [shell] { return meldo::run_window(config::context, shell); };
    if (argc < 2)
        return run_window();
    const std::string_view first = argv[1];
    for (const Mode& mode : kModes) {
        if (first == mode.name)
            return run_mode(mode, std::vector<std::string>(argv + 2, argv + argc));
    }
    return run_window();
}

} // namespace meldo
