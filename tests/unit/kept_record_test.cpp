// The record of unsaved work: what a copy that ended abnormally kept comes back to the next
// start, once, and what a living copy or a normal end leaves does not.

#include "commands/kept_record.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meldo;
using namespace meldo::commands;
using namespace meldo::test;

namespace {

struct KeptRecord : ::testing::Test {
    TempDir dir;
    fs::path folder = dir / "kept";

    ~KeptRecord() override { close_kept_record(); }

    // A copy of the program that keeps `texts`, notes `ended` and then ends without closing
    // its record, as a crash or `kill -9` ends it.
    void run_copy_that_crashes(const std::vector<std::pair<std::string, std::string>>& texts,
        const std::vector<std::string>& ended = {}, const std::vector<fs::path>& recordings = {})
    {
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            if (!open_kept_record(folder))
                _exit(2);
            for (const auto& [key, text] : texts)
                keep_page_text(key, text);
            for (const auto& id : ended)
                note_job_ended(id);
            for (const auto& wav : recordings)
                keep_recording(wav);
            flush_kept_record();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // A record folder of a copy that is gone, holding `text` as its record.
    void leave_record(const std::string& name, std::string_view text)
    {
        ASSERT_TRUE(platform::create_private_folder(folder));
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
        return json::read_string(*value).value();
    }

    static std::vector<std::string> notes_of(const json::Document& texts)
    {
        auto recovered = text_of(texts, kKeptRecoveredKey);
        if (!recovered)
            return {};
        auto note = json::parse(*recovered);
        return json::read_list<std::string>(
            *json::member(note->root(), "notes"), "notes", json::read_string)
            .value();
    }

    std::size_t record_folders() const
    {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            count += entry.is_directory();
        return count;
    }
};

} // namespace

TEST_F(KeptRecord, what_a_crashed_copy_kept_comes_back_once_without_ended_or_missing_jobs)
{
    const fs::path here = dir / "здесь.wav";
    write_file(here, "RIFF");
    const std::string queue = "[{\"id\":\"j1\",\"path\":\"" + (dir / "готово.wav").string()
        + "\"},{\"id\":\"j2\",\"path\":\"" + here.string() + "\",\"extra\":1},{\"id\":\"j3\","
        + "\"path\":\"" + (dir / "нет.wav").string() + "\"}]";
    write_file(dir / "готово.wav", "RIFF");
    const fs::path recording = dir / "mic" / "1-0" / "diktovka.wav";
    fs::create_directories(recording.parent_path());
    write_file(recording, "RIFF-dictation");
    run_copy_that_crashes({ { "meldo-queue", queue }, { "meldo-box-ttsText", "скажи это" } },
        { "j1" }, { recording, dir / "mic" / "2-0" / "diktovka.wav" });

    auto texts = open_and_read();
    EXPECT_EQ(text_of(texts, "meldo-box-ttsText"), "скажи это");
    EXPECT_EQ(text_of(texts, "meldo-queue"),
        "[{\"id\":\"j2\",\"path\":\"" + here.string() + "\",\"extra\":1}]");
    EXPECT_EQ(notes_of(texts),
        (std::vector<std::string> { "Запись диктовки, не распознанная до сбоя, пропала.",
            "Закончились до сбоя, их расшифровки в «Истории»: «готово.wav».",
            "Этих файлов очереди больше нет: «нет.wav»." }));
    // The dictation's recording moved out of the temporary folder into this copy's record.
    EXPECT_EQ(text_of(texts, "meldo-recording"), "1");
    auto kept = kept_recording();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_EQ(read_file(*kept), "RIFF-dictation");
    EXPECT_EQ(kept->parent_path().parent_path(), folder);
    // Taken over into this copy's record; the crashed copy's is gone.
    EXPECT_EQ(record_folders(), 1u);

    // A normal end leaves nothing to bring back.
    close_kept_record();
    EXPECT_EQ(record_folders(), 0u);
    auto next = open_and_read();
    EXPECT_EQ(kept_page_texts(), "{}");
}

TEST_F(KeptRecord, a_broken_record_or_one_of_another_layout_is_passed_over_with_a_note)
{
    const std::string broken = "Работу, сохранённую перед аварийным завершением программы, "
                               "вернуть не удалось: её запись повреждена.";
    const struct {
        std::string_view record;
        std::string note;
    } cases[] = {
        { "{\"format\":1,\"program\":\"1.0.2\",\"page\":[{\"key\":\"a\",\"te", broken },
        { "", broken },
        { "[1,2]", broken },
        { "{\"format\":1,\"page\":[{\"key\":\"a\"}],\"ended\":[]}", broken },
        { "{\"format\":2,\"program\":\"2.0.0\",\"page\":[],\"ended\":[]}",
            "Работу, сохранённую перед аварийным завершением программы, вернуть не удалось: её "
            "записала другая версия программы (2.0.0)." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.record));
        leave_record("1-0", c.record);
        auto texts = open_and_read();
        EXPECT_EQ(notes_of(texts), std::vector<std::string> { c.note });
        EXPECT_FALSE(text_of(texts, "a"));
        EXPECT_EQ(record_folders(), 1u);
        close_kept_record();
    }
}

TEST_F(KeptRecord, a_living_copys_record_stays_its_own)
{
    ASSERT_TRUE(platform::create_private_folder(folder));
    auto living = platform::FolderLock::create(folder / "77-0");
    ASSERT_TRUE(living && *living);
    write_file(folder / "77-0" / "record.json",
        "{\"format\":1,\"program\":\"1.0.2\",\"page\":[{\"key\":\"a\",\"text\":\"b\"}],"
        "\"ended\":[]}");

    auto texts = open_and_read();
    EXPECT_EQ(kept_page_texts(), "{}");
    EXPECT_TRUE(fs::exists(folder / "77-0" / "record.json"));
    EXPECT_EQ(record_folders(), 2u);
}

TEST_F(KeptRecord, the_record_is_the_users_alone_and_follows_every_change)
{
    auto texts = open_and_read();
    keep_page_text("meldo-box-ttsText", "первое");
    keep_page_text("meldo-box-ttsText", "второе");
    keep_page_text("meldo-edits", "{}");
    keep_page_text("meldo-edits", std::nullopt);
    flush_kept_record();

    fs::path own;
    for (const auto& entry : fs::directory_iterator(folder))
        own = entry.path();
    struct stat info { };
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((own / "record.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(own / "record.json"),
        "{\"format\":1,\"program\":\"" + std::string(kAppVersion)
            + "\",\"page\":[{\"key\":\"meldo-box-ttsText\",\"text\":\"второе\"}],\"ended\":[],"
              "\"recordings\":[]}");
}
