#include "commands/kept_record.h"

#include "core/json.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "settings/settings.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace meldo::commands {

namespace {

    // The layout of the record; a record of another layout is not taken over.
    constexpr std::uint64_t kRecordFormat = 1;
    constexpr std::string_view kRecordName = "record.json";
    // Far above what a page keeps; anything bigger is taken for a broken record.
    constexpr std::uint64_t kMaxRecordBytes = 256u << 20;

    using PageTexts = std::vector<std::pair<std::string, std::string>>; // in the order kept

    struct Taken {
        PageTexts page;
        std::set<std::string> ended;
        std::vector<fs::path> recordings;
        std::vector<std::string> notes;
        bool brought = false; // the record held anything to bring back
    };

    void set_text(PageTexts& page, std::string key, std::optional<std::string> text)
    {
        auto at = std::find_if(
            page.begin(), page.end(), [&](const auto& entry) { return entry.first == key; });
        if (!text) {
            if (at != page.end())
                page.erase(at);
        } else if (at != page.end()) {
            at->second = std::move(*text);
        } else {
            page.emplace_back(std::move(key), std::move(*text));
        }
    }

    const std::string* find_text(const PageTexts& page, std::string_view key)
    {
        for (const auto& [name, text] : page) {
            if (name == key)
                return &text;
        }
        return nullptr;
    }

    std::string record_text(const PageTexts& page, const std::set<std::string>& ended,
        const std::vector<fs::path>& recordings)
    {
        json::Writer out;
        out.begin_object();
        out.key("format").number(kRecordFormat);
        out.key("program").string(kAppVersion);
        out.key("page").begin_array();
        for (const auto& [key, text] : page) {
            out.begin_object();
            out.key("key").string(key);
            out.key("text").string(text);
            out.end_object();
        }
        out.end_array();
        out.key("ended").strings(std::vector<std::string>(ended.begin(), ended.end()));
        out.key("recordings").begin_array();
        for (const auto& wav : recordings)
            out.string(platform::path_bytes(wav));
        out.end_array();
        out.end_object();
        return out.take();
    }

    const char* const kBroken = "Работу, сохранённую перед аварийным завершением программы, "
                                "вернуть не удалось: её запись повреждена.";

    // Reads a record left by a copy that ended abnormally into `taken`; a broken one or one of
    // another layout adds a note instead.
    void read_record(const fs::path& file, Taken& taken)
    {
        if (!platform::path_exists(file))
            return; // the copy ended before it kept anything
        auto bytes = platform::read_file(file, kMaxRecordBytes);
        auto document = bytes ? json::parse(*bytes) : Result<json::Document>(bytes.error());
        if (!document) {
            taken.notes.emplace_back(kBroken);
            return;
        }
        const json::Value& root = document->root();
        const json::Value* format = json::member(root, "format");
        auto number = format ? json::read_u64(*format) : Result<std::uint64_t>(Error {});
        if (!number || *number != kRecordFormat) {
            const json::Value* program = json::member(root, "program");
            auto version = program ? json::read_string(*program) : Result<std::string>(Error {});
            if (version && number) {
                taken.notes.push_back("Работу, сохранённую перед аварийным завершением "
                                      "программы, вернуть не удалось: её записала другая версия "
                                      "программы ("
                    + *version + ").");
            } else {
                taken.notes.emplace_back(kBroken);
            }
            return;
        }
        PageTexts page;
        std::set<std::string> ended;
        auto read_entry = [&](const json::Value& item) -> std::optional<Error> {
            const json::Value* key = json::member(item, "key");
            const json::Value* text = json::member(item, "text");
            auto key_text = key ? json::read_string(*key) : Result<std::string>(Error {});
            auto text_text = text ? json::read_string(*text) : Result<std::string>(Error {});
            if (!key_text || !text_text)
                return Error { "kept text" };
            set_text(page, std::move(key_text).value(), std::move(text_text).value());
            return std::nullopt;
        };
        auto read_ended = [&](const json::Value& item) -> std::optional<Error> {
            auto id = json::read_string(item);
            if (!id)
                return std::move(id).take_error();
            ended.insert(std::move(id).value());
            return std::nullopt;
        };
        std::vector<fs::path> recordings;
        auto read_recording = [&](const json::Value& item) -> std::optional<Error> {
            auto path = json::read_string(item);
            if (!path)
                return std::move(path).take_error();
            recordings.emplace_back(std::move(path).value());
            return std::nullopt;
        };
        const json::Value* page_list = json::member(root, "page");
        const json::Value* ended_list = json::member(root, "ended");
        const json::Value* recording_list = json::member(root, "recordings");
        if (!page_list || !ended_list || !json::for_each_item(*page_list, "a list", read_entry)
            || !json::for_each_item(*ended_list, "a list", read_ended)
            || (recording_list
                && !json::for_each_item(*recording_list, "a list", read_recording))) {
            taken.notes.emplace_back(kBroken);
            return;
        }
        for (auto& wav : recordings) {
            if (platform::path_exists(wav))
                taken.recordings.push_back(std::move(wav));
            else
                taken.notes.emplace_back("Запись диктовки, не распознанная до сбоя, пропала.");
        }
        for (auto& [key, text] : page) {
            if (key != kKeptRecoveredKey)
                set_text(taken.page, key, std::move(text));
        }
        taken.ended.merge(ended);
        taken.brought = true;
    }

    // The queue without the jobs that ended (their results are in the History) and without the
    // files that are gone, each said in a note.
    void mend_queue(Taken& taken)
    {
        const std::string* text = find_text(taken.page, kKeptQueueKey);
        auto document = text ? json::parse(*text) : Result<json::Document>(Error {});
        if (!document)
            return;
        json::Writer out;
        out.begin_array();
        std::vector<std::string> ended;
        std::vector<std::string> gone;
        std::size_t kept = 0;
        auto read_job = [&](const json::Value& item) -> std::optional<Error> {
            const json::Value* id = json::member(item, "id");
            const json::Value* path = json::member(item, "path");
            auto id_text = id ? json::read_string(*id) : Result<std::string>(Error {});
            auto path_text = path ? json::read_string(*path) : Result<std::string>(Error {});
            if (!id_text || !path_text)
                return std::nullopt; // the page passes over such an entry too
            const std::string name = platform::display_text(fs::path(*path_text).filename());
            if (taken.ended.contains(*id_text)) {
                ended.push_back(name);
            } else if (!platform::path_exists(*path_text)) {
                gone.push_back(name);
            } else {
                out.raw(json::to_text(item));
                ++kept;
            }
            return std::nullopt;
        };
        if (!json::for_each_item(document->root(), "a list", read_job))
            return;
        out.end_array();
        auto names = [](const std::vector<std::string>& list) {
            std::string joined;
            for (const auto& name : list)
                joined += (joined.empty() ? "«" : ", «") + name + "»";
            return joined;
        };
        if (!ended.empty())
            taken.notes.push_back(
                "Закончились до сбоя, их расшифровки в «Истории»: " + names(ended) + ".");
        if (!gone.empty())
            taken.notes.push_back("Этих файлов очереди больше нет: " + names(gone) + ".");
        set_text(taken.page, std::string(kKeptQueueKey),
            kept ? std::optional(out.take()) : std::nullopt);
    }

    struct Record {
        std::mutex lock;
        std::condition_variable changed;
        PageTexts page;
        std::set<std::string> ended;
        std::vector<fs::path> recordings; // oldest first
        std::uint64_t version = 0; // of the state in memory
        std::uint64_t written = 0; // the version on disk, or given up on
        bool stopping = false;

        // While open: this copy's folder, its lock and the writer.
        fs::path folder;
        std::optional<platform::FolderLock> mark;
        std::thread writer;

        // The process ends without a normal end (the window could not open, say): the record
        // stays on disk for the next start, and the writer stops after its last write.
        ~Record()
        {
            {
                std::lock_guard guard(lock);
                stopping = true;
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

        // Applies a change to the state and has it written, unless the record is being closed.
        template <typename Change> void change(Change&& apply)
        {
            std::lock_guard guard(lock);
            if (stopping)
                return;
            apply(*this);
            changed_locked();
        }

        void write_loop()
        {
            std::unique_lock guard(lock);
            bool first = true;
            while (true) {
                changed.wait(guard, [&] { return stopping || written != version; });
                if (written == version)
                    return; // stopping, nothing left
                const std::uint64_t writing = version;
                std::string text = record_text(page, ended, recordings);
                const fs::path file = folder / kRecordName;
                guard.unlock();
                // A failed write (a full disk) leaves the last record as it was; the next
                // change tries again.
                if (platform::write_file_atomic(file, text) && first) {
                    (void)platform::make_file_private(file);
                    first = false;
                }
                guard.lock();
                written = writing;
                changed.notify_all();
            }
        }
    };

    Record& record()
    {
        static Record state;
        return state;
    }

    // This copy's own folder, <folder>/<pid>-<n>, made and marked.
    Result<std::pair<fs::path, platform::FolderLock>> make_own_folder(const fs::path& folder)
    {
        for (unsigned n = 0; n < 100; ++n) {
            fs::path own
                = folder / (std::to_string(platform::process_id()) + "-" + std::to_string(n));
            auto made = platform::FolderLock::create(own);
            if (!made)
                return made.error();
            if (*made)
                return std::pair { own, std::move(**made) };
            TRY(platform::create_private_folder(folder));
        }
        return Error { platform::os_cause(EEXIST) };
    }

    // Moves a recording left by a copy that ended into this copy's folder, where no clean-up of
    // the temporary folder takes it; nothing when it cannot be moved (it then stays where it is).
    std::optional<fs::path> take_recording(const fs::path& wav, const fs::path& own, unsigned n)
    {
        const fs::path moved = own / ("recording-" + std::to_string(n) + ".wav");
        std::error_code ec;
        fs::rename(wav, moved, ec);
        if (ec) { // another disk
            if (!fs::copy_file(wav, moved, ec))
                return std::nullopt;
            fs::remove(wav, ec);
        }
        (void)platform::make_file_private(moved);
        return moved;
    }

} // namespace

fs::path kept_records_folder() { return settings_path().parent_path() / "kept"; }

Result<void> open_kept_record(const fs::path& folder)
{
    Record& state = record();
    if (state.mark)
        return {};
    TRY(platform::create_private_folder(folder));

    // The records no living copy holds, oldest first: a later one's texts win.
    struct Left {
        fs::path path;
        platform::FolderLock lock;
        fs::file_time_type when;
    };
    std::vector<Left> left;
    if (auto listing = platform::FolderListing::open(folder)) {
        while (auto name = listing->next()) {
            if (!*name)
                continue;
            const fs::path path = folder / **name;
            std::error_code ec;
            if (fs::is_symlink(path, ec) || !fs::is_directory(path, ec))
                continue;
            if (auto lock = platform::FolderLock::try_lock(path)) {
                auto when = fs::last_write_time(path / kRecordName, ec);
                left.push_back({ path, std::move(*lock), ec ? fs::file_time_type::min() : when });
            }
        }
    }
    std::sort(
        left.begin(), left.end(), [](const Left& a, const Left& b) { return a.when < b.when; });
    Taken taken;
    for (const Left& earlier : left)
        read_record(earlier.path / kRecordName, taken);
    mend_queue(taken);

    auto own = make_own_folder(folder);
    if (!own)
        return own.error();
    {
        std::lock_guard guard(state.lock);
        state.folder = own->first;
        state.mark.emplace(std::move(own->second));
        for (auto& [key, text] : state.page) // what was kept before the record opened
            set_text(taken.page, key, std::move(text));
        state.page = std::move(taken.page);
        for (const auto& wav : taken.recordings) {
            if (auto moved = take_recording(wav, state.folder, state.recordings.size()))
                state.recordings.push_back(std::move(*moved));
        }
        if (!state.recordings.empty())
            set_text(state.page, std::string(kKeptRecordingKey), "1");
        if (taken.brought || !taken.notes.empty()) {
            json::Writer note;
            note.begin_object().key("notes").strings(taken.notes).end_object();
            set_text(state.page, std::string(kKeptRecoveredKey), note.take());
        }
        state.stopping = false;
        state.changed_locked();
    }
    state.writer = std::thread([&state] { state.write_loop(); });
    // What was taken over is in this copy's record before the earlier records go.
    flush_kept_record();
    for (Left& earlier : left)
        std::move(earlier.lock).remove_folder(earlier.path);
    return {};
}

void close_kept_record()
{
    Record& state = record();
    {
        std::lock_guard guard(state.lock);
        state.stopping = true;
        state.changed.notify_all();
    }
    if (state.writer.joinable())
        state.writer.join();
    std::lock_guard guard(state.lock);
    if (state.mark) {
        std::move(*state.mark).remove_folder(state.folder);
        state.mark.reset();
    }
    state.page.clear();
    state.ended.clear();
    state.recordings.clear();
    state.written = state.version;
}

std::string kept_page_texts()
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    json::Writer out;
    out.begin_object();
    for (const auto& [key, text] : state.page)
        out.key(key).string(text);
    out.end_object();
    return out.take();
}

void keep_page_text(std::string key, std::optional<std::string> text)
{
    record().change([&](Record& state) { set_text(state.page, std::move(key), std::move(text)); });
}

void note_job_ended(const std::string& job_id)
{
    record().change([&](Record& state) { state.ended.insert(job_id); });
}

void keep_recording(const fs::path& wav)
{
    record().change([&](Record& state) { state.recordings.push_back(wav); });
}

void forget_recording(const fs::path& wav)
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    std::erase(state.recordings, wav);
    state.changed_locked();
}

std::optional<fs::path> kept_recording()
{
    Record& state = record();
    std::lock_guard guard(state.lock);
    if (state.recordings.empty())
        return std::nullopt;
    return state.recordings.front();
}

void flush_kept_record()
{
    Record& state = record();
    std::unique_lock guard(state.lock);
    if (!state.writer.joinable()) {
        state.written = state.version;
        return;
    }
    const std::uint64_t wanted = state.version;
    state.changed.wait(guard, [&] { return state.written >= wanted; });
}

} // namespace meldo::commands
