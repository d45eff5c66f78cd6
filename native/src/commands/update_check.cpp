#include "commands/update_check.h"

#include "core/json.h"
#include "core/text.h"
#include "platform/https_get.h"
#include "platform/system.h"
#include "settings/settings.h"

#include <algorithm>
#include <charconv>

namespace meldo::commands {

namespace {

    constexpr std::string_view kManifestPath = "/updates/meldo.json";

    UpdateInfo failed_check(std::string error)
    {
        UpdateInfo info;
        info.current = std::string(kAppVersion);
        info.error = std::move(error);
        return info;
    }

    std::uint32_t read_version_piece(std::string_view piece)
    {
        piece = trim(piece);
        if (piece.starts_with('+'))
            piece.remove_prefix(1);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return 0;
        std::uint32_t number = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        return error == std::errc() ? number : 0;
    }

    // A field that may be a string, null or absent.
    json::Field optional_text_field(std::string_view name, std::optional<std::string>& out)
    {
        return { name, false, true, [&out](const json::Value& value) -> std::optional<Error> {
                    if (json::is_null(value)) {
                        out.reset();
                        return std::nullopt;
                    }
                    auto text = json::read_string(value);
                    if (!text)
                        return text.error();
                    out = std::move(text).value();
                    return std::nullopt;
                } };
    }

} // namespace

std::string serialize_update_info(const UpdateInfo& info)
{
    json::Writer out;
    out.begin_object();
    out.key("available").boolean(info.available);
    out.key("current").string(info.current);
    out.key("latest").string(info.latest);
    out.key("notes").string(info.notes);
    out.key("url").string(info.url);
    out.key("error").string(info.error);
    out.end_object();
    return out.take();
}

Result<Manifest> read_manifest(std::string_view text)
{
    json::Document document = TRY(json::parse(text));
    Manifest manifest;
    const json::Field fields[] = {
        { "version", true, true,
            [&](const json::Value& v) -> std::optional<Error> {
                auto version = json::read_string(v);
                if (!version)
                    return version.error();
                manifest.version = std::move(version).value();
                return std::nullopt;
            } },
        optional_text_field("notes", manifest.notes),
        optional_text_field("url", manifest.url),
    };
    TRY(json::read_record(document.root(), "struct Manifest", fields));
    return manifest;
}

std::vector<std::uint32_t> parse_version_parts(std::string_view text)
{
    std::vector<std::uint32_t> parts;
    for (;;) {
        auto stop = text.find('.');
        parts.push_back(read_version_piece(text.substr(0, stop)));
        if (stop == std::string_view::npos)
            return parts;
        text.remove_prefix(stop + 1);
    }
}

bool is_newer_version(std::string_view latest, std::string_view current)
{
    auto a = parse_version_parts(latest);
    auto b = parse_version_parts(current);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint32_t x = i < a.size() ? a[i] : 0;
        std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

UpdateInfo update_check()
{
    platform::HttpsRequest request;
    request.url = platform::env_text("TOVRIN_UPDATE_URL")
                      .value_or(std::string(kMakerSite) + std::string(kManifestPath));
    request.ca_bundle = platform::env_text("TOVRIN_CA_BUNDLE").value_or("");
    request.user_agent = "Tovrin-Meldo/" + std::string(kAppVersion);
    platform::HttpsResponse response = platform::https_get(request);

    using Outcome = platform::HttpsResponse::Outcome;
    if (response.outcome == Outcome::NoAnswer || response.status >= 400)
        return failed_check("Не удалось проверить обновления — нет связи с сайтом");
    if (response.outcome == Outcome::BodyFailed)
        return failed_check("Не удалось прочитать ответ сервера: " + response.reason);
    auto manifest = read_manifest(decode_utf8_lossy(response.body));
    if (!manifest)
        return failed_check("Не удалось прочитать ответ сервера: " + manifest.error().message);

    UpdateInfo info;
    info.current = std::string(kAppVersion);
    info.latest = manifest->version;
    info.notes = manifest->notes.value_or("");
    info.url = manifest->url.value_or(std::string(kMakerSite));
    info.available = is_newer_version(info.latest, info.current);
    return info;
}

UpdateInfo switched_off_update_info()
{
    return failed_check("Проверка обновлений выключена в настройках");
}

UpdateInfo check_for_update()
{
    if (!load_settings().check_updates)
        return switched_off_update_info();
    return update_check();
}

} // namespace meldo::commands
