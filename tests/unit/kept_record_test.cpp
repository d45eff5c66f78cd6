// The record of unsaved work: what copies that ended abnormally kept comes back to the next
// start once, merged item by item; what a living copy keeps stays its own; a change costs only
// itself on disk; and whatever moment a start is killed at, or however full the disk is, nothing
// kept is lost or doubled.

#include "commands/handlers.h"
#include "commands/kept_record.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"
#include "platform/machine.h"
#include "runtime/runtime_paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meldo;
using namespace meldo::commands;
using namespace meldo::test;

namespace {

using Parts = std::map<std::string, std::string>;

PageTextChange whole(std::string key, std::string text)
{
    return { std::move(key), std::nullopt, std::move(text) };
}

PageTextChange part(std::string key, std::string name, std::string text)
{
    return { std::move(key), std::move(name), std::move(text) };
}

std::string this_machine() { return platform::machine_id(); }

struct Recovered {
    bool crashed = false;
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, std::string>> others;
    std::vector<std::vector<std::string>> unkept;
};

struct KeptRecord : ::testing::Test {
    TempDir dir;
    fs::path folder = dir / "kept";
    ScopedEnv tmp_env { "TOVRIN_TMP", (dir / "tmp").string() };

    ~KeptRecord() override { close_kept_record(); }

    // A copy of the program that opens its record, runs `body` and ends without closing it, as
    // a crash or `kill -9` ends it. `body` answers the copy's exit code.
    template <class Body> void run_copy_that_crashes(Body body)
    {
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            if (!open_kept_record(folder))
                _exit(2);
            int code = body();
            flush_kept_record();
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    // A copy of the program that opens its record, runs `body` and then lives on (with its
    // record held) until the test kills it; answers its process id once `body` has run.
    template <class Body> pid_t start_living_copy(Body body)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            ::close(ready[0]);
            if (!open_kept_record(folder) || body() != 0)
                _exit(2);
            flush_kept_record();
            char done = 1;
            (void)!::write(ready[1], &done, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        EXPECT_EQ(::read(ready[0], &done, 1), 1) << "the copy ended before it kept its work";
        ::close(ready[0]);
        return child;
    }

    static void kill_copy(pid_t copy)
    {
        ::kill(copy, SIGKILL);
        wait_for_exit(copy);
    }

    // The user's own temporary folder's mic, where dictations are recorded.
    fs::path mic() const { return dir / "tmp" / platform::user_temp_name() / "mic"; }

    // A stopped dictation's recording in its folder in mic, as the recorder leaves it.
    fs::path dictation(const std::string& name, std::string_view bytes)
    {
        const fs::path wav = mic() / name / "diktovka.wav";
        fs::create_directories(wav.parent_path());
        write_file(wav, bytes);
        return wav;
    }

    // The recording handed to the record as the dictation's stop hands it: answers 0 once it
    // has moved into the record.
    static int keep(const fs::path& wav)
    {
        auto folder = platform::Folder::open(wav.parent_path());
        if (!folder)
            return 1;
        auto kept = keep_recording(*folder, wav.filename().native());
        return kept && *kept != wav ? 0 : 1;
    }

    // A record folder of a copy that is gone, holding `text` as its record.
    void leave_record(const std::string& name, std::string_view text)
    {
        fs::create_directories(folder);
        auto made = platform::FolderLock::create(folder / name);
        ASSERT_TRUE(made && *made);
        write_file(folder / name / "record.json", text);
    }

    // The page's texts after this copy opened its record.
    json::Document open_and_read()
    {
        EXPECT_TRUE(open_kept_record(folder));
        auto texts = json::parse(kept_page_texts());
        EXPECT_TRUE(texts);
        return std::move(*texts);
    }

    static std::optional<std::string> text_of(const json::Document& texts, std::string_view key)
    {
        const json::Value* value = json::member(texts.root(), key);
        if (!value)
            return std::nullopt;
        auto text = json::read_string(*value);
        if (!text)
            return std::nullopt;
        return std::move(text).value();
    }

    static Parts parts_of(const json::Document& texts, const std::string& key)
    {
        Parts parts;
        const json::Value* value = json::member(texts.root(), key);
        if (!value)
            return parts;
        if (auto text = json::read_string(*value)) {
            parts[""] = *text;
            return parts;
        }
        for (const auto& [name, text] : value->items())
            parts[name] = text.get<std::string>();
        return parts;
    }

    static Recovered recovered(const json::Document& texts)
    {
        Recovered found;
        auto text = parts_of(texts, std::string(kKeptRecoveredKey))["new"];
        auto note = json::parse(text);
        if (!note)
            return found;
        const json::Value& root = note->root();
        found.crashed = root.at("crashed").get<bool>();
        found.notes = root.at("notes").get<std::vector<std::string>>();
        for (const auto& other : root.at("others"))
            found.others.emplace_back(
                other.at("key").get<std::string>(), other.at("text").get<std::string>());
        found.unkept = root.at("unkept").get<std::vector<std::vector<std::string>>>();
        return found;
    }

    std::vector<std::string> record_folders() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory())
                names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The kept recordings' bytes, sorted.
    static std::vector<std::string> recording_bytes()
    {
        std::vector<std::string> bytes;
        for (const auto& recording : kept_recordings())
            bytes.push_back(read_file(recording.path));
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    }

    // Two copies running at once that crashed one after the other, each with a queued file, a
    // correction, a typed box and a dictation being recognised.
    void crash_two_copies()
    {
        std::vector<pid_t> copies;
        for (const char* who : { "A", "B" }) {
            const std::string id = std::string("j") + who;
            const fs::path queued = dir / (std::string(who) + ".wav");
            write_file(queued, "RIFF");
            const fs::path done = dir / (std::string(who) + "-готово.wav");
            write_file(done, "RIFF");
            const fs::path wav
                = dictation(who == std::string("A") ? "11-0" : "12-0", std::string("RIFF-") + who);
            copies.push_back(start_living_copy([&] {
                keep_page_texts({
                    whole("meldo-queue",
                        "[{\"id\":\"" + id + "\",\"path\":\"" + queued.string() + "\"},{\"id\":\""
                            + id + "-done\",\"path\":\"" + done.string() + "\"}]"),
                    part("meldo-edits/h" + id, "job", "{\"name\":\"" + id + "\"}"),
                    part("meldo-edits/h" + id, "t3", std::string("правка ") + who),
                    whole("meldo-box-ttsText", std::string("текст ") + who),
                });
                note_job_ended(id + "-done");
                return keep(wav);
            }));
        }
        for (pid_t copy : copies)
            kill_copy(copy);
    }
};

} // namespace

TEST_F(KeptRecord, two_crashed_copies_come_back_item_by_item_at_one_start_and_once)
{
    crash_two_copies();
    ASSERT_EQ(record_folders().size(), 2u);

    auto texts = open_and_read();
    // Both queues without the jobs that ended, both corrections, the newer text in the box and
    // the older beside it; both recordings.
    EXPECT_EQ(text_of(texts, "meldo-queue"),
        "[{\"id\":\"jA\",\"path\":\"" + (dir / "A.wav").string() + "\"},{\"id\":\"jB\",\"path\":\""
            + (dir / "B.wav").string() + "\"}]");
    EXPECT_EQ(parts_of(texts, "meldo-edits/hjA")["t3"], "правка A");
    EXPECT_EQ(parts_of(texts, "meldo-edits/hjB")["t3"], "правка B");
    EXPECT_EQ(text_of(texts, "meldo-box-ttsText"), "текст B");
    Recovered told = recovered(texts);
    EXPECT_TRUE(told.crashed);
    EXPECT_EQ(told.others,
        (std::vector<std::pair<std::string, std::string>> { { "meldo-box-ttsText", "текст A" } }));
    EXPECT_EQ(told.notes,
        std::vector<std::string> { "Закончились до сбоя, их расшифровки в «Истории»: "
                                   "«A-готово.wav», «B-готово.wav»." });
    EXPECT_EQ(text_of(texts, "meldo-recording"), "2");
    EXPECT_EQ(recording_bytes(), (std::vector<std::string> { "RIFF-A", "RIFF-B" }));

    // Once this copy's record names everything, the older record goes: one folder holds both
    // recordings, and nothing is left in the temporary folder.
    flush_kept_record();
    ASSERT_EQ(record_folders().size(), 1u);
    for (const auto& recording : kept_recordings())
        EXPECT_EQ(recording.path.parent_path(), folder / record_folders()[0]);
    EXPECT_FALSE(fs::exists(mic() / "11-0" / "diktovka.wav"));
    EXPECT_FALSE(fs::exists(mic() / "12-0" / "diktovka.wav"));

    // The person closes the window: only the recordings stay, and the next start says no crash.
    close_kept_record();
    ASSERT_EQ(record_folders().size(), 1u);
    auto next = open_and_read();
    EXPECT_FALSE(recovered(next).crashed);
    EXPECT_EQ(text_of(next, "meldo-recording"), "2");
    EXPECT_FALSE(text_of(next, "meldo-queue"));
    EXPECT_FALSE(text_of(next, "meldo-box-ttsText"));
    // Given up by the person, each goes; then nothing is left.
    for (const auto& recording : kept_recordings()) {
        ASSERT_TRUE(discard_recording(recording.path));
        EXPECT_FALSE(fs::exists(recording.path));
    }
    close_kept_record();
    EXPECT_EQ(record_folders(), std::vector<std::string> {});
}

TEST_F(KeptRecord, a_broken_record_goes_and_one_of_another_version_or_computer_stays_with_a_note)
{
    const std::string broken = "Работу, сохранённую перед аварийным завершением программы, "
                               "вернуть не удалось: её запись повреждена.";
    const struct {
        std::string record;
        std::string note;
        bool stays;
    } cases[] = {
        { "{\"format\":2,\"program\":\"1.0.2\",\"page\":[{\"key\":\"a\",\"te", broken, false },
        { "", broken, false },
        { "[1,2]", broken, false },
        { "{\"format\":2,\"copy\":\"c\",\"machine\":\"" + this_machine()
                + "\",\"generation\":1,\"page\":[{\"key\":\"a\"}],\"ended\":[],\"took\":[],"
                  "\"recordings\":[],\"running\":[]}",
            broken, false },
        { "{\"format\":3,\"program\":\"2.0.0\",\"page\":[],\"ended\":[]}",
            "Работу, сохранённую перед аварийным завершением программы, вернуть не удалось: её "
            "записала другая версия программы (2.0.0); запись оставлена для неё.",
            true },
        { "{\"format\":2,\"program\":\"1.0.2\",\"copy\":\"c\",\"machine\":"
          "\"00000000000000000000000000000000\",\"host\":\"другой-пк\",\"generation\":1,"
          "\"closed\":false,\"took\":[],\"page\":[{\"key\":\"a\",\"part\":\"\",\"text\":\"b\"}],"
          "\"ended\":[],\"recordings\":[],\"running\":[]}",
            "Работа, сохранённая программой на другом компьютере («другой-пк»), оставлена для "
            "него.",
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        leave_record("1-0", c.record);
        auto texts = open_and_read();
        EXPECT_EQ(recovered(texts).notes, std::vector<std::string> { c.note });
        EXPECT_FALSE(text_of(texts, "a"));
        close_kept_record();
        EXPECT_EQ(fs::exists(folder / "1-0" / "record.json"), c.stays);
        fs::remove_all(folder);
    }
}

TEST_F(KeptRecord, a_living_copys_record_stays_its_own)
{
    fs::create_directories(folder);
    auto living = platform::FolderLock::create(folder / "77-0");
    ASSERT_TRUE(living && *living);
    write_file(folder / "77-0" / "record.json", "{\"format\":2}");

    auto texts = open_and_read();
    keep_page_text("meldo-box-ttsText", "своё");
    flush_kept_record();
    EXPECT_EQ(kept_page_texts(), "{\"meldo-box-ttsText\":\"своё\"}");
    EXPECT_EQ(read_file(folder / "77-0" / "record.json"), "{\"format\":2}");
    EXPECT_EQ(record_folders().size(), 2u);
}

TEST_F(KeptRecord, the_record_is_the_users_alone_and_a_change_costs_only_itself)
{
    // 20,000 corrections of one transcript, then one more.
    run_copy_that_crashes([&] {
        std::vector<PageTextChange> many;
        for (int i = 0; i < 20000; ++i)
            many.push_back(part("meldo-edits/j1", "t" + std::to_string(i),
                "исправленная фраза номер " + std::to_string(i)));
        keep_page_texts(std::move(many));
        flush_kept_record();
        const fs::path own = folder / (std::to_string(getpid()) + "-0");
        struct stat info { };
        for (const fs::path& path : { folder, own, own / "record.json", own / "journal" }) {
            if (::stat(path.c_str(), &info) != 0)
                return 3;
            if ((info.st_mode & 0777) != (fs::is_directory(path) ? 0700u : 0600u))
                return 4;
        }
        // The journal that took them in outgrows the record: the next write writes it whole.
        keep_page_texts({ part("meldo-edits/j1", "t1", "правка") });
        flush_kept_record();
        const std::string whole_before = read_file(own / "record.json");
        const auto journal_before = fs::file_size(own / "journal");
        keep_page_texts({ part("meldo-edits/j1", "t17", "ещё правка") });
        flush_kept_record();
        if (read_file(own / "record.json") != whole_before)
            return 5;
        if (fs::file_size(own / "journal") - journal_before > 200)
            return 6;
        return 0;
    });

    auto texts = open_and_read();
    Parts parts = parts_of(texts, "meldo-edits/j1");
    EXPECT_EQ(parts.size(), 20000u);
    EXPECT_EQ(parts["t17"], "ещё правка");
    EXPECT_EQ(parts["t18"], "исправленная фраза номер 18");
}

TEST_F(KeptRecord, ended_jobs_stay_kept_only_while_the_queue_names_them)
{
    run_copy_that_crashes([&] {
        auto run_jobs = [](int from, int to) {
            for (int i = from; i < to; ++i) {
                const std::string id = "j" + std::to_string(i);
                keep_page_text("meldo-queue", "[{\"id\":\"" + id + "\",\"path\":\"/x.wav\"}]");
                note_job_ended(id);
            }
        };
        run_jobs(0, 500);
        flush_kept_record();
        // A long text makes the journal outgrow the record, which is then written whole.
        keep_page_text("meldo-box-dictateText", std::string(1200 * 1024, 'a'));
        flush_kept_record();
        run_jobs(500, 1000);
        keep_page_text("meldo-box-dictateText", std::string(1200 * 1024, 'b'));
        return 0;
    });
    ASSERT_EQ(record_folders().size(), 1u);
    const fs::path own = folder / record_folders()[0];
    const std::string record = read_file(own / "record.json");
    EXPECT_NE(record.find("\"ended\":[\"j999\"]"), std::string::npos) << record.substr(0, 400);
    EXPECT_LT(fs::file_size(own / "journal"), 1024u);
}

TEST_F(KeptRecord, only_the_programs_own_recordings_are_taken_over)
{
    // A record whose recordings name a person's document and a link in a dictation folder.
    const fs::path thesis = dir / "thesis.docx";
    write_file(thesis, "моя работа");
    const fs::path link = mic() / "5-0" / "diktovka.wav";
    fs::create_directories(link.parent_path());
    fs::create_symlink(thesis, link);
    leave_record("1-0",
        "{\"format\":2,\"program\":\"1.0.2\",\"copy\":\"c\",\"machine\":\"" + this_machine()
            + "\",\"host\":\"пк\",\"generation\":1,\"closed\":false,\"took\":[],\"page\":[],"
              "\"ended\":[],\"recordings\":[{\"name\":\"recording-0.wav\",\"from\":\""
            + thesis.string() + "\"},{\"name\":\"recording-1.wav\",\"from\":\"" + link.string()
            + "\"}],\"running\":[]}");

    auto texts = open_and_read();
    flush_kept_record();
    EXPECT_TRUE(kept_recordings().empty());
    EXPECT_EQ(read_file(thesis), "моя работа");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(KeptRecord,
    a_recording_a_record_names_where_it_was_made_outlives_clean_ups_until_a_start_moves_it)
{
    // Where root may mount one, the temporary folder is on a disk of its own: the move copies.
    std::optional<SmallDisk> disk;
    std::optional<ScopedEnv> tmp_on_disk;
    if (::geteuid() == 0) {
        disk.emplace(4 * 1024 * 1024);
        tmp_on_disk.emplace("TOVRIN_TMP", (*disk / "tmp").string());
    }
    ScopedEnv config { "APPDATA", (dir / "config").string() };
    folder = kept_records_folder();
    // Two dictation folders of copies that are gone, their marks unlocked: one whose record
    // names the recording there (the copy died before it moved it), one that no record names.
    auto tmp = open_own_temp(temp_folder());
    ASSERT_TRUE(tmp);
    auto mic = platform::open_own_folder(*tmp, "mic");
    ASSERT_TRUE(mic);
    for (const char* name : { "9-0", "8-0" }) {
        auto made = platform::FolderLock::create(*mic, name);
        ASSERT_TRUE(made && *made);
        write_file(*mic / name / "diktovka.wav", std::string("RIFF-") + name);
    }
    const fs::path named = dictation_recordings_folder() / "9-0" / "diktovka.wav";
    EXPECT_EQ(named, *mic / "9-0" / "diktovka.wav");
    leave_record("1-0",
        "{\"format\":2,\"program\":\"1.0.2\",\"copy\":\"c\",\"machine\":\"" + this_machine()
            + "\",\"host\":\"пк\",\"generation\":1,\"closed\":false,\"took\":[],\"page\":[],"
              "\"ended\":[],\"recordings\":[{\"name\":\"recording-0.wav\",\"from\":\""
            + named.string() + "\"}],\"running\":[]}");

    // A living copy's clean-up takes only the one no record names.
    clear_dictation_files(*tmp);
    EXPECT_EQ(read_file(named), "RIFF-9-0");
    EXPECT_FALSE(fs::exists(*mic / "8-0"));

    // The next start moves it into its own record, and its dictation folder goes.
    auto texts = open_and_read();
    flush_kept_record();
    EXPECT_EQ(recovered(texts).notes, std::vector<std::string> {});
    ASSERT_EQ(recording_bytes(), std::vector<std::string> { "RIFF-9-0" });
    ASSERT_EQ(record_folders().size(), 1u);
    const fs::path moved = kept_recordings().front().path;
    EXPECT_EQ(moved.parent_path(), folder / record_folders()[0]);
    struct stat info { };
    ASSERT_EQ(::stat(moved.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(*mic / "9-0"));
    EXPECT_EQ(
        fs::directory_iterator(folder / record_folders()[0]) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(folder / record_folders()[0]))
        EXPECT_FALSE(entry.path().string().ends_with(".new")) << entry.path();
}

TEST_F(KeptRecord, a_start_killed_at_any_moment_of_its_takeover_loses_and_doubles_nothing)
{
    // Two crashed copies, kept aside as they are; each run starts from them again.
    crash_two_copies();
    const fs::path kept_aside = dir / "aside";
    fs::create_directories(kept_aside);
    fs::copy(folder, kept_aside / "kept", fs::copy_options::recursive);
    fs::copy(dir / "tmp", kept_aside / "tmp", fs::copy_options::recursive);
    auto start_over = [&] {
        fs::remove_all(folder);
        fs::remove_all(dir / "tmp");
        fs::copy(kept_aside / "kept", folder, fs::copy_options::recursive);
        fs::copy(kept_aside / "tmp", dir / "tmp", fs::copy_options::recursive);
    };
    auto start_copy = [&] {
        pid_t child = fork();
        if (child == 0) {
            if (!open_kept_record(folder))
                _exit(2);
            flush_kept_record();
            _exit(0);
        }
        return child;
    };
    // How long a whole takeover takes here; kills fall anywhere within it.
    start_over();
    auto began = std::chrono::steady_clock::now();
    pid_t timed = start_copy();
    ASSERT_EQ(wait_for_exit(timed), 0);
    const auto takeover = std::chrono::steady_clock::now() - began;

    std::mt19937 random(42);
    std::set<std::string> states;
    for (int run = 0; run < 3000 && states.size() < 3; ++run) {
        start_over();
        auto delay = std::uniform_int_distribution<long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(takeover).count())(random);
        pid_t child = start_copy();
        ::usleep(static_cast<useconds_t>(delay));
        ::kill(child, SIGKILL);
        wait_for_exit(child);
        // Where the kill fell: before the takeover wrote anything, with both records still
        // there but one carrying on the other, or after.
        auto folders = record_folders();
        std::string state = folders.size() == 1 ? "done" : "both";
        for (const auto& name : folders) {
            auto record = read_file(folder / name / "record.json");
            if (folders.size() == 2 && record.find("\"took\":[\"") != std::string::npos)
                state = "carried";
        }
        states.insert(state);

        std::string disk;
        for (const auto& name : record_folders())
            for (const auto& entry : fs::directory_iterator(folder / name))
                disk += name + "/" + entry.path().filename().string() + " ";
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us: " + state + ": " + disk);
        auto texts = open_and_read();
        flush_kept_record();
        EXPECT_EQ(parts_of(texts, "meldo-edits/hjA")["t3"], "правка A");
        EXPECT_EQ(parts_of(texts, "meldo-edits/hjB")["t3"], "правка B");
        for (const auto& note : recovered(texts).notes)
            EXPECT_EQ(note.find("пропала"), std::string::npos) << note;
        ASSERT_EQ(recording_bytes(), (std::vector<std::string> { "RIFF-A", "RIFF-B" }));
        EXPECT_EQ(record_folders().size(), 1u);
        close_kept_record();
        if (HasFailure())
            break;
    }
    std::string seen;
    for (const auto& state : states)
        seen += state + " ";
    EXPECT_TRUE(states.contains("carried"))
        << "no kill fell inside the takeover; seen: " << seen << "in "
        << std::chrono::duration_cast<std::chrono::microseconds>(takeover).count() << " us";
}

TEST_F(KeptRecord, a_full_disk_at_a_takeover_removes_nothing_and_the_page_hears_it)
{
    SKIP_UNLESS_ROOT("to mount a disk of its own");
    SmallDisk disk(2 * 1024 * 1024);
    folder = disk / "kept";
    crash_two_copies();
    ASSERT_EQ(record_folders().size(), 2u);
    disk.fill(0);

    // A start on the full disk shows what came back; the older record, which its own record
    // could not take in, stays as it is. A change too big for the room set aside fails, and
    // says so; the start is then killed.
    run_copy_that_crashes([&] {
        std::optional<std::string> heard;
        set_keep_failure_listener([&](std::optional<std::string> failure) { heard = failure; });
        auto texts = json::parse(kept_page_texts());
        if (!texts || parts_of(*texts, "meldo-edits/hjA")["t3"] != "правка A")
            return 3;
        flush_kept_record();
        keep_page_text("meldo-box-ttsText", std::string(600 * 1024, 'x'));
        flush_kept_record();
        auto failing = json::parse(kept_page_texts());
        if (!heard || heard->find("(os error 28)") == std::string::npos || !failing
            || !text_of(*failing, kKeepFailedKey))
            return 4;
        return 0;
    });
    EXPECT_EQ(record_folders().size(), 2u);

    // Once there is room again, everything comes back, once; the box's text is not the older
    // one passed off as current.
    fs::remove(disk / "filler");
    auto texts = open_and_read();
    flush_kept_record();
    EXPECT_EQ(parts_of(texts, "meldo-edits/hjA")["t3"], "правка A");
    EXPECT_EQ(parts_of(texts, "meldo-edits/hjB")["t3"], "правка B");
    EXPECT_EQ(recording_bytes(), (std::vector<std::string> { "RIFF-A", "RIFF-B" }));
    EXPECT_EQ(recovered(texts).unkept,
        (std::vector<std::vector<std::string>> {
            { "meldo-box-ttsText" }, { "meldo-box-ttsText", "" } }));
    EXPECT_EQ(record_folders().size(), 1u);
}

TEST_F(KeptRecord, a_stop_signal_keeps_the_record_and_nothing_after_it)
{
    run_copy_that_crashes([&] {
        keep_page_text("meldo-box-ttsText", "набрано");
        keep_kept_record_for_next_start();
        keep_page_text("meldo-box-ttsText", "после сигнала");
        note_job_ended("j1");
        return 0;
    });
    auto texts = open_and_read();
    EXPECT_EQ(text_of(texts, "meldo-box-ttsText"), "набрано");
}
