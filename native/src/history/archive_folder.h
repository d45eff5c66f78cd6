#pragma once
// The archive folder's items as the history operations see them. Internal to the history module.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::archive {

struct Item {
    std::string name; // file name, as bytes
    std::filesystem::path path;
};

// Every item the listing delivers without an error, in the file system's order; nothing when
// the folder cannot be listed (a missing folder included).
std::optional<std::vector<Item>> list_items(const std::filesystem::path& folder);

// The name's extension is exactly `json`: "a.json" and "..json" count, ".json" and "a.JSON" do
// not.
bool has_entry_extension(std::string_view name);

// The items that count as entry files, in ascending name order (byte by byte).
std::vector<Item> sorted_entry_files(std::vector<Item> items);

// The id names a file directly in the archive folder: no separator, no NUL, no drive, not "..".
bool is_safe_id(std::string_view id);

// "<id>.json" in the folder.
std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view id);

} // namespace meldo::archive
