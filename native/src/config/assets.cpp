#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace meldo::config {

const Asset* find_asset(std::span<const Asset> table, std::string_view key)
{
    auto found = std::find_if(
        table.begin(), table.end(), [&](const Asset& asset) { return asset.key == key; });
    return found == table.end() ? nullptr : &*found;
}

Result<std::string> decode_asset(const Asset& asset)
{
    // One spare byte of room shows a stream that decodes to more than the table says.
    std::string bytes(asset.size + 1, '\0');
    std::size_t decoded = bytes.size();
    auto status = BrotliDecoderDecompress(asset.stream.size(), asset.stream.data(), &decoded,
        reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return Error { "Файл страницы повреждён: " + std::string(asset.key) };
    bytes.resize(decoded);
    return bytes;
}

std::string_view content_type(std::string_view key)
{
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Type kTypes[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain; charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
    };
    for (const Type& type : kTypes) {
        if (key.ends_with(type.extension))
            return type.type;
    }
    return "application/octet-stream";
}

} // namespace meldo::config
