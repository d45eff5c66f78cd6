#pragma once
// The archive folder's items as the history operations see them. Internal to the history module.

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::history {

struct Item {
    std::string name; // file name, as bytes
    std::filesystem::path path;
};

// Every item the listing delivers without an error, in the file system's order; nothing when
// the folder cannot be listed (a missing folder included).
std::optional<std::vector<Item>> list_items(const std::filesystem::path& folder);

// One step of a listing: an item's name, or the error that the listing reported for it.
using ListingStep = Result<std::string>;

// The items of `folder` that `next` names, until it answers nothing. A step that reports an error
// is skipped and the walk goes on; only a listing that fails step after step
// (kListingErrorsInARow times) is given up, keeping what it delivered.
std::vector<Item> collect_items(
    const std::filesystem::path& folder, const std::function<std::optional<ListingStep>()>& next);
inline constexpr int kListingErrorsInARow = 16;

// The name's extension is exactly `json`: "a.json" and "..json" count, ".json" and "a.JSON" do
// not.
bool has_entry_extension(std::string_view name);

// The items that count as entry files, in ascending name order (byte by byte).
std::vector<Item> sorted_entry_files(std::vector<Item> items);

// The id names a file directly in the archive folder: no separator, no NUL, no drive, not "..".
bool is_safe_id(std::string_view id);

// "<id>.json" in the folder.
std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view id);

} // namespace meldo::history
