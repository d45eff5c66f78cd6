#include "history/archive_folder.h"

#include "platform/files.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace meldo::history {

std::optional<std::vector<Item>> list_items(const fs::path& folder)
{
    auto listing = platform::FolderListing::open(folder);
    if (!listing)
        return std::nullopt;
    return collect_items(folder, [&] { return listing->next(); });
}

std::vector<Item> collect_items(
    const fs::path& folder, const std::function<std::optional<ListingStep>()>& next)
{
    std::vector<Item> items;
    int errors_in_a_row = 0;
    while (auto step = next()) {
        if (!*step) {
            if (++errors_in_a_row == kListingErrorsInARow)
                break;
            continue;
        }
        errors_in_a_row = 0;
        std::string name = std::move(*step).value();
        fs::path path = folder / name;
        items.push_back({ std::move(name), std::move(path) });
    }
    return items;
}

bool has_entry_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

std::vector<Item> sorted_entry_files(std::vector<Item> items)
{
    std::erase_if(items, [](const Item& item) { return !has_entry_extension(item.name); });
    // std::string compares bytes as unsigned, which is code point order for UTF-8.
    std::sort(
        items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    return items;
}

bool is_safe_id(std::string_view id)
{
    if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return false;
    if (id == "..")
        return false;
    bool drive = id.size() >= 2 && id[1] == ':'
        && ((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z'));
    return !drive;
}

fs::path entry_path(const fs::path& folder, std::string_view id)
{
    std::string name(id);
    name += ".json";
    return folder / name;
}

} // namespace meldo::history
