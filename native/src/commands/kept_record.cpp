#include "commands/kept_record.h"

#include "commands/kept_record_store.h"

#include "commands/handlers.h"
#include "commands/running_work.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "record/recorder.h"
#include "settings/settings.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace meldo::commands {

namespace {

    using namespace kept;

    // Room set aside at the journal's end as it grows, so that adding to it takes nothing from
    // a disk that fills meanwhile; the last kJournalReserve of it is kept for the marks of what
    // could not be written.
    constexpr std::uint64_t kJournalRoom = 256u << 10;
    constexpr std::uint64_t kJournalReserve = 16u << 10;
    // The record is written whole again once its journal outgrows it, and this.
    constexpr std::uint64_t kLeastRewrite = 1u << 20;
    // Changes are gathered this long before they are written: typing costs one small write now
    // and then, and a crash costs at most this much of it.
    constexpr auto kWriteInterval = 400ms;
    // After a failed write (a full disk), the next try.
    constexpr auto kRetryInterval = 3s;

    // A record folder of a copy that is gone, held by this one.
    struct Held {
        std::string name;
        platform::FolderLock lock;
        const platform::Folder& folder() const { return lock.folder(); }
    };

    struct Candidate {
        Held held;
        Stored stored;
    };

    // A dictation folder of a copy that is gone, held for its recording: once the recording
    // has left it (or gone), it goes too.
    void leave_dictation_folder(std::shared_ptr<platform::FolderLock> folder)
    {
        if (folder)
            std::move(*folder).remove_folder();
    }

    // ---- The record of this copy ---------------------------------------------------------

    // What changed in one key since the last write.
    struct Dirty {
        bool removed = false; // the whole key went, before the parts below changed
        std::set<std::string> parts;
    };

    // One write: the whole record, or the journal's new lines; and what it covers, to be marked
    // unwritten again should it fail.
    struct Plan {
        // The journal's lines of one changed key, written together or not at all; and the
        // marks that say on disk, should they not be written, that the key's older text there is
        // not what was typed.
        struct KeyLines {
            std::string key;
            Dirty dirty;
            std::string lines;
            std::string marks;
            bool written = false;
        };

        bool make_own = false;
        std::optional<std::string> whole; // the record, for the next generation
        std::vector<KeyLines> keys;
        std::string record_lines; // the ended jobs and the running work
        std::vector<std::string> ended;
        std::vector<std::uint64_t> running;
        bool stopped = false;
        bool rewrite = false;
        std::uint64_t version = 0;

        std::uint64_t line_bytes() const
        {
            std::uint64_t bytes = record_lines.size();
            for (const KeyLines& key : keys)
                bytes += key.lines.size();
            return bytes;
        }
    };

    struct Record {
        std::mutex lock;
        std::condition_variable changed;

        Content content;
        std::uint64_t next_work = 1;
        std::uint64_t next_recording = 0;
        std::string copy; // the record's own identity
        std::uint64_t generation = 0;
        std::uint64_t whole_bytes = 0; // the record's size when last written whole

        // What is not on disk yet.
        std::map<std::string, Dirty> dirty;
        std::vector<std::string> dirty_ended;
        std::vector<std::uint64_t> dirty_running; // added or ended: the line says which
        bool dirty_stopped = false;
        bool rewrite = false; // what only the whole record holds changed
        std::set<PartKey> marked; // marks of unwritten parts in the journal since the last write

        std::uint64_t version = 0; // of the state in memory
        std::uint64_t attempted = 0; // the version last written, or tried
        std::uint64_t saved = 0; // the version last on disk
        std::uint64_t flush_wanted = 0;
        std::optional<std::string> failure;
        bool whole_failed = false; // the last try to write the record whole failed
        bool writing = false; // a plan is being carried out
        std::function<void(std::optional<std::string>)> listener;
        bool stopping = false; // no change is taken any more
        bool discard = false; // ...and nothing left is written
        bool open = false;
        std::chrono::steady_clock::time_point last_write {};

        // While open: the folder of every record, this copy's own (none until made), its lock,
        // its journal (the writer's alone), and the records taken over, until their recordings
        // have moved and they can go.
        platform::Folder kept;
        platform::Folder own;
        std::string own_name;
        std::optional<platform::FolderLock> mark;
        std::optional<platform::AppendFile> journal;
        std::vector<Held> taken_over;
        std::thread writer;

        // The process ends without a normal end: what is kept stays on disk for the next start,
        // and the writer stops after its last write.
        ~Record() { stop_writer(false); }

        void stop_writer(bool drop_changes)
        {
            {
                std::lock_guard guard(lock);
                stopping = true;
                discard = drop_changes;
                changed.notify_all();
            }
            if (writer.joinable())
                writer.join();
        }

        void changed_locked()
        {
            ++version;
            changed.notify_all();
        }

        bool has_work() const
        {
            return rewrite || !dirty.empty() || !dirty_ended.empty() || !dirty_running.empty()
                || dirty_stopped;
        }

        void mark_part(const std::string& key, const std::optional<std::string>& part)
        {
            Dirty& entry = dirty[key];
            if (part) {
                entry.parts.insert(*part);
            } else {
                entry.removed = true;
                entry.parts.clear();
            }
        }

        void apply(PageTextChange change)
        {
            // A job that left the queue no longer needs its end known: the set stays small.
            const bool queue = change.key == kKeptQueueKey;
            apply_change(std::move(change));
            if (queue)
                content.ended = ended_in_queue(content);
        }

        void apply_change(PageTextChange change)
        {
            if (change.part) {
                if (change.text)
                    set_part(content.page, change.key, *change.part, std::move(*change.text));
                else
                    erase_part(content.page, change.key, *change.part);
                mark_part(change.key, change.part);
            } else if (change.text) {
                content.page[change.key] = Parts { { "", std::move(*change.text) } };
                mark_part(change.key, std::nullopt);
                mark_part(change.key, std::string());
            } else {
                content.page.erase(change.key);
                mark_part(change.key, std::nullopt);
            }
        }

        fs::path recording_path(const Recording& recording) const
        {
            if (recording.from)
                return *recording.from;
            return own.is_open() ? own / recording.name : fs::path(recording.name);
        }

        Recording* find_recording(const fs::path& wav)
        {
            for (Recording& recording : content.recordings) {
                if (recording_path(recording) == wav)
                    return &recording;
            }
            return nullptr;
        }

        std::string next_recording_name()
        {
            return "recording-" + std::to_string(next_recording++) + ".wav";
        }

        void tell_failure(std::optional<std::string> cause)
        {
            if (cause == failure)
                return;
            failure = std::move(cause);
            if (listener)
                listener(failure);
        }

        // ---- Writing (the writer's thread, or the closing one once the writer has ended) ----

        bool journal_outgrown() const
        {
            return journal && journal->size() > std::max<std::uint64_t>(kLeastRewrite, whole_bytes);
        }

        // Takes what is to be written; called under the lock.
        Plan take_plan()
        {
            Plan plan;
            plan.version = version;
            plan.make_own = !own.is_open();
            const bool journal_full = journal_outgrown();
            // Lines for whatever changed in the page, also when the record is written whole:
            // should that fail, they may still go into the journal.
            for (auto& [key, entry] : dirty) {
                Plan::KeyLines& lines = plan.keys.emplace_back();
                lines.key = key;
                // A key that holds one whole text now is written as that text alone.
                auto now = content.page.find(key);
                const bool whole = entry.removed && now != content.page.end()
                    && now->second.size() == 1 && now->second.contains("")
                    && entry.parts == std::set<std::string> { "" };
                if (whole) {
                    lines.lines += part_line(key, std::nullopt, &now->second.at(""));
                } else {
                    if (entry.removed)
                        lines.lines += part_line(key, std::nullopt, nullptr);
                    for (const std::string& part : entry.parts)
                        lines.lines += part_line(key, part, find_part(content.page, key, part));
                }
                if (entry.removed && !marked.contains({ key, std::nullopt }))
                    lines.marks += "{\"unkept\":[" + json::quote(key) + "]}\n";
                for (const std::string& part : entry.parts) {
                    if (!marked.contains({ key, part }))
                        lines.marks += "{\"unkept\":[" + json::quote(key) + "," + json::quote(part)
                            + "]}\n";
                }
                lines.dirty = std::move(entry);
            }
            for (const std::string& id : dirty_ended)
                plan.record_lines += "{\"ended\":" + json::quote(id) + "}\n";
            if (dirty_stopped)
                plan.record_lines += "{\"stopped\":true}\n";
            for (std::uint64_t id : dirty_running) {
                json::Writer out;
                out.begin_object();
                if (auto work = content.running.find(id); work != content.running.end()) {
                    out.key("running").begin_object().key("id").number(id);
                    out.key("command").string(work->second.command);
                    out.key("path").string(work->second.path).end_object();
                } else {
                    out.key("ran").number(id);
                }
                out.end_object();
                plan.record_lines += out.take() + "\n";
            }
            if (rewrite || plan.make_own || !journal || journal_full) {
                Content written = content;
                written.ended = ended_in_queue(content);
                plan.whole = record_text(written, copy, generation + 1, written.ended);
            }
            plan.ended = std::move(dirty_ended);
            plan.running = std::move(dirty_running);
            plan.stopped = dirty_stopped;
            dirty_stopped = false;
            plan.rewrite = rewrite;
            dirty.clear();
            dirty_ended.clear();
            dirty_running.clear();
            rewrite = false;
            return plan;
        }

        // What a plan left unwritten is unwritten again, under whatever changed since.
        void give_back(Plan& plan, bool record_lines_written)
        {
            for (Plan::KeyLines& lines : plan.keys) {
                if (lines.written)
                    continue;
                Dirty& now = dirty[lines.key];
                if (now.removed)
                    continue; // removed since: what came before no longer matters
                now.removed |= lines.dirty.removed;
                now.parts.insert(lines.dirty.parts.begin(), lines.dirty.parts.end());
            }
            if (!record_lines_written) {
                dirty_ended.insert(dirty_ended.begin(), plan.ended.begin(), plan.ended.end());
                dirty_running.insert(
                    dirty_running.begin(), plan.running.begin(), plan.running.end());
                dirty_stopped |= plan.stopped;
            }
            // The record still waits to be written whole.
            rewrite |= plan.rewrite || plan.whole.has_value();
        }

        // This copy's own folder, when it has none: <pid>-<n>.
        Result<void> make_own_folder()
        {
            for (unsigned n = 0; n < 100; ++n) {
                std::string name = std::to_string(platform::process_id()) + "-" + std::to_string(n);
                auto made = platform::FolderLock::create(kept, name);
                if (!made)
                    return made.error();
                if (*made) {
                    std::lock_guard guard(lock);
                    own = (*made)->folder();
                    own_name = std::move(name);
                    mark.emplace(std::move(**made));
                    return {};
                }
            }
            return Error { platform::os_cause(EEXIST) };
        }

        // Room at the journal's end for `bytes` and the reserve behind them.
        bool journal_room_for(std::uint64_t bytes)
        {
            if (journal->room() >= bytes + kJournalReserve)
                return true;
            return journal->reserve(kJournalRoom + bytes)
                || journal->reserve(bytes + kJournalReserve);
        }

        struct Outcome {
            bool page_written = false; // every line of the plan
            bool record_lines_written = false;
            bool whole_written = false;
            std::optional<std::string> failure;
        };

        Outcome carry_out(Plan& plan)
        {
            Outcome outcome;
            if (plan.make_own) {
                if (auto made = make_own_folder(); !made) {
                    outcome.failure = made.error().message;
                    return outcome;
                }
            }
            if (plan.whole) {
                auto written = platform::write_private_file(own, kRecordName, *plan.whole);
                if (written) {
                    outcome.whole_written = outcome.page_written = outcome.record_lines_written
                        = true;
                    for (Plan::KeyLines& lines : plan.keys)
                        lines.written = true;
                    std::lock_guard guard(lock);
                    ++generation;
                    whole_bytes = plan.whole->size();
                    marked.clear();
                } else {
                    outcome.failure = written.error().message;
                }
                if (written) {
                    journal.reset();
                    auto fresh = platform::AppendFile::create(
                        own, kJournalName, journal_header(generation));
                    if (fresh) {
                        journal.emplace(std::move(*fresh));
                        (void)journal_room_for(0);
                    }
                    return outcome;
                }
            }
            if (!journal) {
                if (!outcome.failure)
                    outcome.failure = "журнал записи не открыт";
                return outcome;
            }
            const std::uint64_t bytes = plan.line_bytes();
            if (bytes == 0) {
                outcome.page_written = true;
                return outcome;
            }
            auto append = [&](const std::string& lines) {
                if (!journal_room_for(lines.size()))
                    return Result<void>(Error { platform::os_cause(ENOSPC) });
                return journal->append(lines);
            };
            // All at once, or, with no room for all, key by key as far as there is room.
            std::string all = plan.record_lines;
            for (const Plan::KeyLines& lines : plan.keys)
                all += lines.lines;
            Result<void> appended = append(all);
            if (appended) {
                outcome.record_lines_written = true;
                for (Plan::KeyLines& lines : plan.keys)
                    lines.written = true;
            } else {
                outcome.failure = appended.error().message;
                outcome.record_lines_written
                    = plan.record_lines.empty() || append(plan.record_lines);
                for (Plan::KeyLines& lines : plan.keys)
                    lines.written = append(lines.lines).ok();
            }
            std::string marks;
            for (const Plan::KeyLines& lines : plan.keys) {
                if (!lines.written)
                    marks += lines.marks;
            }
            // What is on disk is older than what was typed: that is said there, in the room kept
            // for it, so that a next start does not take it for the current text.
            const bool marked_now = !marks.empty() && journal->append(marks);
            auto synced = journal->sync();
            outcome.page_written = synced && outcome.record_lines_written
                && std::all_of(plan.keys.begin(), plan.keys.end(),
                    [](const Plan::KeyLines& lines) { return lines.written; });
            if (!synced && !outcome.failure)
                outcome.failure = synced.error().message;
            std::lock_guard guard(lock);
            if (outcome.page_written)
                marked.clear();
            for (const Plan::KeyLines& lines : plan.keys) {
                if (lines.written || !marked_now)
                    continue;
                if (lines.dirty.removed)
                    marked.insert({ lines.key, std::nullopt });
                for (const std::string& part : lines.dirty.parts)
                    marked.insert({ lines.key, part });
            }
            return outcome;
        }

        // Once the record names their new places: the recordings still outside this copy's
        // folder (in records taken over, in dictation folders) move into it, and the records
        // taken over, emptied, go.
        void settle_taken_over()
        {
            struct Move {
                platform::Folder source;
                fs::path from;
                std::string name;
            };
            std::vector<Move> moves;
            {
                std::lock_guard guard(lock);
                if (!own.is_open())
                    return;
                for (const Recording& recording : content.recordings) {
                    if (recording.from && recording.source.is_open() && !recording.busy
                        && !recording.name.empty())
                        moves.push_back({ recording.source, *recording.from, recording.name });
                }
            }
            std::vector<std::shared_ptr<platform::FolderLock>> left;
            for (const Move& move : moves) {
                if (!platform::move_own_file(
                        move.source, move.from.filename().native(), own, move.name))
                    continue;
                std::lock_guard guard(lock);
                for (Recording& recording : content.recordings) {
                    if (recording.from == move.from && recording.name == move.name) {
                        recording.from.reset();
                        recording.source = {};
                        if (recording.source_lock)
                            left.push_back(std::move(recording.source_lock));
                    }
                }
            }
            for (auto& folder : left)
                leave_dictation_folder(std::move(folder));
            std::vector<Held> removable;
            {
                std::lock_guard guard(lock);
                for (auto it = taken_over.begin(); it != taken_over.end();) {
                    const int held = it->folder().fd();
                    bool still_used = std::any_of(content.recordings.begin(),
                        content.recordings.end(),
                        [&](const Recording& recording) { return recording.source.fd() == held; });
                    if (still_used) {
                        ++it;
                    } else {
                        removable.push_back(std::move(*it));
                        it = taken_over.erase(it);
                    }
                }
                if (taken_over.empty())
                    content.took.clear();
            }
            for (Held& held : removable)
                std::move(held.lock).remove_folder();
        }

        // One write of everything that changed; answers whether it all reached the disk.
        bool write_now(std::unique_lock<std::mutex>& guard)
        {
            Plan plan = take_plan();
            writing = true;
            guard.unlock();
            Outcome outcome = carry_out(plan);
            if (outcome.whole_written)
                settle_taken_over();
            guard.lock();
            writing = false;
            const bool all_written
                = outcome.whole_written || (outcome.page_written && !plan.rewrite);
            if (!outcome.whole_written)
                give_back(plan, outcome.record_lines_written);
            // A journal that has outgrown the record: the record is written whole again now,
            // rather than at the next key.
            if (outcome.page_written && journal_outgrown())
                rewrite = true;
            whole_failed = plan.whole && !outcome.whole_written;
            attempted = std::max(attempted, plan.version);
            if (all_written)
                saved = std::max(saved, plan.version);
            last_write = std::chrono::steady_clock::now();
            tell_failure(all_written ? std::nullopt : outcome.failure);
            changed.notify_all();
            return all_written && !has_work();
        }

        void write_loop()
        {
            std::unique_lock guard(lock);
            while (true) {
                changed.wait(guard, [&] { return stopping || has_work(); });
                if (discard || !has_work())
                    return;
                // Changes are gathered for a moment; a stop or a flush writes at once.
                const auto due
                    = last_write + (failure || whole_failed ? kRetryInterval : kWriteInterval);
                changed.wait_until(
                    guard, due, [&] { return stopping || flush_wanted > attempted; });
                if (discard)
                    return;
                bool done = write_now(guard);
                if (stopping && (done || failure))
                    return;
            }
        }
    };

    Record& record()
    {
        static Record state;
        return state;
    }

    bool same_path(const fs::path& a, const fs::path& b)
    {
        return a.lexically_normal() == b.lexically_normal();
    }

    // Where a kept recording of a record taken over is now: in its record's folder, or, named
    // by `from`, in another record's folder held here, or in a dictation folder of a copy that
    // is gone (held locked). Only the program's own recordings count: a regular file of the
    // user's under such a name.
    struct Place {
        platform::Folder folder;
        std::string name;
        std::shared_ptr<platform::FolderLock> dictation;
    };

    // Where a kept recording of a record taken over is, should it still be there (Found); Gone
    // when it was one of the program's recordings; NotOurs for an entry that names anything else,
    // which is passed over without a word.
    enum class Sought { Found, Gone, NotOurs };

    std::pair<Sought, std::optional<Place>> find_recording_place(const Recording& recording,
        const platform::Folder& folder, const platform::Folder& kept,
        const std::map<std::string, platform::Folder>& records)
    {
        using Answer = std::pair<Sought, std::optional<Place>>;
        auto is_own_file = [](const platform::Folder& in, std::string_view name) {
            platform::Entry entry = platform::entry_in(in, name);
            return entry.kind == platform::EntryKind::File && entry.own;
        };
        const bool named_here = recording_number(recording.name).has_value();
        if (named_here && is_own_file(folder, recording.name))
            return Answer { Sought::Found, Place { folder, recording.name, nullptr } };
        const Answer gone { named_here ? Sought::Gone : Sought::NotOurs, std::nullopt };
        if (!recording.from)
            return gone;
        const fs::path& from = *recording.from;
        const std::string name = from.filename().string();
        const fs::path parent = from.parent_path();
        const std::string parent_name = parent.filename().string();
        if (!is_numbered_name(parent_name))
            return gone;
        if (same_path(parent.parent_path(), kept.path()) && recording_number(name)) {
            auto other = records.find(parent_name);
            if (other != records.end() && is_own_file(other->second, name))
                return Answer { Sought::Found, Place { other->second, name, nullptr } };
            return Answer { Sought::Gone, std::nullopt };
        }
        if (same_path(parent.parent_path(), dictation_recordings_folder())
            && name == record::kRecordingFileName) {
            auto dictation = lock_left_dictation_folder(parent_name);
            if (dictation && is_own_file(dictation->folder(), name)) {
                auto held = std::make_shared<platform::FolderLock>(std::move(*dictation));
                return Answer { Sought::Found, Place { held->folder(), name, held } };
            }
            return Answer { Sought::Gone, std::nullopt };
        }
        return gone;
    }

} // namespace

fs::path kept_records_folder() { return settings_path().parent_path() / "kept"; }

Result<void> open_kept_record(const fs::path& folder)
{
    Record& state = record();
    {
        std::lock_guard guard(state.lock);
        if (state.open)
            return {};
    }
    const platform::Folder kept = TRY(platform::create_private_folder(folder));
    const std::string machine = platform::machine_id();

    // The records of copies that are gone: their locks can be taken.
    std::vector<Candidate> candidates;
    Taken taken;
    bool without_locks = false;
    std::vector<std::string> left_elsewhere;
    for (const std::string& name : platform::names_in(kept)) {
        if (!is_numbered_name(name))
            continue;
        using Unlocked = platform::FolderLock::Unlocked;
        Unlocked why = Unlocked::Held;
        auto lock = platform::FolderLock::try_lock(kept, name, &why);
        if (!lock) {
            if (why == Unlocked::NoLocks)
                without_locks = true;
            else if (why == Unlocked::NoMark) // a start that ended before it marked its folder
                platform::remove_if_empty(kept, name);
            continue; // else a living copy's
        }
        Stored stored = read_stored(lock->folder(), machine);
        switch (stored.found) {
        case Found::Nothing:
            std::move(*lock).remove_folder();
            break;
        case Found::Broken:
            add_note(taken, std::string(kBroken));
            std::move(*lock).remove_folder();
            break;
        case Found::OtherFormat:
            add_note(taken,
                "Работу, сохранённую перед аварийным завершением программы, "
                "вернуть не удалось: её записала другая версия программы ("
                    + stored.other + "); запись оставлена для неё.");
            break;
        case Found::OtherMachine:
            left_elsewhere.push_back(stored.other);
            break;
        case Found::Record:
            candidates.push_back({ Held { name, std::move(*lock) }, std::move(stored) });
            break;
        }
    }
    if (without_locks)
        add_note(taken,
            "Работу, сохранённую перед аварийным завершением программы, здесь вернуть "
            "нельзя: диск папки «"
                + platform::display_text(kept.path())
                + "» не поддерживает блокировки файлов, и не видно, осталась ли работающая "
                  "программа. Запись оставлена на месте.");
    for (const std::string& host : left_elsewhere) {
        add_note(taken,
            "Работа, сохранённая программой на другом компьютере («" + host
                + "»), оставлена для него.");
    }

    // Records that a later one carries on already (its start was cut short before they went)
    // give nothing of their own; the others come in the order they were last written.
    std::set<std::string> carried;
    for (const Candidate& candidate : candidates)
        carried.insert(candidate.stored.content.took.begin(), candidate.stored.content.took.end());
    std::map<std::string, platform::Folder> records;
    std::vector<Candidate*> live;
    for (Candidate& candidate : candidates) {
        records[candidate.held.name] = candidate.held.folder();
        if (!carried.contains(candidate.stored.copy))
            live.push_back(&candidate);
    }
    std::sort(live.begin(), live.end(), [](const Candidate* a, const Candidate* b) {
        return a->stored.changed_ns < b->stored.changed_ns;
    });
    Candidate* adopted = live.empty() ? nullptr : live.back();

    std::vector<Recording> recordings;
    std::vector<std::string> running_notes;
    for (Candidate* candidate : live) {
        Content& content = candidate->stored.content;
        taken.brought = true;
        taken.crashed |= !content.closed && !content.stopped;
        taken.stopped |= content.stopped && !content.closed;
        taken.unkept.insert(candidate->stored.unkept.begin(), candidate->stored.unkept.end());
        if (candidate == adopted) {
            merge_page(taken, content.page);
            taken.content.ended.insert(content.ended.begin(), content.ended.end());
        } else {
            merge_page(taken, std::move(content.page));
            taken.content.ended.merge(content.ended);
        }
        for (const auto& [id, work] : content.running) {
            if (auto phrase = unfinished_work_phrase(work.command, work.path))
                running_notes.push_back(*phrase);
        }
        for (const Recording& kept_recording : content.recordings) {
            auto [sought, place]
                = find_recording_place(kept_recording, candidate->held.folder(), kept, records);
            if (sought == Sought::Gone)
                add_note(taken, std::string(kRecordingLost));
            if (!place)
                continue;
            Recording recording;
            if (place->folder.fd() == adopted->held.folder().fd()) {
                recording.name = place->name;
            } else {
                recording.from = place->folder / place->name;
                recording.source = place->folder;
                recording.source_lock = place->dictation;
            }
            recordings.push_back(std::move(recording));
        }
    }
    if (!running_notes.empty()) {
        std::string joined;
        for (const auto& phrase : running_notes)
            joined += (joined.empty() ? "" : "; ") + phrase;
        add_note(taken, "Не закончилось до сбоя, запустите снова: " + joined + ".");
    }
    mend_queue(taken);

    std::lock_guard guard(state.lock);
    state.kept = kept;
    state.open = true;
    state.stopping = false;
    state.discard = false;
    // What the page kept before the record opened stays the newest.
    Page before = std::move(state.content.page);
    state.content = Content {};
    state.content.page = std::move(taken.content.page);
    for (auto& [key, parts] : before)
        state.content.page[key] = std::move(parts);
    state.content.ended = std::move(taken.content.ended);
    if (!recordings.empty())
        set_part(state.content.page, std::string(kKeptRecordingKey), "",
            std::to_string(recordings.size()));
    if (taken.brought || !taken.notes.empty())
        set_part(state.content.page, std::string(kKeptRecoveredKey), std::string(kRecoveredNewPart),
            recovered_text(taken));

    if (adopted) {
        // The newest record is carried on as this copy's: what is on disk of it stays, and only
        // what differs from it is written.
        Stored& own = adopted->stored;
        state.own = adopted->held.folder();
        state.own_name = adopted->held.name;
        state.mark.emplace(std::move(adopted->held.lock));
        state.copy = own.copy;
        state.generation = own.generation;
        if (own.journal_continues) {
            if (auto journal = platform::AppendFile::open(state.own, kJournalName))
                state.journal.emplace(std::move(*journal));
        }
        for (const std::string& name : platform::names_in(state.own)) {
            if (auto number = recording_number(name))
                state.next_recording = std::max(state.next_recording, *number + 1);
        }
        for (Recording& recording : recordings) {
            if (recording.name.empty())
                recording.name = state.next_recording_name();
        }
        state.content.recordings = std::move(recordings);
        for (const auto& [key, parts] : state.content.page) {
            auto stored = own.content.page.find(key);
            for (const auto& [part, text] : parts) {
                const std::string* on_disk = stored == own.content.page.end()
                    ? nullptr
                    : find_part(own.content.page, key, part);
                if (!on_disk || *on_disk != text)
                    state.mark_part(key, part);
            }
        }
        for (const auto& [key, parts] : own.content.page) {
            if (!state.content.page.contains(key))
                state.mark_part(key, std::nullopt);
            else
                for (const auto& [part, text] : parts) {
                    if (!find_part(state.content.page, key, part))
                        state.mark_part(key, part);
                }
        }
        for (const auto& work : own.content.running)
            state.dirty_running.push_back(work.first);
        for (const std::string& id : state.content.ended) {
            if (!own.content.ended.contains(id))
                state.dirty_ended.push_back(id);
        }
        for (Candidate& candidate : candidates) {
            if (&candidate == adopted)
                continue;
            if (candidate.stored.copy != state.copy)
                state.content.took.push_back(candidate.stored.copy);
            state.taken_over.push_back(std::move(candidate.held));
        }
        state.rewrite = own.content.closed || !state.taken_over.empty()
            || std::any_of(state.content.recordings.begin(), state.content.recordings.end(),
                [](const Recording& recording) { return recording.from.has_value(); });
    } else {
        state.content.recordings = std::move(recordings); // none
        state.copy = random_id(); // this copy's own, also in a process forked from another
        state.rewrite = true; // the first record is written whole
    }
    state.changed_locked();
    state.writer = std::thread([&state] { state.write_loop(); });
    return {};
}

void close_kept_record()
{
    Record& state = record();
    state.stop_writer(true);
    std::unique_lock guard(state.lock);
    if (state.open && state.kept.is_open()) {
        if (!state.content.recordings.empty()) {
            // Recordings wait to be recognised: only they stay, for the next start.
            state.content.page.clear();
            state.content.ended.clear();
            state.content.running.clear();
            state.content.closed = true;
            for (Recording& recording : state.content.recordings)
                recording.busy = false;
            state.dirty.clear();
            state.dirty_ended.clear();
            state.dirty_running.clear();
            state.rewrite = true;
            state.write_now(guard);
        } else {
            std::vector<platform::FolderLock> gone;
            if (state.mark)
                gone.push_back(std::move(*state.mark));
            for (Held& held : state.taken_over)
                gone.push_back(std::move(held.lock));
            guard.unlock();
            for (platform::FolderLock& folder : gone)
                std::move(folder).remove_folder();
            guard.lock();
        }
    }
    state.open = false;
    state.content = Content {};
    state.dirty.clear();
    state.dirty_ended.clear();
    state.dirty_running.clear();
    state.rewrite = false;
    state.journal.reset();
    state.taken_over.clear();
    state.mark.reset();
    state.own = {};
    state.kept = {};
    state.attempted = state.saved = state.version;
}

void keep_kept_record_for_next_start()
{
    Record& state = record();
    {
        std::lock_guard guard(state.lock);
        if (state.open && !state.stopping) {
            state.content.stopped = true;
            state.dirty_stopped = true;
            state.changed_locked();
        }
    }
    state.stop_writer(false);
}

std::string kept_page_texts()
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    json::Writer out;
    out.begin_object();
    for (const auto& [key, parts] : state.content.page) {
        out.key(key);
        if (parts.size() == 1 && parts.begin()->first.empty()) {
            out.string(parts.begin()->second);
            continue;
        }
        out.begin_object();
        for (const auto& [part, text] : parts)
            out.key(part).string(text);
        out.end_object();
    }
    if (state.failure)
        out.key(kKeepFailedKey).string(*state.failure);
    out.end_object();
    return out.take();
}

void keep_page_texts(std::vector<PageTextChange> changes)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    if (state.stopping)
        return;
    for (PageTextChange& change : changes)
        state.apply(std::move(change));
    state.changed_locked();
}

void keep_page_text(std::string key, std::optional<std::string> text)
{
    std::vector<PageTextChange> one;
    one.push_back({ std::move(key), std::nullopt, std::move(text) });
    keep_page_texts(std::move(one));
}

void note_job_ended(const std::string& job_id)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    if (state.stopping || !state.content.ended.insert(job_id).second)
        return;
    state.dirty_ended.push_back(job_id);
    state.changed_locked();
}

std::uint64_t note_work_running(std::string command, std::string path)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    std::uint64_t id = state.next_work++;
    if (state.stopping)
        return id;
    state.content.running[id] = { std::move(command), std::move(path) };
    state.dirty_running.push_back(id);
    state.changed_locked();
    return id;
}

void note_work_ended(std::uint64_t work)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    if (state.stopping || state.content.running.erase(work) == 0)
        return;
    state.dirty_running.push_back(work);
    state.changed_locked();
}

std::optional<fs::path> keep_recording(const platform::Folder& folder, std::string_view file)
{
    Record& state = record();
    std::unique_lock guard(state.lock);
    if (!state.open || state.stopping)
        return std::nullopt;
    const fs::path wav = folder / file;
    Recording recording;
    recording.name = state.next_recording_name();
    recording.from = wav;
    recording.source = folder;
    recording.busy = true;
    const std::string name = recording.name;
    state.content.recordings.push_back(std::move(recording));
    state.rewrite = true;
    state.changed_locked();
    const std::uint64_t wanted = state.version;
    state.flush_wanted = std::max(state.flush_wanted, wanted);
    state.changed.wait(guard, [&] { return state.attempted >= wanted || state.stopping; });
    if (state.saved < wanted || !state.own.is_open())
        return wav; // the record cannot name its new place yet: it stays where it is
    const platform::Folder own = state.own;
    guard.unlock();
    auto moved = platform::move_own_file(folder, file, own, name);
    guard.lock();
    if (!moved)
        return wav;
    for (Recording& kept : state.content.recordings) {
        if (kept.name == name && kept.from == wav) {
            kept.from.reset();
            kept.source = {};
        }
    }
    return own / name;
}

bool recording_recognised(const fs::path& wav)
{
    Record& state = record();
    std::unique_lock guard(state.lock);
    if (!state.open || state.stopping)
        return false;
    auto found = std::find_if(state.content.recordings.begin(), state.content.recordings.end(),
        [&](const Recording& recording) { return state.recording_path(recording) == wav; });
    if (found == state.content.recordings.end())
        return true;
    Recording gone = std::move(*found);
    state.content.recordings.erase(found);
    state.rewrite = true;
    state.changed_locked();
    const std::uint64_t wanted = state.version;
    state.flush_wanted = std::max(state.flush_wanted, wanted);
    state.changed.wait(guard, [&] { return state.attempted >= wanted || state.stopping; });
    // Until the record no longer names it, the recording stays: a next start would look for it.
    if (state.saved < wanted)
        return false;
    const platform::Folder own = state.own;
    guard.unlock();
    if (gone.from && gone.source.is_open())
        platform::remove_own_tree(gone.source, gone.from->filename().native());
    else if (own.is_open() && !gone.name.empty())
        platform::remove_own_tree(own, gone.name);
    leave_dictation_folder(std::move(gone.source_lock));
    return true;
}

void recording_failed(const fs::path& wav, std::optional<std::string> message)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    if (Recording* recording = state.find_recording(wav)) {
        recording->busy = false;
        if (message)
            recording->failed = std::move(message);
        if (recording->from && !state.stopping) {
            state.rewrite = true; // it may move now
            state.changed_locked();
        }
    }
}

std::vector<fs::path> recordings_kept_outside()
{
    Record& state = record();
    std::vector<fs::path> paths;
    platform::Folder kept;
    {
        std::lock_guard guard(state.lock);
        for (const Recording& recording : state.content.recordings) {
            if (recording.from)
                paths.push_back(*recording.from);
        }
        kept = state.kept;
    }
    if (!kept.is_open()) {
        auto opened = platform::Folder::open(kept_records_folder());
        if (!opened)
            return paths;
        kept = std::move(*opened);
    }
    for (fs::path& path : kept::recordings_kept_outside(kept))
        paths.push_back(std::move(path));
    return paths;
}

std::vector<KeptRecording> kept_recordings()
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    std::vector<KeptRecording> list;
    for (const Recording& recording : state.content.recordings) {
        if (!recording.busy)
            list.push_back({ state.recording_path(recording), recording.failed });
    }
    return list;
}

bool claim_recording(const fs::path& wav)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    Recording* recording = state.find_recording(wav);
    if (!recording || recording->busy)
        return false;
    recording->busy = true;
    return true;
}

Result<void> discard_recording(const fs::path& wav)
{
    {
        Record& state = record();
        std::lock_guard guard(state.lock);
        Recording* recording = state.find_recording(wav);
        if (!recording)
            return Error { "Такой сохранённой записи диктовки нет" };
        if (recording->busy)
            return Error { "Эта запись сейчас распознаётся" };
        recording->busy = true;
    }
    (void)recording_recognised(wav);
    return {};
}

void set_keep_failure_listener(std::function<void(std::optional<std::string>)> listener)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    state.listener = std::move(listener);
}

void flush_kept_record()
{
    Record& state = record();
    std::unique_lock guard(state.lock);
    if (!state.writer.joinable())
        return;
    const std::uint64_t wanted = state.version;
    state.flush_wanted = std::max(state.flush_wanted, wanted);
    state.changed.notify_all();
    state.changed.wait(guard, [&] {
        return state.stopping || (!state.has_work() && !state.writing)
            || (state.attempted >= wanted && state.failure);
    });
}

} // namespace meldo::commands
