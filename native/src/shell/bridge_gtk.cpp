#include "core/json.h"
#include "core/text.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "shell/shell_gtk.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace meldo::shell {

namespace {

    // Message texts may hold bytes that are not UTF-8; the page gets U+FFFD in their place.
    std::string js_string(std::string_view text) { return json::quote(text); }

    // A text for a call into the page. The page's texts are JSON written by the program, which
    // is UTF-8; anything else would be refused by GVariant, so it is mended first.
    GVariant* text_variant(std::string_view text)
    {
        if (is_valid_utf8(text) && text.find('\0') == std::string_view::npos)
            return g_variant_new_take_string(g_strndup(text.data(), text.size()));
        std::string mended = decode_utf8_lossy(text);
        std::replace(mended.begin(), mended.end(), '\0', ' ');
        return g_variant_new_take_string(g_strndup(mended.data(), mended.size()));
    }

    // Called once with whether the page's function answered true; false too when it threw or
    // its web process ended first.
    using PageTook = std::function<void(bool)>;

    void on_page_called(GObject* view, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<PageTook> took(static_cast<PageTook*>(data));
        GError* error = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error));
        g_clear_error(&error);
        (*took)(value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()));
    }

    // Runs `body` in the page with the named values as its variables. The values travel as
    // values: a long answer is not made into script source that the page would have to parse.
    void call_page(WebKitWebView* view, const char* body,
        std::initializer_list<std::pair<const char*, GVariant*>> values, PageTook took = nullptr)
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        for (const auto& [name, value] : values)
            g_variant_builder_add(&builder, "{sv}", name, value);
        // WebKit only reads the arguments and does not take the floating reference: the call
        // owns them, or every answer and event would stay in memory for good.
        g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
        if (!took) {
            webkit_web_view_call_async_javascript_function(
                view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
            return;
        }
        webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
            nullptr, on_page_called, new PageTook(std::move(took)));
    }

    config::Origin origin_of(WebKitWebView* view, std::string_view scheme)
    {
        const char* uri = webkit_web_view_get_uri(view);
        std::string prefix = std::string(scheme) + "://";
        return uri && std::string_view(uri).starts_with(prefix) ? config::Origin::Local
                                                                : config::Origin::Remote;
    }

    // 128 random bits as hex: the key that the bridge's script, and only it, puts in every
    // message.
    std::string random_key()
    {
        std::random_device random;
        std::string key;
        for (int i = 0; i < 4; ++i) {
            char part[9];
            std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
            key += part;
        }
        return key;
    }

    // A property of a posted object as UTF-8 bytes (NULs kept); nothing when the property is
    // missing or no string.
    std::optional<std::string> string_property(JSCValue* object, const char* name)
    {
        GObjectPtr<JSCValue> property(jsc_value_object_get_property(object, name));
        if (!property || !jsc_value_is_string(property.get()))
            return std::nullopt;
        g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(property.get());
        if (!bytes)
            return std::nullopt;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        return std::string(data ? data : "", data ? size : 0);
    }

    // The number of UTF-16 code units that the UTF-8 text takes.
    std::size_t utf16_units(std::string_view text)
    {
        std::size_t units = 0;
        for (unsigned char byte : text) {
            if ((byte & 0xC0) != 0x80)
                units += byte >= 0xF0 ? 2 : 1;
        }
        return units;
    }

    // Whether the property's UTF-8 form holds the whole string: a lone surrogate has none, and
    // the conversion stops there.
    bool converted_whole(JSCValue* object, const char* name, std::string_view converted)
    {
        GObjectPtr<JSCValue> property(jsc_value_object_get_property(object, name));
        GObjectPtr<JSCValue> length(
            property ? jsc_value_object_get_property(property.get(), "length") : nullptr);
        return length && jsc_value_is_number(length.get())
            && jsc_value_to_double(length.get()) == static_cast<double>(utf16_units(converted));
    }

    bool is_undefined_property(JSCValue* object, const char* name)
    {
        GObjectPtr<JSCValue> property(jsc_value_object_get_property(object, name));
        return !property || jsc_value_is_undefined(property.get());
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
    std::string key = random_key();
    std::string bridge_script;
    std::string dialog_script;
    WebKitUserContentManager* manager = nullptr; // the prepared one; owned by its view
    // The script that hands the page its kept texts; a boxed type, not a GObject.
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> kept_script { nullptr,
        webkit_user_script_unref };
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

    // Main thread. The view may have gone, or its web process ended, or it loaded another page
    // whose ids differ: then no page takes the answer, and `delivered` hears so.
    void deliver(unsigned serial, const std::string& id, bool ok, const std::string& text,
        commands::Delivered delivered)
    {
        View* target = find(serial);
        if (!target) {
            if (delivered)
                delivered(commands::Delivery::Unheard);
            return;
        }
        PageTook took;
        if (delivered) {
            took = [delivered = std::move(delivered)](bool heard) {
                delivered(heard ? commands::Delivery::Heard : commands::Delivery::Unheard);
            };
        }
        call_page(target->view,
            ok ? "return window.__meldoAnswer(id, true, text);"
               : "return window.__meldoAnswer(id, false, text);",
            { { "id", text_variant(id) }, { "text", text_variant(text) } }, std::move(took));
    }

    // Any thread: an answer travels to the main thread first.
    using Send = std::function<void(bool ok, std::string text, commands::Delivered delivered)>;
    Send sender_for(unsigned serial, std::string id)
    {
        std::weak_ptr<State> weak = weak_from_this();
        return [weak, serial, id = std::move(id)](
                   bool ok, std::string text, commands::Delivered delivered) {
            post_to_main([weak, serial, id, ok, text = std::move(text),
                             delivered = std::move(delivered)]() mutable {
                if (auto state = weak.lock())
                    state->deliver(serial, id, ok, text, std::move(delivered));
                else if (delivered)
                    delivered(commands::Delivery::Unheard);
            });
        };
    }

    void emit(std::string_view event, const std::string& payload)
    {
        for (View& view : views) {
            if (view.listened.find(event) != view.listened.end())
                call_page(view.view, "window.__meldoEvent(event, text);",
                    { { "event", text_variant(event) }, { "text", text_variant(payload) } });
        }
    }

    void handle_message(View& view, JSCValue* message);
    void handle_shell_call(View& view, const std::string& operation,
        const Result<json::Document>& args, Answer answer);
};

// A call, as the bridge's script posts it:
//   { key: "<the bridge's key>", id: "k3j9a.7", command: "settings_get", args: "{...}" }
// with the arguments as JSON text, read here once. Only the script in the window's top frame
// knows the key (it is placed in no other frame, and it keeps the key to itself), so a message
// without it comes from somewhere else: another frame, or a page posting by hand. WebKit does
// not tell which frame posted a message, so the key is what decides.
void Bridge::State::handle_message(View& view, JSCValue* message)
{
    // Without the key, or without an id, there is no call to answer; such a message is dropped.
    std::optional<std::string> id;
    if (jsc_value_is_object(message) && string_property(message, "key") == key)
        id = string_property(message, "id");
    if (!id) {
        std::fputs("bridge: a page message without the key or a call id was dropped\n", stderr);
        return;
    }
    Send send = sender_for(view.serial, *id);
    Answer answer = [send](bool ok, std::string text) { send(ok, std::move(text), nullptr); };
    auto reject = [&](std::string_view why) { answer(false, js_string(why)); };

    std::optional<std::string> command = string_property(message, "command");
    if (!command)
        return reject("invalid call: no command name");
    if (!converted_whole(message, "command", *command))
        return reject("invalid call: the command name is not well-formed text");
    Result<json::Document> args = json::Document();
    if (auto text = string_property(message, "args"))
        args = json::parse(*text);
    else if (!is_undefined_property(message, "args"))
        args = Error { "the arguments are not JSON text" };

    config::Origin origin = origin_of(view.view, scheme);
    if (origin != config::Origin::Local)
        return reject(*command + " not allowed: the page is not the application's own");

    if (command->starts_with(config::kShellOperationPrefix)) {
        if (!config::is_admitted(permissions, *command, view.label, origin))
            return reject(*command + " not allowed on window " + view.label);
        return handle_shell_call(view, *command, args, std::move(answer));
    }

    commands::Responder responder {
        .webview = view.label,
        .resolve =
            [send](std::string json_text, commands::Delivered delivered) {
                send(true, std::move(json_text), std::move(delivered));
            },
        .reject =
            [send](std::string json_text, commands::Delivered delivered) {
                send(false, std::move(json_text), std::move(delivered));
            },
    };
    commands::Handled handled = commands::Handled::No;
    if (dispatcher) {
        try {
            handled = dispatcher->invoke_handler(
                commands::Call { .command = *command, .args = std::move(args), .bytes = {} },
                std::move(responder));
        } catch (const std::exception& error) {
            return reject("command " + *command + " failed: " + error.what());
        }
    }
    if (handled == commands::Handled::No)
        reject("Command " + *command + " not found");
}

void Bridge::State::handle_shell_call(
    View& view, const std::string& operation, const Result<json::Document>& args, Answer answer)
{
    if (!args)
        return answer(false,
            js_string("invalid args for command `" + operation + "`: " + args.error().message));
    const json::Value& given = args->root();
    if (operation == config::kListenOperation) {
        const json::Value* event = json::member(given, "event");
        auto name = event ? json::read_string(*event) : Result<std::string>(Error {});
        if (!name)
            return answer(false, js_string("listen needs the name of an event"));
        view.listened.insert(std::move(name).value());
        return answer(true, "null");
    }
    if (operation == config::kOpenDialogOperation)
        return run_open_dialog(view.window, dialog_options(given), std::move(answer));
    if (operation == config::kSaveDialogOperation)
        return run_save_dialog(view.window, dialog_options(given), std::move(answer));
    if (operation == config::kMessageDialogOperation) {
        std::string text = dialog_message(given);
        return run_message_dialog(view.window, text, dialog_options(given), std::move(answer));
    }
    answer(false, js_string(operation + " is not an operation of this shell"));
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
    // The bridge's script is a function of the key; the call hands it over.
    const std::string bridge = "(" + m_state->bridge_script + ")(" + js_string(m_state->key) + ");";
    for (const std::string* source :
        { &bridge, static_cast<const std::string*>(&m_state->dialog_script) }) {
        g_autoptr(WebKitUserScript) script
            = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
    }
    m_state->manager = manager;
}

void Bridge::set_kept_texts(const std::string& json_object)
{
    WebKitUserContentManager* manager = m_state->manager;
    if (!manager)
        return;
    if (m_state->kept_script)
        webkit_user_content_manager_remove_script(manager, m_state->kept_script.get());
    const std::string source
        = "Object.defineProperty(window, '__meldoKept', { value: " + json_object + " });";
    m_state->kept_script.reset(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, m_state->kept_script.get());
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
              state->handle_message(*view, webkit_javascript_result_get_js_value(result));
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
