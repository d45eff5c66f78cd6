#include "settings/settings.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <algorithm>

namespace meldo {

namespace fs = std::filesystem;

fs::path settings_path() { return platform::config_base() / "Tovrin" / "meldo" / "settings.json"; }

Settings settings_default() { return Settings {}; }

std::uint64_t effective_threads(const Settings& settings)
{
    if (settings.threads != 0)
        return settings.threads;
    auto count = platform::processor_count();
    return count != 0 ? count : 2;
}

std::uint64_t clamped_sub_line(const Settings& settings)
{
    return std::clamp<std::uint64_t>(settings.sub_line, 20, 120);
}

namespace {

    using Setter = std::function<std::optional<Error>(const json::Value&)>;

    template <class T, class Read> Setter setter(T& field, Read read)
    {
        return [&field, read](const json::Value& v) -> std::optional<Error> {
            auto value = read(v);
            if (!value)
                return value.error();
            field = std::move(*value);
            return std::nullopt;
        };
    }

    Result<Replacement> replacement_from_json(const json::Value& value)
    {
        Replacement rule;
        const json::Field fields[] = {
            { "from", true, true, setter(rule.from, json::read_string) },
            { "to", true, true, setter(rule.to, json::read_string) },
        };
        TRY(json::read_record(value, "struct Replacement", fields));
        return rule;
    }

    Result<std::vector<Replacement>> replacements_from_json(const json::Value& value)
    {
        return json::read_list<Replacement>(value, "a sequence", replacement_from_json);
    }

} // namespace

Result<Settings> settings_from_json(const json::Value& value)
{
    Settings s;
    const json::Field fields[] = {
        { "threads", false, false, setter(s.threads, json::read_u64) },
        { "denoise", false, false, setter(s.denoise, json::read_bool) },
        { "diarize", false, false, setter(s.diarize, json::read_bool) },
        { "formats", false, false, setter(s.formats, json::read_string) },
        { "save_mode", false, false, setter(s.save_mode, json::read_string) },
        { "save_dir", false, false, setter(s.save_dir, json::read_string) },
        { "open_folder_after", false, false, setter(s.open_folder_after, json::read_bool) },
        { "sub_line", false, false, setter(s.sub_line, json::read_u64) },
        { "replacements", false, false, setter(s.replacements, replacements_from_json) },
        { "theme", false, false, setter(s.theme, json::read_string) },
        { "keep_history", false, false, setter(s.keep_history, json::read_bool) },
        { "check_updates", false, false, setter(s.check_updates, json::read_bool) },
    };
    TRY(json::read_record(value, "struct Settings", fields));
    return s;
}

Settings load_settings()
{
    // Far above any real settings file; anything bigger is treated as unreadable.
    constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;
    auto bytes = platform::read_file(settings_path(), kMaxSettingsBytes);
    if (!bytes)
        return settings_default();
    // Also refuses invalid UTF-8, a byte-order mark and nesting past the reader's limit.
    auto document = json::parse(*bytes);
    if (!document)
        return settings_default();
    auto settings = settings_from_json(document->root());
    return settings ? std::move(*settings) : settings_default();
}

void write_json(json::Writer& out, const Settings& s)
{
    out.begin_object();
    out.key("threads").number(s.threads);
    out.key("denoise").boolean(s.denoise);
    out.key("diarize").boolean(s.diarize);
    out.key("formats").string(s.formats);
    out.key("save_mode").string(s.save_mode);
    out.key("save_dir").string(s.save_dir);
    out.key("open_folder_after").boolean(s.open_folder_after);
    out.key("sub_line").number(s.sub_line);
    out.key("replacements").begin_array();
    for (const auto& rule : s.replacements) {
        out.begin_object();
        out.key("from").string(rule.from);
        out.key("to").string(rule.to);
        out.end_object();
    }
    out.end_array();
    out.key("theme").string(s.theme);
    out.key("keep_history").boolean(s.keep_history);
    out.key("check_updates").boolean(s.check_updates);
    out.end_object();
}

std::string settings_to_json(const Settings& settings)
{
    json::Writer out;
    write_json(out, settings);
    return out.take();
}

std::string settings_file_text(const Settings& settings)
{
    json::Writer out(json::Style::Pretty);
    write_json(out, settings);
    return out.take();
}

Result<void> save_settings(const Settings& settings)
{
    auto path = settings_path();
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return fail("Не удалось создать папку настроек", platform::os_cause(ec.value()));
    }
    if (auto written = platform::write_file_atomic(path, settings_file_text(settings)); !written)
        return fail("Не удалось сохранить настройки", written.error().message);
    return {};
}

} // namespace meldo
