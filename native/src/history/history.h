#pragma once
// The archive of finished jobs: one compact JSON file per job, named "<id>.json", in the folder
// `history` beside the settings file.
//
// Every call resolves the folder and lists it. Listing keeps in memory what it took from each
// file (its list line, or that it is no entry), under the file's name, size, times and inode,
// and reads only the files that are new or changed since; the other calls read the files they
// need. The folder has no lock; a save on a job's thread may overlap the page's calls on the
// main thread, so readers skip a file that vanishes or cannot be parsed, and a save writes its
// file under a temporary name and renames it into place. Items count only when their name has
// the extension `json`, exactly so; a file that is no entry still counts for trimming.
// Ids that could name something outside the folder (a separator, "..", a drive, a NUL) read as
// no entry and cannot be deleted. Every function is synchronous and may run on any thread.

#include "core/records.h"
#include "core/result.h"
#include "history/entry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// At most this many entry files remain after a save.
inline constexpr std::size_t kHistoryKeep = 300;

// An archive file bigger than this is skipped as unreadable.
inline constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;

// <settings folder>/history. Creates nothing.
std::filesystem::path history_dir();

// Adds one entry saved now and trims the archive to the 300 names that sort last. The recording's
// and the outputs' paths are stored from the root (a relative one taken from the current
// folder). Answers the entry's id, or nothing when it could not be written: the job's result
// never depends on its archive entry.
std::optional<std::string> history_save(std::string_view source_path, double duration,
    double elapsed, const std::vector<std::string>& outputs, const std::vector<Segment>& segments);

// The entry of that id, or nothing when its file cannot be read or is no entry.
std::optional<Entry> load_entry(std::string_view id);

// Every readable entry, newest first; entries of the same second keep the folder's order.
std::vector<HistoryItem> list_entries();

// A query longer than this, in characters, finds nothing: no phrase is that long in practice,
// and lower-casing and splitting a huge text would cost seconds and gigabytes.
inline constexpr std::size_t kMaxQueryCharacters = 10'000;

// Phrases whose lower-cased text holds every word (2 characters or more) of the lower-cased
// query, from the highest file name down, at most `limit` of them. A query of more than
// kMaxQueryCharacters finds nothing, without reading the archive.
std::vector<SearchHit> search_entries(std::string_view query, std::uint64_t limit);

// Removes the entry's file. Failure: "Не удалось удалить: <system text>".
Result<void> delete_entry(std::string_view id);

// Removes every file of the archive folder, whatever its name; answers how many were removed.
std::uint64_t clear_entries();

} // namespace meldo
