#include "shell/main_thread.h"
#include "shell/shell_gtk.h"

#include <algorithm>
#include <set>
#include <vector>

namespace meldo::shell {

namespace {

    using nlohmann::json;

    // Message texts may hold bytes that are not UTF-8; the page gets U+FFFD in their place.
    std::string dump(const json& value)
    {
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    std::string js_string(std::string_view text) { return dump(json(std::string(text))); }

    config::Origin origin_of(WebKitWebView* view, std::string_view scheme)
    {
        const char* uri = webkit_web_view_get_uri(view);
        std::string prefix = std::string(scheme) + "://";
        return uri && std::string_view(uri).starts_with(prefix) ? config::Origin::Local
                                                                : config::Origin::Remote;
    }

} // namespace

struct View {
    unsigned serial = 0;
    WebKitWebView* view = nullptr; // owned by its window
    GtkWindow* window = nullptr;
    std::string label;
    std::set<std::string, std::less<>> listened; // events the current page subscribed to
};

struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
    std::vector<config::Permission> permissions;
    std::string scheme;
    std::string bridge_script;
    std::string dialog_script;
    commands::Dispatcher* dispatcher = nullptr;
    std::vector<View> views; // main thread only
    unsigned next_serial = 1;

    View* find(unsigned serial)
    {
        auto found = std::find_if(
            views.begin(), views.end(), [&](const View& v) { return v.serial == serial; });
        return found == views.end() ? nullptr : &*found;
    }

    View* find(WebKitWebView* view)
    {
        auto found = std::find_if(
            views.begin(), views.end(), [&](const View& v) { return v.view == view; });
        return found == views.end() ? nullptr : &*found;
    }

    // Main thread. The view may have gone, or loaded another page whose ids differ: then the
    // page finds no call of that id and the answer is dropped there.
    void deliver(unsigned serial, const std::string& id, bool ok, const std::string& text)
    {
        View* target = find(serial);
        if (!target)
            return;
        std::string script = "window.__meldoAnswer(" + js_string(id) + "," + (ok ? "true" : "false")
            + "," + js_string(text) + ")";
        webkit_web_view_evaluate_javascript(
            target->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Any thread: an answer travels to the main thread first.
    Answer answer_for(unsigned serial, std::string id)
    {
        std::weak_ptr<State> weak = weak_from_this();
        return [weak, serial, id = std::move(id)](bool ok, std::string text) {
            post_to_main([weak, serial, id, ok, text = std::move(text)] {
                if (auto state = weak.lock())
                    state->deliver(serial, id, ok, text);
            });
        };
    }

    void emit(std::string_view event, const std::string& payload)
    {
        std::string script
            = "window.__meldoEvent(" + js_string(event) + "," + js_string(payload) + ")";
        for (View& view : views) {
            if (view.listened.find(event) != view.listened.end())
                webkit_web_view_evaluate_javascript(
                    view.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    void handle_message(View& view, const std::string& text);
    void handle_shell_call(
        View& view, const std::string& operation, const json& args, Answer answer);
};

void Bridge::State::handle_message(View& view, const std::string& text)
{
    json message = json::parse(text, nullptr, false);
    // Without an id there is no call to answer; such a message is dropped.
    if (!message.is_object() || !message.contains("id") || !message["id"].is_string())
        return;
    Answer answer = answer_for(view.serial, message["id"].get<std::string>());
    auto reject = [&](const std::string& why) { answer(false, dump(json(why))); };

    if (!message.contains("command") || !message["command"].is_string())
        return reject("invalid call: no command name");
    const std::string command = message["command"].get<std::string>();
    const json args = message.contains("args") ? message["args"] : json::object();

    config::Origin origin = origin_of(view.view, scheme);
    if (origin != config::Origin::Local)
        return reject(command + " not allowed: the page is not the application's own");

    if (command.starts_with(config::kShellOperationPrefix)) {
        if (!config::is_admitted(permissions, command, view.label, origin))
            return reject(command + " not allowed on window " + view.label);
        return handle_shell_call(view, command, args, std::move(answer));
    }

    commands::Responder responder {
        .webview = view.label,
        .resolve = [answer](std::string json_text) { answer(true, std::move(json_text)); },
        .reject = [answer](std::string json_text) { answer(false, std::move(json_text)); },
    };
    commands::Handled handled = commands::Handled::No;
    if (dispatcher) {
        try {
            handled = dispatcher->invoke_handler(
                commands::Call { .command = command, .args_json = dump(args), .bytes = {} },
                std::move(responder));
        } catch (const std::exception& error) {
            return reject(std::string("command ") + command + " failed: " + error.what());
        }
    }
    if (handled == commands::Handled::No)
        reject("Command " + command + " not found");
}

void Bridge::State::handle_shell_call(
    View& view, const std::string& operation, const json& args, Answer answer)
{
    const json options = args.is_object() && args.contains("options") && args["options"].is_object()
        ? args["options"]
        : json::object();
    if (operation == config::kListenOperation) {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return answer(false, dump(json("listen needs the name of an event")));
        view.listened.insert(args["event"].get<std::string>());
        return answer(true, "null");
    }
    if (operation == config::kOpenDialogOperation)
        return run_open_dialog(view.window, options, std::move(answer));
    if (operation == config::kSaveDialogOperation)
        return run_save_dialog(view.window, options, std::move(answer));
    if (operation == config::kMessageDialogOperation) {
        std::string text
            = args.is_object() && args.contains("message") && args["message"].is_string()
            ? args["message"].get<std::string>()
            : std::string();
        return run_message_dialog(view.window, text, options, std::move(answer));
    }
    answer(false, dump(json(operation + " is not an operation of this shell")));
}

Bridge::Bridge(const config::ShellConfig& config)
    : m_state(std::make_shared<State>())
{
    m_state->permissions = config.permissions;
    m_state->scheme = config.url_scheme;
    m_state->bridge_script = config.bridge_script;
    m_state->dialog_script = config.dialog_script;
}

Bridge::~Bridge() = default;

void Bridge::set_dispatcher(commands::Dispatcher* dispatcher) { m_state->dispatcher = dispatcher; }

void Bridge::prepare(WebKitUserContentManager* manager)
{
    for (const std::string* source : { &m_state->bridge_script, &m_state->dialog_script }) {
        WebKitUserScript* script
            = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
}

void Bridge::attach(WebKitWebView* view, GtkWindow* window, std::string label)
{
    unsigned serial = m_state->next_serial++;
    m_state->views.push_back(View { serial, view, window, std::move(label), {} });

    struct Handler {
        std::weak_ptr<State> state;
        unsigned serial;
    };
    auto on_message
        = +[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
              auto* handler = static_cast<Handler*>(data);
              auto state = handler->state.lock();
              View* view = state ? state->find(handler->serial) : nullptr;
              if (!view)
                  return;
              JSCValue* value = webkit_javascript_result_get_js_value(result);
              if (!jsc_value_is_string(value))
                  return;
              gchar* text = jsc_value_to_string(value);
              std::string message = text ? text : "";
              g_free(text);
              state->handle_message(*view, message);
          };
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    g_signal_connect_data(
        manager, "script-message-received::meldo", G_CALLBACK(on_message),
        new Handler { m_state, serial },
        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(manager, "meldo");

    // A new page starts with no subscriptions.
    auto on_load = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* handler = static_cast<Handler*>(data);
        auto state = handler->state.lock();
        if (View* entry = state ? state->find(handler->serial) : nullptr;
            entry && event == WEBKIT_LOAD_COMMITTED)
            entry->listened.clear();
    };
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_load), new Handler { m_state, serial },
        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));

    auto on_destroy = +[](GtkWidget*, gpointer data) {
        auto* handler = static_cast<Handler*>(data);
        if (auto state = handler->state.lock()) {
            std::erase_if(state->views, [&](const View& v) { return v.serial == handler->serial; });
        }
    };
    g_signal_connect_data(
        view, "destroy", G_CALLBACK(on_destroy), new Handler { m_state, serial },
        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
}

commands::EventSink Bridge::event_sink()
{
    std::weak_ptr<State> weak = m_state;
    return [weak](std::string_view event, std::string payload) {
        post_to_main([weak, event = std::string(event), payload = std::move(payload)] {
            if (auto state = weak.lock())
                state->emit(event, payload);
        });
    };
}

void Bridge::emit(std::string_view event, const std::string& payload)
{
    m_state->emit(event, payload);
}

} // namespace meldo::shell
