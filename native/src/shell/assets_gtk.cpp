#include "shell/gobject_ptr.h"
#include "shell/shell_gtk.h"

#include <libsoup/soup.h>

#include <string>

namespace meldo::shell {

namespace {

    struct SchemeData {
        std::span<const config::Asset> assets;
    };

    void finish(WebKitURISchemeRequest* request, std::string bytes, int status, const char* reason,
        std::string_view type)
    {
        gsize size = bytes.size();
        auto* owned = new std::string(std::move(bytes));
        g_autoptr(GBytes) body = g_bytes_new_with_free_func(
            owned->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); },
            owned);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        webkit_uri_scheme_response_set_status(response.get(), status, reason);
        // The type also as a header, so that the page's own requests (fetch) see it.
        std::string type_text(type);
        webkit_uri_scheme_response_set_content_type(response.get(), type_text.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type_text.c_str());
        soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    void serve(WebKitURISchemeRequest* request, gpointer data)
    {
        const auto* scheme = static_cast<const SchemeData*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const config::Asset* asset = path ? config::find_asset(scheme->assets, path) : nullptr;
        if (!asset)
            return finish(request, "Not Found", 404, "Not Found", "text/plain; charset=utf-8");
        auto bytes = config::decode_asset(*asset);
        if (!bytes)
            return finish(request, bytes.error().message, 500, "Internal Server Error",
                "text/plain; charset=utf-8");
        finish(request, std::move(*bytes), 200, "OK", config::content_type(asset->key));
    }

} // namespace

void register_asset_scheme(WebKitWebContext* context, const config::ShellConfig& config)
{
    auto* data = new SchemeData { config.assets };
    webkit_web_context_register_uri_scheme(context, config.url_scheme.c_str(), serve, data,
        [](gpointer data) { delete static_cast<SchemeData*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        security, config.url_scheme.c_str());
    // The page's own files are as trusted as a local page: its copy buttons need the clipboard,
    // which web views give only to secure pages.
    webkit_security_manager_register_uri_scheme_as_secure(security, config.url_scheme.c_str());
}

} // namespace meldo::shell
