// A user at the X desktop, for the window's tests: drags files onto a window from a window of
// its own, or closes a window as a window manager's close button does.
//
//   x-user drop  TITLE FILE...   press in our window, move over TITLE's window, release there
//   x-user pass  TITLE FILE...   the same drag, but back to our window and released there
//   x-user close TITLE           sends TITLE's window the WM_DELETE_WINDOW message
//   x-user find  TITLE           exit 0 when a window of that title shows
//   x-user type  TITLE TEXT      gives TITLE's window the keyboard, selects all (Ctrl+A) in
//                                the field that has the focus, types TEXT (ASCII) and Return
//   x-user press TITLE X Y       moves the pointer to X, Y of TITLE's window (from its top left
//                                corner) and presses the left button, which stays down
//   x-user release TITLE         releases the left button where the pointer is
//   x-user move  TITLE X Y       moves the pointer to X, Y of TITLE's window; a held button
//                                stays down
//   x-user keys  TITLE KEY...    gives TITLE's window the keyboard and presses each key in
//                                turn: an X key name ("a", "BackSpace"), held with Ctrl or
//                                Shift when written after "ctrl+" or "shift+" ("ctrl+shift+z")
//   x-user paced TITLE RATE KEY...  the same at RATE keys a second, evenly, printing the wall
//                                clock time of each press (milliseconds since the epoch)
//   x-user clipboard TITLE       prints the clipboard's text
//   x-user shot  TITLE FILE      saves what TITLE's window shows as a PNG file
//
// The pointer is moved and pressed with XTest, so the drag is a real XDND exchange between two
// clients. Exit 0 when done; 1 with a line on standard error otherwise (window not found, the
// drag did not end within 15 s).

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Target {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

std::string window_title(Display* display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(
            display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// The largest viewable window of that title: a program also maps small helper windows under
// its name (GTK's drag-and-drop one is 1 x 1, off screen).
void find_window(Display* display, Window parent, const std::string& title, Target& found)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)
            || attributes.map_state != IsViewable)
            continue;
        if (window_title(display, children[i]) == title
            && attributes.width * attributes.height > found.width * found.height) {
            found.window = children[i];
            Window ignored;
            XTranslateCoordinates(display, children[i], root, 0, 0, &found.x, &found.y, &ignored);
            found.width = attributes.width;
            found.height = attributes.height;
        }
        find_window(display, children[i], title, found);
    }
    if (children)
        XFree(children);
}

struct Drag {
    Display* display;
    bool release_over_target;
    std::vector<std::string> uris;
    int from_x, from_y, to_x, to_y;
    int step = 0;
    bool ended = false;
};

constexpr int kSteps = 24; // moves each way
constexpr int kHover = 8; // moves on the spot over the target

void move(Drag* drag, double t)
{
    int x = drag->from_x + static_cast<int>((drag->to_x - drag->from_x) * t);
    int y = drag->from_y + static_cast<int>((drag->to_y - drag->from_y) * t);
    XTestFakeMotionEvent(drag->display, -1, x, y, CurrentTime);
}

gboolean drag_step(gpointer data)
{
    auto* drag = static_cast<Drag*>(data);
    Display* display = drag->display;
    int step = drag->step++;
    if (step == 0) {
        XTestFakeMotionEvent(display, -1, drag->from_x, drag->from_y, CurrentTime);
    } else if (step == 1) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
    } else if (step < 2 + kSteps) {
        move(drag, double(step - 1) / kSteps);
    } else if (step < 2 + kSteps + kHover) {
        XTestFakeMotionEvent(display, -1, drag->to_x + (step % 2), drag->to_y, CurrentTime);
    } else if (!drag->release_over_target && step < 2 + 2 * kSteps + kHover) {
        move(drag, 1.0 - double(step - 1 - kSteps - kHover) / kSteps);
    } else {
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        return G_SOURCE_REMOVE;
    }
    XFlush(display);
    return G_SOURCE_CONTINUE;
}

void run_loop_for(int milliseconds)
{
    gint64 end = g_get_monotonic_time() + milliseconds * 1000;
    while (g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(5000);
    }
}

int run_drag(Display* display, const Target& target, bool release_over_target,
    const std::vector<std::string>& files)
{
    Drag drag { display, release_over_target, {}, 0, 0, 0, 0 };
    for (const std::string& file : files) {
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        if (uri)
            drag.uris.push_back(uri);
        g_free(uri);
    }

    // Our window, beside the target where the screen has room, else below it.
    const int side = 140;
    int screen_width = DisplayWidth(display, DefaultScreen(display));
    int x = target.x + target.width + 30;
    int y = target.y + 40;
    if (x + side > screen_width) {
        x = target.x + 40;
        y = target.y + target.height + 30;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window), side, side);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry entry = { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                        gpointer data) {
            auto* drag = static_cast<Drag*>(data);
            std::vector<gchar*> list;
            for (std::string& uri : drag->uris)
                list.push_back(uri.data());
            list.push_back(nullptr);
            gtk_selection_data_set_uris(selection, list.data());
        }),
        &drag);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer data) {
        static_cast<Drag*>(data)->ended = true;
    }),
        &drag);
    gtk_widget_show_all(window);

    drag.from_x = x + side / 2;
    drag.from_y = y + side / 2;
    drag.to_x = target.x + target.width / 2;
    drag.to_y = target.y + target.height / 2;

    // Let the window map before the pointer goes down in it.
    gint64 deadline = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
    run_loop_for(300);
    g_timeout_add(25, drag_step, &drag);
    while (!drag.ended && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    // The receiver asks for the data after the release; give the exchange time to finish.
    run_loop_for(1500);
    if (!drag.ended) {
        std::fputs("x-user: the drag did not end\n", stderr);
        return 1;
    }
    return 0;
}

int close_window(Display* display, const Target& target)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target.window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target.window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

void press(Display* display, KeySym symbol, bool shift)
{
    KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    KeyCode code = XKeysymToKeycode(display, symbol);
    if (shift)
        XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XSync(display, False);
}

// Gives the window the keyboard, and it a moment to take it.
void focus_window(Display* display, const Target& target)
{
    XRaiseWindow(display, target.window);
    XSetInputFocus(display, target.window, RevertToParent, CurrentTime);
    XSync(display, False);
    g_usleep(200 * 1000);
}

int type_text(Display* display, const Target& target, const std::string& text)
{
    focus_window(display, target);
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    press(display, XK_a, false);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    for (char c : text) {
        KeySym symbol = static_cast<unsigned char>(c);
        KeyCode code = XKeysymToKeycode(display, symbol);
        if (!code) {
            std::fprintf(stderr, "x-user: no key for %c\n", c);
            return 1;
        }
        // Upper case and such as '_' sit on the shifted level of their key.
        bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        press(display, symbol, shift);
    }
    press(display, XK_Return, false);
    return 0;
}

// A press and its release are two runs, so that a test can hold the button down while the
// window changes under the pointer.
int press_at(Display* display, const Target& target, int x, int y)
{
    XTestFakeMotionEvent(display, -1, target.x + x, target.y + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    return 0;
}

int move_to(Display* display, const Target& target, int x, int y)
{
    XTestFakeMotionEvent(display, -1, target.x + x, target.y + y, CurrentTime);
    XSync(display, False);
    return 0;
}

int press_keys(Display* display, const Target& target, const std::vector<std::string>& keys)
{
    focus_window(display, target);
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    for (const std::string& key : keys) {
        std::string_view name = key;
        bool ctrl = false, shift = false;
        for (;;) {
            if (name.starts_with("ctrl+"))
                ctrl = true;
            else if (name.starts_with("shift+"))
                shift = true;
            else
                break;
            name.remove_prefix(name.find('+') + 1);
        }
        KeySym symbol = XStringToKeysym(std::string(name).c_str());
        if (symbol == NoSymbol || !XKeysymToKeycode(display, symbol)) {
            std::fprintf(stderr, "x-user: no key %s\n", key.c_str());
            return 1;
        }
        if (ctrl)
            XTestFakeKeyEvent(display, control, True, CurrentTime);
        press(display, symbol, shift);
        if (ctrl)
            XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
    }
    return 0;
}

// Each key `rate` times a second from the first on, whatever each press took; the moment of each
// press as the system's wall clock tells it, which the page's clock follows too.
int press_paced(
    Display* display, const Target& target, double rate, const std::vector<std::string>& keys)
{
    focus_window(display, target);
    const gint64 start = g_get_monotonic_time();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const gint64 due = start + static_cast<gint64>(i * G_USEC_PER_SEC / rate);
        if (gint64 wait = due - g_get_monotonic_time(); wait > 0)
            g_usleep(static_cast<gulong>(wait));
        KeySym symbol = XStringToKeysym(keys[i].c_str());
        if (symbol == NoSymbol || !XKeysymToKeycode(display, symbol)) {
            std::fprintf(stderr, "x-user: no key %s\n", keys[i].c_str());
            return 1;
        }
        std::printf("%.3f\n", g_get_real_time() / 1000.0);
        press(display, symbol, false);
    }
    return 0;
}

int print_clipboard()
{
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) {
        std::fputs("x-user: the clipboard holds no text\n", stderr);
        return 1;
    }
    std::fputs(text, stdout);
    g_free(text);
    return 0;
}

// The window's picture as the X server holds it, whatever draws it.
int save_shot(const Target& target, const char* file)
{
    GdkWindow* window
        = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), target.window);
    GdkPixbuf* picture
        = window ? gdk_pixbuf_get_from_window(window, 0, 0, target.width, target.height) : nullptr;
    GError* error = nullptr;
    bool saved = picture && gdk_pixbuf_save(picture, file, "png", &error, nullptr);
    if (!saved)
        std::fprintf(stderr, "x-user: no picture of the window: %s\n",
            error ? error->message : "it cannot be read");
    g_clear_error(&error);
    if (picture)
        g_object_unref(picture);
    if (window)
        g_object_unref(window);
    return saved ? 0 : 1;
}

int release(Display* display)
{
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: x-user drop|pass|close|find|type|press|release|move|keys|clipboard|shot "
                   "TITLE [ARG...]\n",
            stderr);
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("x-user: cannot open the display\n", stderr);
        return 1;
    }
    Display* display = gdk_x11_get_default_xdisplay();
    const std::string mode = argv[1];
    Target target;
    // A window may close while the tree is walked (a popup, another test's window): the errors
    // about it are ignored, and the window is passed over.
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    find_window(display, DefaultRootWindow(display), argv[2], target);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!target.window) {
        std::fprintf(stderr, "x-user: no window titled %s\n", argv[2]);
        return 1;
    }
    if (mode == "close")
        return close_window(display, target);
    if (mode == "find")
        return 0;
    if (mode == "type" && argc == 4)
        return type_text(display, target, argv[3]);
    if (mode == "press" && argc == 5)
        return press_at(display, target, std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "release")
        return release(display);
    if (mode == "move" && argc == 5)
        return move_to(display, target, std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "keys")
        return press_keys(display, target, std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "paced" && argc >= 5)
        return press_paced(
            display, target, std::atof(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "clipboard")
        return print_clipboard();
    if (mode == "shot" && argc == 4)
        return save_shot(target, argv[3]);
    if (mode == "drop" || mode == "pass")
        return run_drag(
            display, target, mode == "drop", std::vector<std::string>(argv + 3, argv + argc));
    std::fprintf(stderr, "x-user: unknown mode %s\n", argv[1]);
    return 2;
}
