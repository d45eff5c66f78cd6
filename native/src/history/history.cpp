#include "history/history.h"

#include "history/archive_folder.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "settings/settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace meldo {

namespace {

    constexpr std::size_t kPreviewChars = 90;
    constexpr int kMaxSameIdCopies = 1000;

    std::uint64_t unix_seconds_now()
    {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    }

    // The last name component, as a file manager would show it: "a/b.wav/" gives "b.wav", while a
    // root or a path ending in ".." has none.
    std::string last_name(std::string_view source_path)
    {
        std::string name;
        for (const auto& part : fs::path(source_path)) {
            const std::string text = platform::path_bytes(part);
            if (text.empty() || text == ".")
                continue;
            if (text == ".." || part.has_root_directory() || part.has_root_name())
                name.clear();
            else
                name = text;
        }
        return name;
    }

    // The path from the root, so that the entry finds its files from any folder: a command-line
    // mode is given the path as the person typed it, relative to the folder it was typed in.
    std::string absolute_path(std::string_view path)
    {
        std::error_code ec;
        fs::path absolute = fs::absolute(fs::path(path), ec);
        return ec || path.empty() ? std::string(path) : platform::path_bytes(absolute);
    }

    // The first `count` characters of valid UTF-8.
    std::string first_chars(const std::string& text, std::size_t count)
    {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                continue;
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
        return text;
    }

    void trim_archive(const fs::path& folder)
    {
        auto items = history::list_items(folder);
        if (!items)
            return;
        auto files = history::sorted_entry_files(std::move(*items));
        if (files.size() <= kHistoryKeep)
            return;
        // A file that cannot be removed still takes its turn: no later name is removed instead.
        for (std::size_t i = 0; i < files.size() - kHistoryKeep; ++i)
            (void)platform::remove_file(files[i].path);
    }

} // namespace

fs::path history_dir() { return settings_path().parent_path() / "history"; }

std::optional<std::string> history_save(std::string_view source_path, double duration,
    double elapsed, const std::vector<std::string>& outputs, const std::vector<Segment>& segments)
{
    Entry entry;
    entry.at = unix_seconds_now();
    entry.id = std::to_string(entry.at) + "-" + std::to_string(segments.size());
    entry.name = last_name(source_path);
    entry.path = absolute_path(source_path);
    entry.duration = duration;
    entry.elapsed = elapsed;
    for (const std::string& output : outputs)
        entry.outputs.push_back(absolute_path(output));
    entry.segments = segments;

    fs::path folder = history_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::nullopt;
    // Written under a temporary name and renamed, so that a reader never meets half a file.
    // Two jobs that end in the same second with as many phrases would share an id; the later
    // one takes the next free "-2", "-3", ... instead of replacing the earlier entry.
    const std::string base_id = entry.id;
    std::optional<std::string> saved;
    for (int copy = 2; copy <= kMaxSameIdCopies; ++copy) {
        auto written = platform::write_new_file_atomic(
            history::entry_path(folder, entry.id), to_json(entry));
        if (!written)
            break;
        if (*written) {
            saved = entry.id;
            break;
        }
        entry.id = base_id + "-" + std::to_string(copy);
    }
    trim_archive(folder);
    return saved;
}

std::optional<Entry> load_entry(std::string_view id)
{
    if (!history::is_safe_id(id))
        return std::nullopt;
    auto text = platform::read_file(history::entry_path(history_dir(), id), kMaxEntryBytes);
    if (!text)
        return std::nullopt;
    auto entry = entry_from_json_text(*text);
    if (!entry)
        return std::nullopt;
    return std::move(*entry);
}

namespace {

    // The one entry of a file, or nothing when it cannot be read or is no entry; `exists` is left
    // to the caller. `text` is reused from file to file.
    std::optional<HistoryItem> list_item(const history::Item& file, std::string& text)
    {
        if (!platform::read_file_into(file.path, text, kMaxEntryBytes))
            return std::nullopt;
        Entry entry;
        HistoryItem item;
        bool first = true;
        auto read = read_entry_streaming(
            text, entry,
            [&](Segment&& segment) {
                ++item.phrases;
                if (segment.speaker)
                    item.speakers = std::max(item.speakers, *segment.speaker);
                if (first)
                    item.preview = first_chars(segment.text, kPreviewChars);
                first = false;
            },
            PhraseTexts::FirstOnly);
        if (!read)
            return std::nullopt;
        item.id = std::move(entry.id);
        item.name = std::move(entry.name);
        item.path = std::move(entry.path);
        item.at = entry.at;
        item.duration = entry.duration;
        return item;
    }

    // What listing took from one file, good while the file keeps its stamp (when that was
    // settled at the read).
    struct ListedFile {
        platform::FileStamp stamp;
        std::optional<HistoryItem> item; // nothing: the file is no entry
    };

    // The files of one archive folder as the last listing found them, by name. Guarded by its
    // lock, held for a whole listing.
    struct ListCache {
        std::mutex lock;
        fs::path folder;
        std::unordered_map<std::string, ListedFile> files;
    };

    ListCache& list_cache()
    {
        static ListCache cache;
        return cache;
    }

    // One entry file of this listing and what is known of it.
    struct Listing {
        const history::Item* file;
        ListedFile listed;
    };

    // Reads the chosen files on all processors at once, each into its own place.
    void read_items(std::vector<Listing>& files, const std::vector<std::size_t>& chosen)
    {
        std::atomic<std::size_t> next { 0 };
        auto work = [&] {
            std::string text;
            for (std::size_t i; (i = next++) < chosen.size();) {
                Listing& one = files[chosen[i]];
                one.listed.item = list_item(*one.file, text);
            }
        };
        const std::size_t workers
            = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < std::min(workers, chosen.size()); ++t)
            threads.emplace_back(work);
        work();
    }

} // namespace

// A file is read again only when it is new or its stamp changed. The stamp is taken before the
// read, so a file that changes meanwhile is read once more by the next listing.
std::vector<HistoryItem> list_entries()
{
    std::vector<HistoryItem> list;
    fs::path folder = history_dir();
    auto items = history::list_items(folder);
    auto& cache = list_cache();
    std::lock_guard guard(cache.lock);
    if (!items || cache.folder != folder) {
        cache.files.clear();
        cache.folder = folder;
    }
    if (!items)
        return list;

    std::vector<Listing> files; // in the folder's order
    std::vector<std::size_t> to_read;
    for (const auto& item : *items) {
        if (!history::has_entry_extension(item.name))
            continue;
        auto stamp = platform::file_stamp(item.path);
        if (!stamp)
            continue;
        auto known = cache.files.find(item.name);
        if (known != cache.files.end() && known->second.stamp == *stamp
            && known->second.stamp.settled) {
            files.push_back({ &item, std::move(known->second) });
        } else {
            to_read.push_back(files.size());
            files.push_back({ &item, { *stamp, std::nullopt } });
        }
    }
    read_items(files, to_read);

    // What is no longer in the folder is forgotten.
    cache.files.clear();
    for (auto& [file, listed] : files) {
        if (listed.item) {
            list.push_back(*listed.item);
            list.back().exists = platform::path_exists(fs::path(list.back().path));
        }
        cache.files.emplace(file->name, std::move(listed));
    }
    std::stable_sort(list.begin(), list.end(),
        [](const HistoryItem& a, const HistoryItem& b) { return a.at > b.at; });
    return list;
}

Result<void> delete_entry(std::string_view id)
{
    static constexpr std::string_view kPhrase = "Не удалось удалить";
    // An id that could reach outside the folder is answered as a missing file.
    if (!history::is_safe_id(id))
        return fail(kPhrase, platform::os_cause(ENOENT));
    auto removed = platform::remove_file(history::entry_path(history_dir(), id));
    if (!removed)
        return fail(kPhrase, removed.error().message);
    return {};
}

std::uint64_t clear_entries()
{
    auto items = history::list_items(history_dir());
    if (!items)
        return 0;
    std::uint64_t removed = 0;
    for (const auto& item : *items)
        if (platform::remove_file(item.path))
            ++removed;
    return removed;
}

} // namespace meldo
