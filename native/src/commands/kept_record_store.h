#pragma once
// The record of unsaved work (kept_record.h) as it lies on disk: its whole form and the lines of
// its journal, a record read back from its folder, and the records of copies that are gone merged
// item by item into what one start brings back. Values and functions of them; read_stored reads
// one held folder. Any thread.

#include "core/result.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meldo::commands::kept {

// The layout of the record; a record of another layout is left for the version that wrote it.
inline constexpr std::uint64_t kRecordFormat = 2;
inline constexpr std::string_view kRecordName = "record.json";
inline constexpr std::string_view kJournalName = "journal";
// Far above what a page keeps; anything bigger is taken for a broken record.
inline constexpr std::uint64_t kMaxRecordBytes = 256u << 20;
// The part of "meldo-recovered" that a start fills for the page.
inline constexpr std::string_view kRecoveredNewPart = "new";

using Parts = std::map<std::string, std::string>; // part -> text
using Page = std::map<std::string, Parts>; // key -> its parts
using PartKey = std::pair<std::string, std::optional<std::string>>; // none: the whole key

struct Recording {
    std::string name; // recording-<n>.wav in the record's folder, where it is or goes
    std::optional<std::filesystem::path> from; // where it still is, until it has moved there
    platform::Folder source; // the folder `from` lies in, held
    // The dictation folder of a copy that is gone, locked until the recording has left it.
    std::shared_ptr<platform::FolderLock> source_lock;
    std::optional<std::string> failed;
    bool busy = false; // being recognised
};

struct Running {
    std::string command;
    std::string path;
};

// What one record holds.
struct Content {
    Page page;
    std::set<std::string> ended;
    std::vector<Recording> recordings;
    std::map<std::uint64_t, Running> running;
    bool closed = false; // left by the person's own close: only recordings wait in it
    bool stopped = false; // kept by a stop signal (the session ended), not a crash
    std::vector<std::string> took; // copies whose records this one carries on
};

// "<digits>-<digits>": a copy's record folder, or a dictation's recording folder.
bool is_numbered_name(std::string_view name);

// "recording-<n>.wav": its number, else none.
std::optional<std::uint64_t> recording_number(std::string_view name);

// 128 random bits as hex: a record's own identity.
std::string random_id();

void set_part(Page& page, const std::string& key, const std::string& part, std::string text);
// The part goes, and the key with its last part.
void erase_part(Page& page, const std::string& key, const std::string& part);
const std::string* find_part(const Page& page, std::string_view key, std::string_view part);

// The record whole, for its `generation`, with `ended` as its ended jobs.
std::string record_text(const Content& content, const std::string& copy, std::uint64_t generation,
    const std::set<std::string>& ended);
// The journal's first line: it carries on the record of that generation.
std::string journal_header(std::uint64_t generation);
// The journal's line for one part (or, with no part, the whole key) and its text (none: gone).
std::string part_line(
    const std::string& key, const std::optional<std::string>& part, const std::string* text);

enum class Found { Nothing, Broken, OtherFormat, OtherMachine, Record };

struct Stored {
    Found found = Found::Nothing;
    std::string other; // the version or the computer it belongs to
    std::string copy;
    std::uint64_t generation = 0;
    Content content;
    std::set<PartKey> unkept;
    std::int64_t changed_ns = 0;
    bool journal_continues = false; // its journal carries on this form of the record
};

// Reads the record in `folder`: its whole form, then the journal that continues it.
Stored read_stored(const platform::Folder& folder, const std::string& machine);

// Where the records in `folder` (whole forms only) say that recordings still are, outside the
// records: files that no clean-up may take.
std::vector<std::filesystem::path> recordings_kept_outside(const platform::Folder& folder);

struct QueueItem {
    std::string id;
    std::string path;
    std::string raw; // the page's own entry, as it wrote it
};

// What the records taken over hold together, and what the page is to hear of them.
struct Taken {
    Content content;
    std::vector<QueueItem> queue;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, std::string>> others; // box key, older text
    std::set<PartKey> unkept;
    bool crashed = false;
    bool stopped = false;
    bool brought = false;
};

// The notes of what did not come back.
inline constexpr std::string_view kBroken
    = "Работу, сохранённую перед аварийным завершением программы, "
      "вернуть не удалось: её запись повреждена.";
inline constexpr std::string_view kRecordingLost
    = "Запись диктовки, не распознанная до сбоя, пропала.";

// Adds the note unless it is there already.
void add_note(Taken& taken, std::string note);

// Adds one record's page to what was taken before it (from older records), item by item.
void merge_page(Taken& taken, Page page);

// The queue without the jobs that ended (their results are in the History) and without the
// files that are gone, each said in a note.
void mend_queue(Taken& taken);

// The ended jobs that the queue still names; the others no start needs any more.
std::set<std::string> ended_in_queue(const Content& content);

// What a start tells the page of what it took over, as the part kRecoveredNewPart holds it:
//   {"crashed":true,"stopped":false,"notes":["…"],"others":[{"key":"…","text":"…"}],
//    "unkept":[["meldo-box-ttsText"],["meldo-box-ttsText",""]]}
std::string recovered_text(const Taken& taken);

} // namespace meldo::commands::kept
