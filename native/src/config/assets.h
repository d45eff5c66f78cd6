#pragma once
// The page's files, held in the executable as one Brotli stream each and decoded on request.
// The table is generated at build time from the page folder and the font packages; it is
// read-only, so any thread may read it and decode from it.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace meldo::config {

struct Asset {
    std::string_view key; // "/index.html", "/fonts/inter-latin-400-normal.woff2"
    std::span<const unsigned char> stream; // the file as one Brotli stream, no container
    std::size_t size; // the file's own size, once decoded
};

// Every file of the page, in no particular order.
extern const std::span<const Asset> kAssetTable;

// The entry whose key is exactly `key`; null when there is none.
const Asset* find_asset(std::span<const Asset> table, std::string_view key);

// The file's bytes. Fails only on a stream that is not what the build wrote (a program fault
// for the generated table, but reported rather than trusted).
Result<std::string> decode_asset(const Asset& asset);

// The content type for the key's extension; "application/octet-stream" for any other.
std::string_view content_type(std::string_view key);

} // namespace meldo::config
