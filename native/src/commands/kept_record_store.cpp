#include "commands/kept_record_store.h"

#include "commands/kept_record.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace meldo::commands::kept {

namespace {

    std::optional<std::string> string_member(const json::Value& object, std::string_view name)
    {
        const json::Value* value = json::member(object, name);
        auto text = value ? json::read_string(*value) : Result<std::string>(Error {});
        if (!text)
            return std::nullopt;
        return std::move(text).value();
    }

    void write_recordings(json::Writer& out, const std::vector<Recording>& recordings)
    {
        out.begin_array();
        for (const Recording& recording : recordings) {
            if (recording.name.empty())
                continue;
            out.begin_object().key("name").string(recording.name);
            if (recording.from)
                out.key("from").string(platform::path_bytes(*recording.from));
            out.end_object();
        }
        out.end_array();
    }

    // One journal line applied to what was read so far. Lines that do not read (a line cut
    // short by a crash) are passed over.
    //   {"key":"k","part":"p","text":"t"}  {"key":"k","text":null}  {"ended":"j1"}
    //   {"running":{"id":3,"command":"…","path":"…"}}  {"ran":3}  {"unkept":["k","p"]}
    void apply_journal_line(std::string_view line, Content& content, std::set<PartKey>& unkept)
    {
        auto document = json::parse(line);
        if (!document)
            return;
        const json::Value& root = document->root();
        if (auto key = string_member(root, "key")) {
            const json::Value* text = json::member(root, "text");
            if (!text)
                return;
            std::optional<std::string> part = string_member(root, "part");
            if (auto value = json::read_string(*text)) {
                if (part)
                    set_part(content.page, *key, *part, std::move(value).value());
                else
                    content.page[*key] = Parts { { "", std::move(value).value() } };
                unkept.erase({ *key, part.value_or("") });
                if (!part)
                    unkept.erase({ *key, std::nullopt });
            } else if (json::is_null(*text)) {
                if (part)
                    erase_part(content.page, *key, *part);
                else
                    content.page.erase(*key);
                unkept.erase({ *key, part });
            }
        } else if (auto ended = string_member(root, "ended")) {
            content.ended.insert(std::move(*ended));
        } else if (json::member(root, "stopped")) {
            content.stopped = true;
        } else if (const json::Value* running = json::member(root, "running")) {
            const json::Value* id = json::member(*running, "id");
            auto number = id ? json::read_u64(*id) : Result<std::uint64_t>(Error {});
            auto command = string_member(*running, "command");
            auto path = string_member(*running, "path");
            if (number && command && path)
                content.running[*number] = { std::move(*command), std::move(*path) };
        } else if (const json::Value* ran = json::member(root, "ran")) {
            if (auto number = json::read_u64(*ran))
                content.running.erase(*number);
        } else if (const json::Value* marked = json::member(root, "unkept")) {
            auto names = json::read_list<std::string>(*marked, "a list", json::read_string);
            if (names && names->size() == 1)
                unkept.insert({ (*names)[0], std::nullopt });
            else if (names && names->size() == 2)
                unkept.insert({ (*names)[0], (*names)[1] });
        }
    }

    void add_other(Taken& taken, std::string key, std::string text)
    {
        std::pair<std::string, std::string> other { std::move(key), std::move(text) };
        if (std::find(taken.others.begin(), taken.others.end(), other) == taken.others.end())
            taken.others.push_back(std::move(other));
    }

    // What an earlier start had still to tell the page: {"crashed":true,"notes":[…],
    // "others":[{"key":…,"text":…}],"unkept":[["k","p"]]}.
    void read_recovered(const std::string& text, Taken& taken)
    {
        auto document = json::parse(text);
        if (!document)
            return;
        const json::Value& root = document->root();
        for (auto [name, flag] :
            { std::pair { "crashed", &taken.crashed }, std::pair { "stopped", &taken.stopped } }) {
            if (const json::Value* value = json::member(root, name))
                *flag |= json::read_bool(*value).ok() && *json::read_bool(*value);
        }
        if (const json::Value* notes = json::member(root, "notes")) {
            if (auto list = json::read_list<std::string>(*notes, "a list", json::read_string))
                for (auto& note : *list)
                    add_note(taken, std::move(note));
        }
        if (const json::Value* others = json::member(root, "others")) {
            (void)json::for_each_item(*others, "a list", [&](const json::Value& item) {
                auto key = string_member(item, "key");
                auto older = string_member(item, "text");
                if (key && older)
                    add_other(taken, std::move(*key), std::move(*older));
                return std::optional<Error>();
            });
        }
        if (const json::Value* unkept = json::member(root, "unkept")) {
            (void)json::for_each_item(*unkept, "a list", [&](const json::Value& item) {
                auto names = json::read_list<std::string>(item, "a list", json::read_string);
                if (names && names->size() == 2)
                    taken.unkept.insert({ (*names)[0], (*names)[1] });
                else if (names && names->size() == 1)
                    taken.unkept.insert({ (*names)[0], std::nullopt });
                return std::optional<Error>();
            });
        }
    }

    void read_queue(const std::string& text, std::vector<QueueItem>& queue)
    {
        auto document = json::parse(text);
        if (!document)
            return;
        (void)json::for_each_item(document->root(), "a list", [&](const json::Value& item) {
            auto id = string_member(item, "id");
            auto path = string_member(item, "path");
            if (!id || !path)
                return std::optional<Error>(); // the page passes over such an entry too
            if (std::none_of(queue.begin(), queue.end(),
                    [&](const QueueItem& known) { return known.id == *id; }))
                queue.push_back({ std::move(*id), std::move(*path), json::to_text(item) });
            return std::optional<Error>();
        });
    }

} // namespace

// "<digits>-<digits>": a copy's record folder, or a dictation's recording folder.
bool is_numbered_name(std::string_view name)
{
    auto dash = name.find('-');
    auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && digits(name.substr(0, dash))
        && digits(name.substr(dash + 1));
}

// "recording-<n>.wav": its number, else none.
std::optional<std::uint64_t> recording_number(std::string_view name)
{
    constexpr std::string_view prefix = "recording-";
    constexpr std::string_view suffix = ".wav";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    std::string_view digits
        = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 9
        || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(digits));
}

std::string random_id()
{
    std::random_device random;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        id += part;
    }
    return id;
}

void set_part(Page& page, const std::string& key, const std::string& part, std::string text)
{
    page[key][part] = std::move(text);
}

void erase_part(Page& page, const std::string& key, const std::string& part)
{
    auto at = page.find(key);
    if (at == page.end())
        return;
    at->second.erase(part);
    if (at->second.empty())
        page.erase(at);
}

const std::string* find_part(const Page& page, std::string_view key, std::string_view part)
{
    auto at = page.find(std::string(key));
    if (at == page.end())
        return nullptr;
    auto text = at->second.find(std::string(part));
    return text == at->second.end() ? nullptr : &text->second;
}

std::string record_text(const Content& content, const std::string& copy, std::uint64_t generation,
    const std::set<std::string>& ended)
{
    json::Writer out;
    out.begin_object();
    out.key("format").number(kRecordFormat);
    out.key("program").string(kAppVersion);
    out.key("copy").string(copy);
    out.key("machine").string(platform::machine_id());
    out.key("host").string(platform::host_name());
    out.key("generation").number(generation);
    out.key("closed").boolean(content.closed);
    out.key("stopped").boolean(content.stopped);
    out.key("took").strings(content.took);
    out.key("page").begin_array();
    for (const auto& [key, parts] : content.page) {
        for (const auto& [part, text] : parts) {
            out.begin_object();
            out.key("key").string(key).key("part").string(part).key("text").string(text);
            out.end_object();
        }
    }
    out.end_array();
    out.key("ended").strings(std::vector<std::string>(ended.begin(), ended.end()));
    out.key("recordings");
    write_recordings(out, content.recordings);
    out.key("running").begin_array();
    for (const auto& [id, work] : content.running) {
        out.begin_object().key("id").number(id).key("command").string(work.command);
        out.key("path").string(work.path).end_object();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

std::string journal_header(std::uint64_t generation)
{
    json::Writer out;
    out.begin_object().key("continues").number(generation).end_object();
    return out.take() + "\n";
}

std::string part_line(
    const std::string& key, const std::optional<std::string>& part, const std::string* text)
{
    json::Writer out;
    out.begin_object().key("key").string(key);
    if (part)
        out.key("part").string(*part);
    out.key("text");
    if (text)
        out.string(*text);
    else
        out.null();
    out.end_object();
    return out.take() + "\n";
}

// Reads the record in `folder`: its whole form, then the journal that continues it.
Stored read_stored(const platform::Folder& folder, const std::string& machine)
{
    Stored stored;
    platform::Entry whole = platform::entry_in(folder, kRecordName);
    if (whole.kind == platform::EntryKind::Missing)
        return stored; // the copy ended before it kept anything
    stored.found = Found::Broken;
    auto bytes = whole.kind == platform::EntryKind::File && whole.own
        ? platform::read_file(folder, kRecordName, kMaxRecordBytes)
        : Result<std::string>(Error {});
    auto document = bytes ? json::parse(*bytes) : Result<json::Document>(bytes.error());
    if (!document)
        return stored;
    const json::Value& root = document->root();
    const json::Value* format = json::member(root, "format");
    auto number = format ? json::read_u64(*format) : Result<std::uint64_t>(Error {});
    if (!number)
        return stored;
    if (*number != kRecordFormat) {
        if (auto version = string_member(root, "program")) {
            stored.found = Found::OtherFormat;
            stored.other = std::move(*version);
        }
        return stored;
    }
    auto copy = string_member(root, "copy");
    auto machine_of = string_member(root, "machine");
    const json::Value* generation = json::member(root, "generation");
    auto generation_number
        = generation ? json::read_u64(*generation) : Result<std::uint64_t>(Error {});
    if (!copy || !machine_of || !generation_number)
        return stored;
    stored.copy = std::move(*copy);
    stored.generation = *generation_number;
    Content& content = stored.content;
    for (auto [name, flag] :
        { std::pair { "closed", &content.closed }, std::pair { "stopped", &content.stopped } }) {
        if (const json::Value* value = json::member(root, name))
            *flag = json::read_bool(*value).ok() && *json::read_bool(*value);
    }

    auto read_entry = [&](const json::Value& item) -> std::optional<Error> {
        auto key = string_member(item, "key");
        auto part = string_member(item, "part");
        auto text = string_member(item, "text");
        if (!key || !part || !text)
            return Error { "kept text" };
        set_part(content.page, *key, *part, std::move(*text));
        return std::nullopt;
    };
    auto read_ended = [&](const json::Value& item) -> std::optional<Error> {
        auto id = json::read_string(item);
        if (!id)
            return std::move(id).take_error();
        content.ended.insert(std::move(id).value());
        return std::nullopt;
    };
    auto read_took = [&](const json::Value& item) -> std::optional<Error> {
        auto id = json::read_string(item);
        if (!id)
            return std::move(id).take_error();
        content.took.push_back(std::move(id).value());
        return std::nullopt;
    };
    auto read_recording = [&](const json::Value& item) -> std::optional<Error> {
        auto name = string_member(item, "name");
        if (!name)
            return Error { "recording" };
        Recording recording;
        recording.name = std::move(*name);
        if (auto from = string_member(item, "from"))
            recording.from = fs::path(*from);
        content.recordings.push_back(std::move(recording));
        return std::nullopt;
    };
    auto read_running = [&](const json::Value& item) -> std::optional<Error> {
        const json::Value* id = json::member(item, "id");
        auto work = id ? json::read_u64(*id) : Result<std::uint64_t>(Error {});
        auto command = string_member(item, "command");
        auto path = string_member(item, "path");
        if (!work || !command || !path)
            return Error { "running" };
        content.running[*work] = { std::move(*command), std::move(*path) };
        return std::nullopt;
    };
    struct List {
        const char* name;
        std::function<std::optional<Error>(const json::Value&)> read;
    };
    for (const List& list :
        { List { "page", read_entry }, List { "ended", read_ended }, List { "took", read_took },
            List { "recordings", read_recording }, List { "running", read_running } }) {
        const json::Value* items = json::member(root, list.name);
        if (!items || !json::for_each_item(*items, "a list", list.read))
            return stored;
    }
    if (*machine_of != machine) {
        stored.found = Found::OtherMachine;
        stored.other = string_member(root, "host").value_or(*machine_of);
        return stored;
    }
    stored.found = Found::Record;
    stored.changed_ns = whole.modified_ns;

    // The journal, should it continue this very form of the record; a line cut short by a
    // crash at its end is passed over.
    platform::Entry journal_info = platform::entry_in(folder, kJournalName);
    if (journal_info.kind != platform::EntryKind::File || !journal_info.own)
        return stored;
    auto journal = platform::read_file(folder, kJournalName, kMaxRecordBytes);
    if (!journal)
        return stored;
    std::string_view rest = *journal;
    auto header_end = rest.find('\n');
    if (header_end == std::string_view::npos
        || std::string(rest.substr(0, header_end + 1)) != journal_header(stored.generation))
        return stored;
    rest.remove_prefix(header_end + 1);
    stored.journal_continues = true;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        if (end == std::string_view::npos)
            break;
        apply_journal_line(rest.substr(0, end), content, stored.unkept);
        rest.remove_prefix(end + 1);
    }
    stored.changed_ns = std::max(stored.changed_ns, journal_info.modified_ns);
    return stored;
}

std::vector<fs::path> recordings_kept_outside(const platform::Folder& folder)
{
    std::vector<fs::path> paths;
    for (const std::string& name : platform::names_in(folder)) {
        auto record
            = is_numbered_name(name) ? folder.child(name) : Result<platform::Folder>(Error {});
        auto bytes = record ? platform::read_file(*record, kRecordName, kMaxRecordBytes)
                            : Result<std::string>(Error {});
        auto document = bytes ? json::parse(*bytes) : Result<json::Document>(Error {});
        const json::Value* recordings
            = document ? json::member(document->root(), "recordings") : nullptr;
        if (!recordings)
            continue;
        (void)json::for_each_item(*recordings, "a list", [&](const json::Value& item) {
            if (auto from = string_member(item, "from"))
                paths.emplace_back(*from);
            return std::optional<Error>();
        });
    }
    return paths;
}

void add_note(Taken& taken, std::string note)
{
    if (std::find(taken.notes.begin(), taken.notes.end(), note) == taken.notes.end())
        taken.notes.push_back(std::move(note));
}

// Adds one record's page to what was taken before it (from older records), item by item.
void merge_page(Taken& taken, Page page)
{
    Page& merged = taken.content.page;
    for (auto& [key, parts] : page) {
        if (key == kKeptRecoveredKey) {
            for (auto& [part, text] : parts) {
                if (part == kRecoveredNewPart)
                    read_recovered(text, taken);
                else // a note shown already, kept until the person closes it
                    merged[key][part] = std::move(text);
            }
            continue;
        }
        if (key == kKeptRecordingKey)
            continue; // counted anew
        if (key == kKeptQueueKey) {
            if (auto whole = parts.find(""); whole != parts.end())
                read_queue(whole->second, taken.queue);
            continue;
        }
        auto known = merged.find(key);
        if (known == merged.end() || known->second == parts) {
            merged[key] = std::move(parts);
            continue;
        }
        if (key.starts_with(kKeptEditsPrefix)) {
            // Two transcripts kept under one job's id (one History entry opened in two
            // windows): the older comes back as a job of its own.
            std::string moved;
            for (unsigned n = 2;; ++n) {
                moved = key + "~" + std::to_string(n);
                if (!merged.contains(moved))
                    break;
            }
            merged[moved] = std::move(known->second);
        } else if (key.starts_with(kKeptBoxPrefix)) {
            // Two texts for one box: the newer goes into the box, the older beside it.
            auto older = known->second.find("");
            auto newer = parts.find("");
            if (older != known->second.end() && !older->second.empty()
                && (newer == parts.end() || newer->second != older->second))
                add_other(taken, key, older->second);
        }
        merged[key] = std::move(parts);
    }
}

// The queue without the jobs that ended (their results are in the History) and without the
// files that are gone, each said in a note.
void mend_queue(Taken& taken)
{
    json::Writer out;
    out.begin_array();
    std::vector<std::string> ended;
    std::vector<std::string> gone;
    std::size_t kept = 0;
    for (const QueueItem& item : taken.queue) {
        const std::string name = platform::display_text(fs::path(item.path).filename());
        if (taken.content.ended.contains(item.id)) {
            ended.push_back(name);
        } else if (!platform::path_exists(item.path)) {
            gone.push_back(name);
        } else {
            out.raw(item.raw);
            ++kept;
        }
    }
    out.end_array();
    auto names = [](const std::vector<std::string>& list) {
        std::string joined;
        for (const auto& name : list)
            joined += (joined.empty() ? "«" : ", «") + name + "»";
        return joined;
    };
    if (!ended.empty())
        add_note(taken, "Закончились до сбоя, их расшифровки в «Истории»: " + names(ended) + ".");
    if (!gone.empty())
        add_note(taken, "Этих файлов очереди больше нет: " + names(gone) + ".");
    if (kept)
        taken.content.page[std::string(kKeptQueueKey)][""] = out.take();
}

// The ended jobs that the queue still names; the others no start needs any more.
std::set<std::string> ended_in_queue(const Content& content)
{
    std::set<std::string> ended;
    const std::string* queue = find_part(content.page, kKeptQueueKey, "");
    if (!queue)
        return ended;
    std::vector<QueueItem> items;
    read_queue(*queue, items);
    for (const QueueItem& item : items) {
        if (content.ended.contains(item.id))
            ended.insert(item.id);
    }
    return ended;
}

// The page's kept texts and what a start tells the page, once the records are taken over.
std::string recovered_text(const Taken& taken)
{
    json::Writer out;
    out.begin_object();
    out.key("crashed").boolean(taken.crashed);
    out.key("stopped").boolean(taken.stopped && !taken.crashed);
    out.key("notes").strings(taken.notes);
    out.key("others").begin_array();
    for (const auto& [key, text] : taken.others)
        out.begin_object().key("key").string(key).key("text").string(text).end_object();
    out.end_array();
    out.key("unkept").begin_array();
    for (const auto& [key, part] : taken.unkept) {
        out.begin_array().string(key);
        if (part)
            out.string(*part);
        out.end_array();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

} // namespace meldo::commands::kept
