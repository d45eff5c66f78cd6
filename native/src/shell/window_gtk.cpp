#include "platform/system.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/shell_gtk.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace meldo::shell {

namespace {

    // From the window's close to the process's end at the latest: long enough for killed tools
    // to be reaped and their partial files removed as usual, short enough that the program
    // never lingers where the user cannot see it. Work still running then has its working
    // files removed at the end.
    constexpr std::chrono::milliseconds kEndDeadline { 400 };

    // From a stop signal to the process's end at the latest, should the window's loop be too
    // busy to close the window in time.
    constexpr std::chrono::milliseconds kStopDeadline { 1000 };

    // A page whose web process ends again within this long of the last end is not loaded again
    // by itself: a page that cannot live would start over and over.
    constexpr std::chrono::seconds kPageRestartInterval { 30 };

    struct App {
        config::ShellConfig config;
        Services services;
        Bridge bridge;
        std::unique_ptr<commands::Dispatcher> dispatcher;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        std::string start_uri;
        std::optional<std::chrono::steady_clock::time_point> page_lost_at;
        GtkStack* page_stack = nullptr; // the view and the note that stands in for it
        GtkWidget* reload_button = nullptr;

        App(config::ShellConfig from, Services with)
            : config(std::move(from))
            , services(std::move(with))
            , bridge(config)
        {
        }
    };

    // The running application, for a stop signal to close; main thread only.
    App* g_running = nullptr;
    // Whether the window has been built, for a stop signal on its own thread.
    std::atomic<bool> g_window_built { false };

    // A stop signal (`kill`, the end of the session, Ctrl+C in the terminal that started the
    // program) closes the window; before the window is built (the toolkit may wait on a display
    // that does not answer), it ends the process at once. On the signals' own thread.
    void on_stop_signal(int signal)
    {
        if (!g_window_built.load()) {
            platform::end_process_after(std::chrono::milliseconds(0), 128 + signal);
            return;
        }
        post_to_main([] {
            if (g_running && g_running->window)
                gtk_window_close(g_running->window);
        });
    }

    // The window's end as the services hear of it: after a stop signal, that signal's.
    WindowEnd window_end()
    {
        return platform::stop_signal() ? WindowEnd::BySignal : WindowEnd::ByPerson;
    }

    // Only the application's own pages load; links elsewhere and new windows are refused.
    gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
        WebKitPolicyDecisionType type, gpointer data)
    {
        auto* app = static_cast<App*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action
            = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        std::string own = app->config.url_scheme + "://";
        if (uri && std::string_view(uri).starts_with(own)) {
            // The page about to load finds what the pages before it kept.
            if (app->services.kept_page_texts)
                app->bridge.set_kept_texts(app->services.kept_page_texts());
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // The page's context menu keeps its editing entries; navigation, reload and inspection go.
    gboolean on_context_menu(
        WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* item = items; item; item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                webkit_context_menu_remove(menu, entry);
                break;
            default:
                break;
            }
        }
        g_list_free(items);
        // Separators left at the ends or side by side are dropped too.
        GList* left = webkit_context_menu_get_items(menu);
        bool previous_separator = true;
        for (GList* item = left; item;) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            item = item->next;
            bool separator = webkit_context_menu_item_is_separator(entry);
            if (separator && (previous_separator || !item))
                webkit_context_menu_remove(menu, entry);
            else
                previous_separator = separator;
        }
        return webkit_context_menu_get_n_items(menu) == 0; // TRUE: show no menu at all
    }

    // Page zoom stays at 100 %, whatever asked for it.
    void on_zoom_changed(GObject* view, GParamSpec*, gpointer)
    {
        if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
            webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
    }

    // The letter a key press means for a shortcut: the one it types, or where the layout
    // types none (Russian), the first Latin letter its key has in another of the keyboard's
    // layouts, as GTK's own shortcuts match it. 0 for any other key.
    guint shortcut_letter(const GdkEventKey* event)
    {
        auto latin = [](guint key) { return key >= GDK_KEY_a && key <= GDK_KEY_z; };
        guint key = gdk_keyval_to_lower(event->keyval);
        if (latin(key))
            return key;
        if (key < 0x100) // any other key of a Latin layout: a digit, a sign, an accented letter
            return 0;
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
        g_autofree GdkKeymapKey* keys = nullptr;
        g_autofree guint* keyvals = nullptr;
        gint count = 0;
        if (!gdk_keymap_get_entries_for_keycode(
                keymap, event->hardware_keycode, &keys, &keyvals, &count))
            return 0;
        for (gint i = 0; i < count; ++i) {
            if (keys[i].level == 0 && latin(gdk_keyval_to_lower(keyvals[i])))
                return gdk_keyval_to_lower(keyvals[i]);
        }
        return 0;
    }

    // WebKit leaves undo and redo to the program that embeds it: Ctrl+Z undoes, Ctrl+Shift+Z
    // and Ctrl+Y redo. Connected after the view's own handler, which passes on only the keys
    // that the page has left alone; the page then hears the change as it hears typing, and
    // may refuse it (beforeinput).
    gboolean on_unhandled_key(GtkWidget* view, GdkEventKey* event, gpointer)
    {
        auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
        guint letter = shortcut_letter(event);
        const char* command = nullptr;
        if (modifiers == GDK_CONTROL_MASK && letter == GDK_KEY_z)
            command = WEBKIT_EDITING_COMMAND_UNDO;
        else if ((modifiers == GDK_CONTROL_MASK && letter == GDK_KEY_y)
            || (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && letter == GDK_KEY_z))
            command = WEBKIT_EDITING_COMMAND_REDO;
        if (!command)
            return FALSE;
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
        return TRUE;
    }

    // The page again, in a new web process; the mark makes it tell the person why.
    void load_page_again(App& app)
    {
        webkit_web_view_load_uri(app.view, (app.start_uri + "?restarted").c_str());
    }

    void on_reload_clicked(GtkButton*, gpointer data)
    {
        auto* app = static_cast<App*>(data);
        gtk_stack_set_visible_child_name(app->page_stack, "page");
        load_page_again(*app);
    }

    GtkWidget* note_label(const char* markup)
    {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(label), markup);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        return label;
    }

    // In place of the page: what happened, and a button that loads it again. Made on first
    // need, when the view moves into a stack beside it.
    void show_page_lost_note(App& app)
    {
        if (!app.page_stack) {
            GtkWidget* note = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
            gtk_widget_set_halign(note, GTK_ALIGN_CENTER);
            gtk_widget_set_valign(note, GTK_ALIGN_CENTER);
            gtk_box_pack_start(GTK_BOX(note),
                note_label("<span size='large' weight='bold'>Страница окна снова перестала "
                           "работать</span>"),
                FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(note),
                note_label("Работа в программе продолжается: начатые расшифровки закончатся и "
                           "появятся в «Истории»."),
                FALSE, FALSE, 0);
            app.reload_button = gtk_button_new_with_label("Загрузить страницу снова");
            gtk_widget_set_halign(app.reload_button, GTK_ALIGN_CENTER);
            g_signal_connect(app.reload_button, "clicked", G_CALLBACK(on_reload_clicked), &app);
            gtk_box_pack_start(GTK_BOX(note), app.reload_button, FALSE, FALSE, 8);

            // The view is held while it moves, so that its page lives on.
            GObjectPtr<GtkWidget> view(GTK_WIDGET(g_object_ref(app.view)));
            gtk_container_remove(GTK_CONTAINER(app.window), view.get());
            app.page_stack = GTK_STACK(gtk_stack_new());
            gtk_stack_add_named(app.page_stack, view.get(), "page");
            gtk_stack_add_named(app.page_stack, note, "note");
            gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.page_stack));
            gtk_widget_show_all(GTK_WIDGET(app.page_stack));
        }
        gtk_stack_set_visible_child_name(app.page_stack, "note");
        gtk_widget_grab_focus(app.reload_button);
    }

    // The web process under the page ended (a crash, a graphics fault, the out-of-memory
    // killer). Work in the program goes on; the page is loaded again, unless it ended again
    // soon after the last time.
    void on_web_process_terminated(
        WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        auto* app = static_cast<App*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            return;
        const auto now = std::chrono::steady_clock::now();
        const bool again = app->page_lost_at && now - *app->page_lost_at < kPageRestartInterval;
        app->page_lost_at = now;
        if (again)
            show_page_lost_note(*app);
        else
            load_page_again(*app);
    }

    gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* app = static_cast<App*>(data);
        if (app->services.on_window_close)
            app->services.on_window_close(window_end());
        return FALSE;
    }

    void on_destroy(GtkWidget*, gpointer data)
    {
        auto* app = static_cast<App*>(data);
        if (app->services.on_window_close)
            app->services.on_window_close(window_end());
        app->window = nullptr;
        app->view = nullptr;
        gtk_main_quit();
    }

    // A driver's session gets the window's own view, so it drives the real page.
    WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data)
    {
        return static_cast<App*>(data)->view;
    }

    void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
    {
        auto* app = static_cast<App*>(data);
        g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->config.identity.package_name.c_str());
        const config::Version& v = app->config.identity.version;
        webkit_application_info_set_version(info, v.major, v.minor, v.patch);
        webkit_automation_session_set_application_info(session, info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
    }

    GObjectPtr<GdkPixbuf> window_icon(const config::ShellConfig& config)
    {
        if (config.window_icon.size() != config::kWindowIconBytes)
            return {};
        g_autoptr(GBytes) pixels
            = g_bytes_new_static(config.window_icon.data(), config.window_icon.size());
        return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
            config::kWindowIconSide, config::kWindowIconSide, config::kWindowIconSide * 4));
    }

    // The driver of a test session starts the program with this variable set; only then is the
    // window open to automation.
    bool started_by_driver() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

    void build_window(App& app, const config::WindowSettings& settings, WebKitWebContext* context,
        bool automation)
    {
        GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
        app.bridge.prepare(manager.get());

        GObjectPtr<WebKitSettings> web_settings(webkit_settings_new_with_settings(
            "enable-developer-extras", settings.dev_tools, "enable-javascript", TRUE,
            "javascript-can-open-windows-automatically", FALSE,
            "enable-back-forward-navigation-gestures", FALSE, "enable-fullscreen", FALSE, nullptr));

        app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
            "user-content-manager", manager.get(), "settings", web_settings.get(),
            "is-controlled-by-automation", automation, nullptr));

        app.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(app.window, settings.title.c_str());
        gtk_window_set_default_size(app.window, settings.width, settings.height);
        gtk_widget_set_size_request(GTK_WIDGET(app.view), settings.min_width, settings.min_height);
        if (auto icon = window_icon(app.config))
            gtk_window_set_icon(app.window, icon.get());
        gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));

        app.bridge.attach(app.view, app.window, settings.label);
        if (settings.drag_drop) {
            Bridge* bridge = &app.bridge;
            connect_drop_events(app.view, [bridge](std::string_view event, std::string payload) {
                bridge->emit(event, payload);
            });
        }

        g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
        g_signal_connect(app.view, "context-menu", G_CALLBACK(on_context_menu), &app);
        g_signal_connect_after(app.view, "key-press-event", G_CALLBACK(on_unhandled_key), nullptr);
        g_signal_connect(
            app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &app);
        g_signal_connect(app.view, "create",
            G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                return nullptr;
            }),
            nullptr);
        if (!settings.zoom_hotkeys)
            g_signal_connect(app.view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
        // window.close() from the page or a driver's "close window" closes it as the user would.
        g_signal_connect(app.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
            if (auto* app = static_cast<App*>(data); app->window)
                gtk_window_close(app->window);
        }),
            &app);
        g_signal_connect(app.window, "delete-event", G_CALLBACK(on_delete), &app);
        g_signal_connect(app.window, "destroy", G_CALLBACK(on_destroy), &app);

        if (settings.maximized)
            gtk_window_maximize(app.window);
        gtk_widget_show_all(GTK_WIDGET(app.window));
        gtk_window_present(app.window);

        app.start_uri = app.config.url_scheme + "://localhost/" + settings.start_page;
        webkit_web_view_load_uri(app.view, app.start_uri.c_str());
    }

} // namespace

Result<int> run(config::ShellConfig config, Services services)
{
    // From here on a stop signal is the program's to handle, the toolkit's start included.
    platform::handle_stop_signals(kStopDeadline, on_stop_signal);
    g_set_prgname(config.identity.package_name.c_str());
    g_set_application_name(config.identity.title.c_str());
    // The toolkit would set the whole locale from the environment; the program has decided it.
    gtk_disable_setlocale();
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string cause = error ? error->message : "нет доступа к экрану";
        g_clear_error(&error);
        return Error { cause };
    }
    if (config.windows.empty())
        return Error { "в настройках приложения нет окна" };
    if (services.on_display)
        services.on_display();

    App app(std::move(config), std::move(services));
    if (app.services.make_dispatcher)
        app.dispatcher = app.services.make_dispatcher(app.bridge.event_sink());
    app.bridge.set_dispatcher(app.dispatcher.get());

    GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(context.get(), app.config);
    bool automation = started_by_driver();
    if (automation) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(
            context.get(), "automation-started", G_CALLBACK(on_automation_started), &app);
    }

    build_window(app, app.config.windows.front(), context.get(), automation);
    g_running = &app;
    g_window_built = true;
    // A stop signal that came while the window was built closes it now.
    if (platform::stop_signal())
        gtk_window_close(app.window);
    gtk_main();
    g_running = nullptr;
    // After a stop signal, 128 plus its number, as a shell reports a program that the signal
    // ended.
    const int stop = platform::stop_signal();
    const int exit_code = stop ? 128 + stop : 0;
    // The application ends with its window. The dispatcher waits for its tasks below; the
    // window's close has ended their tools, and work that no tool does (an update check) is
    // abandoned when the deadline comes.
    platform::end_process_after(kEndDeadline, exit_code);
    return exit_code;
}

} // namespace meldo::shell
