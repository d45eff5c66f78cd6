#include "config/app_config.h"

#include "core/version.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace meldo::config {

namespace {

    // The shell operations the page may call, each from local content of the window "main".
    constexpr Permission kPermissions[] = {
        { kListenOperation, "main" },
        { kMessageDialogOperation, "main" },
        { kOpenDialogOperation, "main" },
        { kSaveDialogOperation, "main" },
    };

    // One number of a version: digits only, no leading zero unless it is "0".
    std::optional<unsigned> parse_number(std::string_view text)
    {
        if (text.empty() || (text.size() > 1 && text[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    bool window_matches(std::string_view pattern, std::string_view label)
    {
        return pattern == "*" || pattern == label;
    }

} // namespace

std::optional<Version> parse_version(std::string_view text)
{
    std::optional<unsigned> numbers[3];
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos))
            return std::nullopt;
        numbers[i] = parse_number(text.substr(0, dot));
        if (!numbers[i])
            return std::nullopt;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return Version { *numbers[0], *numbers[1], *numbers[2] };
}

ShellConfig context() { return context_with_version(kAppVersion); }

ShellConfig context_with_version(std::string_view version_text)
{
    auto version = parse_version(version_text);
    if (!version)
        throw std::logic_error("the application version \"" + std::string(version_text)
            + "\" is not major.minor.patch");

    ShellConfig config;
    config.identity = Identity {
        .product_name = "Tovrin Meldo",
        .title = "Товрин · Мелдо",
        .version_text = std::string(version_text),
        .version = *version,
        .package_name = "tovrin-meldo",
        .description = "Товрин · Мелдо — расшифровка речи на вашем компьютере",
        .identifier = "example.tovrin.meldo",
        .company = "Товрин",
    };
    config.windows.push_back(WindowSettings {
        .label = "main",
        .start_page = "index.html",
        .title = "Товрин · Мелдо",
        .width = 1180,
        .height = 800,
        .min_width = 900,
        .min_height = 640,
        .maximized = true,
        .drag_drop = true,
        .zoom_hotkeys = false,
        .dev_tools = false,
    });
    config.permissions.assign(std::begin(kPermissions), std::end(kPermissions));
    config.window_icon = kWindowIcon;
    config.assets = kAssetTable;
    config.url_scheme = "app";
    config.bridge_script = bridge_script();
    config.dialog_script = dialog_script();
    return config;
}

bool is_admitted(std::span<const Permission> table, std::string_view operation,
    std::string_view window, Origin origin)
{
    if (origin != Origin::Local)
        return false;
    return std::any_of(table.begin(), table.end(), [&](const Permission& entry) {
        return entry.operation == operation && window_matches(entry.window, window);
    });
}

} // namespace meldo::config
