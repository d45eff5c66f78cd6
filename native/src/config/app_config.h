#pragma once
// The one record from which the window's shell builds the running application: identity, the
// window, which shell operations the page may call, the window icon, the page's files and the
// two scripts placed in the page. All of it is constant and compiled in.
//
// context() is called once, on the configuration thread, and its result moved to the shell,
// which reads it for the rest of the process. Nothing here knows a toolkit exists.

#include "config/assets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::config {

struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    bool operator==(const Version&) const = default;
};

// "1.0.2" in the strict major.minor.patch form (no pre-release or build part, no leading
// zeros); nothing for any other text.
std::optional<Version> parse_version(std::string_view text);

struct Identity {
    std::string product_name; // "Tovrin Meldo"
    std::string title; // "Товрин · Мелдо"
    std::string version_text; // "1.0.2"
    Version version;
    std::string package_name; // "tovrin-meldo", also the executable's and desktop entry's name
    std::string description;
    std::string identifier; // reverse-domain name, the application id towards the desktop
    std::string company;
};

// Sizes are logical pixels of the content area.
struct WindowSettings {
    std::string label; // "main"
    std::string start_page; // a key of the asset table without its leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool maximized = false;
    bool drag_drop = true; // dropped files arrive as the shell's drag events
    bool zoom_hotkeys = false; // page zoom by keys and wheel
    bool dev_tools = false;
};

// Whether a page's content came from the asset table or from anywhere else.
enum class Origin { Local, Remote };

// One shell operation the page may call, from windows whose label matches `window` ("*" for
// any) and only from local content.
struct Permission {
    std::string_view operation; // "plugin:dialog|open"
    std::string_view window;
};

inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;
// The window's icon, 32 x 32 RGBA, rows top to bottom (drawn at build time).
extern const std::array<std::uint8_t, kWindowIconBytes> kWindowIcon;

struct ShellConfig {
    Identity identity;
    std::vector<WindowSettings> windows;
    std::vector<Permission> permissions;
    std::span<const std::uint8_t> window_icon;
    std::span<const Asset> assets;
    std::string url_scheme; // "app": the page lives at app://localhost/index.html
    // Builds window.meldo (invoke, listen): a function expression, called with the key that
    // the shell expects in every message.
    std::string bridge_script;
    std::string dialog_script; // adds window.meldo.dialog (open, save, message)
};

// The application's configuration, the same on every call. A version text that does not
// parse is a program fault: it throws std::logic_error.
ShellConfig context();

// The same, around a chosen version text; context() is this with the program's own.
ShellConfig context_with_version(std::string_view version_text);

// True when the table admits `operation` for the window labelled `window` and content of
// `origin`. The program's own commands are not shell operations and need no entry.
bool is_admitted(std::span<const Permission> table, std::string_view operation,
    std::string_view window, Origin origin);

// The two scripts placed in every page before its own script runs, in this order.
std::string bridge_script();
std::string dialog_script();

// The names of the shell operations, as the page's scripts send them.
inline constexpr std::string_view kListenOperation = "plugin:event|listen";
inline constexpr std::string_view kOpenDialogOperation = "plugin:dialog|open";
inline constexpr std::string_view kSaveDialogOperation = "plugin:dialog|save";
inline constexpr std::string_view kMessageDialogOperation = "plugin:dialog|message";
// Every shell operation starts with this; any other name is one of the program's commands.
inline constexpr std::string_view kShellOperationPrefix = "plugin:";

} // namespace meldo::config
