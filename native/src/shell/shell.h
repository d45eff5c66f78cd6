#pragma once
// The window: a WebKitGTK web view showing the page from the executable's asset table, with
// the bridge through which the page calls the program's commands, hears its events and opens
// the shell's dialogs. This header is free of toolkit types; everything GTK, GLib and WebKit
// lives in this folder's *_gtk.cpp files.
//
// Threads: run() takes the calling thread (the process's main thread) for the window's event
// loop and returns when the window has closed and the dispatcher's tasks have ended; should
// they take longer than a moment, the process ends without returning. Commands may answer from any
// thread; the shell brings every answer and event to the main thread itself.

#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "core/result.h"

#include <functional>
#include <memory>

namespace meldo::shell {

// What closed the window: the person (its close button, or the page's own close), or a stop
// signal (the session ends, `kill`, Ctrl+C in the terminal that started the program).
enum class WindowEnd { ByPerson, BySignal };

struct Services {
    // Called once, on the main thread, when the display has answered and before the window is
    // built: a start that finds no display ends before it.
    std::function<void()> on_display;
    // Makes the dispatcher of the page's commands around the sink through which it sends
    // events to the page. Called once, on the main thread, before the window opens.
    std::function<std::unique_ptr<commands::Dispatcher>(commands::EventSink)> make_dispatcher;
    // Called on the main thread at the window's close request and again at its destruction;
    // it never keeps the window open.
    std::function<void(WindowEnd)> on_window_close;
    // The page's kept texts as a JSON object (key -> text), which every page the window loads
    // finds as window.__meldoKept. Main thread.
    std::function<std::string()> kept_page_texts;
};

// Builds the application from `config`, opens its window and runs until the window closes.
// Answers the process's exit code: 0, or 128 plus the signal's number when a stop signal
// (SIGINT, SIGTERM, SIGHUP) closed the window. A stop signal that comes before the window is
// built (a display that does not answer) ends the process at once with that code. Fails,
// before any window shows, when the application cannot be built (no display, for one), with
// the toolkit's description of the cause.
Result<int> run(config::ShellConfig config, Services services);

} // namespace meldo::shell
