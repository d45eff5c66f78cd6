#pragma once
// The pieces of the window, each in a file of its own, as the window assembles them.

#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "core/json.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::shell {

// Answers one shell call with a JSON text (ok) or a JSON string holding the message (not ok).
using Answer = std::function<void(bool ok, std::string json)>;

// assets_gtk.cpp: serves `scheme`://localhost/<key> from the asset table; any other path 404.
void register_asset_scheme(WebKitWebContext* context, const config::ShellConfig& config);

// dialogs_gtk.cpp: the shell's dialogs. Each shows without blocking the loop and answers once:
// open: a path, a list of paths (options.multiple) or null; save: a path or null;
// message: null once closed.
struct FileFilter {
    std::string name; // "Аудио и видео"
    std::vector<std::string> extensions; // without dots, matched in any letter case
};
struct DialogOptions {
    std::string title; // empty: the dialog's own title
    bool multiple = false; // open: several files
    bool directory = false; // open: a folder
    std::string default_path; // save: a file name, or a path whose folder the dialog opens in
    std::vector<FileFilter> filters; // open and save
    std::string kind; // message: "info", "warning" or "error"
};
// The page's dialog arguments: { options: { title, multiple, directory, defaultPath, kind,
// filters: [{ name, extensions }] }, message }; what is missing or of another kind keeps its
// default (empty).
DialogOptions dialog_options(const json::Value& args);
std::string dialog_message(const json::Value& args);
void run_open_dialog(GtkWindow* parent, const DialogOptions& options, Answer answer);
void run_save_dialog(GtkWindow* parent, const DialogOptions& options, Answer answer);
void run_message_dialog(
    GtkWindow* parent, const std::string& text, const DialogOptions& options, Answer answer);

// drop_gtk.cpp: files dragged over the view arrive as the events "drag-enter", "drag-leave" and
// "drop" ({"paths": [...]}, local files only); the view itself never sees the drag.
using EmitOnMain = std::function<void(std::string_view event, std::string payload)>;
void connect_drop_events(WebKitWebView* view, EmitOnMain emit);

// bridge_gtk.cpp: the page's calls and the program's events.
class Bridge {
public:
    explicit Bridge(const config::ShellConfig& config);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Where program commands go; set once, before any page loads.
    void set_dispatcher(commands::Dispatcher* dispatcher);
    // Places the two scripts in every page of the content manager and handles its messages.
    // Call before the view is created from it.
    void prepare(WebKitUserContentManager* manager);
    // The page's kept texts (a JSON object) for the pages loaded from now on, as
    // window.__meldoKept. Call before a load.
    void set_kept_texts(const std::string& json_object);
    // Takes the view (made from a prepared manager) into the bridge, under its window's label.
    void attach(WebKitWebView* view, GtkWindow* window, std::string label);
    // Sends an event to every view whose page listens to it; any thread.
    commands::EventSink event_sink();
    // The same, on the main thread.
    void emit(std::string_view event, const std::string& payload);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace meldo::shell
