// The archive folder: saving with trimming, listing, searching, reading, deleting, clearing.

#include "history/archive_folder.h"
#include "history/history.h"
#include "platform/files.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include <cerrno>
#include <chrono>

using namespace meldo;
using namespace meldo::test;

namespace {

struct Archive : ::testing::Test {
    TempDir dir;
    ScopedEnv appdata { "APPDATA", dir.path().string() };
    fs::path folder() const { return dir / "Tovrin" / "meldo" / "history"; }

    // An entry file written as a save would write it, under its own id.
    Entry store(std::uint64_t at, std::vector<Segment> segments, std::string path = "/nowhere.wav")
    {
        Entry entry;
        entry.at = at;
        entry.id = std::to_string(at) + "-" + std::to_string(segments.size());
        entry.name = fs::path(path).filename().string();
        entry.path = path;
        entry.duration = 12.5;
        entry.elapsed = 3.0;
        entry.outputs = { "/out/a.txt" };
        entry.segments = std::move(segments);
        write_file(folder() / (entry.id + ".json"), to_json(entry));
        return entry;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(folder()))
            found.push_back(item.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

Segment phrase(
    std::string text, std::optional<std::uint64_t> speaker = std::nullopt, double start = 0)
{
    return Segment { start, start + 1, std::move(text), speaker, std::nullopt };
}

std::uint64_t now_seconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string missing_file_message() { return "Не удалось удалить: " + platform::os_cause(ENOENT); }

} // namespace

TEST_F(Archive, lies_beside_the_settings_file)
{
    EXPECT_EQ(history_dir(), folder());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Archive, a_save_writes_one_compact_entry_named_by_its_id)
{
    std::uint64_t before = now_seconds();
    history_save("/записи/встреча.mp3", 61.5, 7.25, { "/out/встреча.docx" },
        { phrase("Привет", 1), phrase("Пока", 2) });
    std::uint64_t after = now_seconds();

    auto files = names();
    ASSERT_EQ(files.size(), 1u); // no temporary file is left behind
    std::string id = files[0].substr(0, files[0].size() - 5);
    auto entry = load_entry(id);
    ASSERT_TRUE(entry);
    EXPECT_GE(entry->at, before);
    EXPECT_LE(entry->at, after);
    EXPECT_EQ(entry->id, std::to_string(entry->at) + "-2");
    EXPECT_EQ(files[0], entry->id + ".json");
    EXPECT_EQ(entry->name, "встреча.mp3");
    EXPECT_EQ(entry->path, "/записи/встреча.mp3");
    EXPECT_EQ(entry->duration, 61.5);
    EXPECT_EQ(entry->elapsed, 7.25);
    EXPECT_EQ(entry->outputs, std::vector<std::string> { "/out/встреча.docx" });
    EXPECT_EQ(entry->segments.size(), 2u);
    // The file holds exactly the compact JSON, without a byte-order mark or a final line break.
    EXPECT_EQ(read_file(folder() / files[0]), to_json(*entry));
}

TEST_F(Archive, the_name_is_the_last_component_of_the_source_path)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/a/b/запись.wav", "запись.wav" },
        { "relative.mp3", "relative.mp3" },
        { "/a/b/", "b" },
        { "/", "" },
        { "/a/..", "" },
        { "", "" },
    };
    for (const auto& [path, name] : cases) {
        fs::remove_all(folder());
        history_save(path, 1, 1, {}, {});
        auto list = list_entries();
        ASSERT_EQ(list.size(), 1u) << path;
        EXPECT_EQ(list[0].name, name) << path;
        // Kept from the root, as the current folder makes it.
        const fs::path stored
            = fs::path(path).is_relative() && *path ? fs::current_path() / path : fs::path(path);
        EXPECT_EQ(list[0].path, stored.string());
    }
}

TEST_F(Archive, two_saves_of_the_same_second_and_length_keep_both)
{
    // Both saves take the same id unless the clock turns a second in between; retry then.
    std::vector<HistoryItem> list;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::remove_all(folder());
        history_save("/first.wav", 1, 1, {}, { phrase("один") });
        history_save("/second.wav", 1, 1, {}, { phrase("два") });
        history_save("/third.wav", 1, 1, {}, { phrase("три") });
        list = list_entries();
        if (list.size() == 3 && list[0].at == list[2].at)
            break;
    }
    ASSERT_EQ(list.size(), 3u);
    std::string base = std::to_string(list[0].at) + "-1";
    std::set<std::string> ids;
    for (const auto& item : list)
        ids.insert(item.id);
    EXPECT_EQ(ids, (std::set<std::string> { base, base + "-2", base + "-3" }));
    auto second = load_entry(base + "-2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, "/second.wav");
    EXPECT_EQ(second->id, base + "-2");
}

TEST_F(Archive, a_save_trims_to_the_300_names_that_sort_last)
{
    struct Case {
        int present; // entry files before the save
        int removed; // of the lowest names
    };
    for (const Case c : { Case { 299, 0 }, Case { 300, 1 }, Case { 304, 5 } }) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        // Names of old seconds sort before the save's own; foreign items never count.
        for (int i = 0; i < c.present; ++i)
            write_file(folder() / ("1000000" + std::to_string(100 + i) + "-1.json"), "{}");
        write_file(folder() / "0000-foreign.JSON", "{}");
        write_file(folder() / "0000-notes.txt", "x");
        write_file(folder() / ".json", "{}");
        history_save("/new.wav", 1, 1, {}, { phrase("новая") });

        auto after = names();
        SCOPED_TRACE(c.present);
        EXPECT_EQ(after.size(), static_cast<std::size_t>(c.present + 1 - c.removed + 3));
        for (int i = 0; i < c.present; ++i) {
            bool kept = std::binary_search(
                after.begin(), after.end(), "1000000" + std::to_string(100 + i) + "-1.json");
            EXPECT_EQ(kept, i >= c.removed) << i;
        }
        EXPECT_TRUE(
            std::binary_search(after.begin(), after.end(), std::string("0000-foreign.JSON")));
    }
}

TEST_F(Archive, a_folder_named_json_counts_for_trimming_but_stays)
{
    fs::create_directories(folder() / "0000.json");
    for (int i = 0; i < 299; ++i)
        write_file(folder() / ("1000000" + std::to_string(100 + i) + "-1.json"), "{}");
    history_save("/new.wav", 1, 1, {}, {});

    // The folder took the one removal due: no further file went in its place.
    EXPECT_TRUE(fs::is_directory(folder() / "0000.json"));
    EXPECT_TRUE(fs::exists(folder() / "1000000100-1.json"));
    EXPECT_EQ(names().size(), 301u);
    // Clearing removes every file, whatever its name, but not the folder.
    write_file(folder() / "notes.txt", "x");
    EXPECT_EQ(clear_entries(), 301u);
    EXPECT_EQ(names(), std::vector<std::string> { "0000.json" });
    EXPECT_TRUE(list_entries().empty());
}

TEST_F(Archive, list_is_newest_first_and_describes_each_entry)
{
    std::string long_phrase;
    for (int i = 0; i < 100; ++i)
        long_phrase += "Ж";
    TempDir recordings;
    write_file(recordings / "kept.wav", "RIFF");

    store(1700000100, { phrase(long_phrase, 2), phrase("без"), phrase("x", 1) },
        (recordings / "kept.wav").string());
    store(1700000300, {}, (recordings / "moved.wav").string());
    store(1700000200, { phrase("десять букв"), phrase("y") });
    write_file(folder() / "1700000400-1.json", "{not json");
    write_file(folder() / "1700000500-1.JSON", to_json(Entry {}));

    auto list = list_entries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].at, 1700000300u);
    EXPECT_EQ(list[1].at, 1700000200u);
    EXPECT_EQ(list[2].at, 1700000100u);

    // An entry without phrases; its recording is gone but it is listed all the same.
    EXPECT_EQ(list[0].phrases, 0u);
    EXPECT_EQ(list[0].speakers, 0u);
    EXPECT_EQ(list[0].preview, "");
    EXPECT_FALSE(list[0].exists);

    EXPECT_EQ(list[1].preview, "десять букв");
    EXPECT_EQ(list[1].speakers, 0u);

    const HistoryItem& first = list[2];
    EXPECT_EQ(first.id, "1700000100-3");
    EXPECT_EQ(first.name, "kept.wav");
    EXPECT_EQ(first.path, (recordings / "kept.wav").string());
    EXPECT_EQ(first.duration, 12.5);
    EXPECT_EQ(first.phrases, 3u);
    EXPECT_EQ(first.speakers, 2u); // the highest, not the last or the count
    EXPECT_EQ(first.preview, long_phrase.substr(0, 180)); // 90 letters of two bytes
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(to_json(first),
        "{\"id\":\"1700000100-3\",\"name\":\"kept.wav\",\"path\":" + json::quote(first.path)
            + ",\"at\":1700000100,\"duration\":12.5,\"phrases\":3,\"speakers\":2,"
              "\"preview\":"
            + json::quote(first.preview) + ",\"exists\":true}");
}

// Listing keeps what it read of each file; every change since the last listing must show, also
// one that keeps the file's size, or sets its modification time back.
TEST_F(Archive, a_listing_sees_every_file_added_changed_or_removed_since_the_last)
{
    TempDir recordings;
    const fs::path recording = recordings / "later.wav";
    const fs::path first_file = folder() / "1700000100-1.json";
    store(1700000100, { phrase("Первая") }, recording.string());
    store(1700000200, { phrase("Вторая") });
    // The file clock may be coarse: once it has ticked past every file's last change, a listing
    // keeps what it read, and a change after it shows only through the files' stamps.
    auto list_settled = [&] {
        for (bool settled = false; !settled; std::this_thread::yield()) {
            settled = true;
            for (const auto& item : fs::directory_iterator(folder()))
                settled = settled && platform::file_stamp(item.path())->settled;
        }
        return list_entries();
    };
    ASSERT_EQ(list_settled().size(), 2u);

    auto rewrite_first = [&](std::string_view from, std::string_view to) {
        std::string text = read_file(first_file);
        text.replace(text.find(from), from.size(), to);
        write_file(first_file, text);
    };
    struct Step {
        const char* change;
        std::function<void()> make;
        std::vector<std::string> previews; // newest first
        bool first_exists;
    };
    const Step steps[] = {
        { "a file added", [&] { store(1700000300, { phrase("Третья") }); },
            { "Третья", "Вторая", "Первая" }, false },
        { "the recording appears", [&] { write_file(recording, "RIFF"); },
            { "Третья", "Вторая", "Первая" }, true },
        { "rewritten in place to the same size", [&] { rewrite_first("Первая", "Первой"); },
            { "Третья", "Вторая", "Первой" }, true },
        { "the same size and the modification time set back",
            [&] {
                auto modified = fs::last_write_time(first_file);
                rewrite_first("Первой", "Первую");
                fs::last_write_time(first_file, modified);
            },
            { "Третья", "Вторая", "Первую" }, true },
        { "replaced by another file of the same size",
            [&] {
                std::string text = read_file(first_file);
                text.replace(text.find("Первую"), 12, "Первая");
                write_file(folder() / "new.tmp", text);
                fs::rename(folder() / "new.tmp", first_file);
            },
            { "Третья", "Вторая", "Первая" }, true },
        { "turned into no entry", [&] { rewrite_first("\"at\"", "\"AT\""); },
            { "Третья", "Вторая" }, false },
        { "a file removed", [&] { fs::remove(folder() / "1700000300-1.json"); }, { "Вторая" },
            false },
        { "mended again", [&] { rewrite_first("\"AT\"", "\"at\""); }, { "Вторая", "Первая" },
            true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        std::vector<std::string> previews;
        bool first_exists = false;
        for (const auto& item : list_settled()) {
            previews.push_back(item.preview);
            if (item.at == 1700000100)
                first_exists = item.exists;
        }
        EXPECT_EQ(previews, step.previews);
        EXPECT_EQ(first_exists, step.first_exists);
    }
}

TEST_F(Archive, entries_of_the_same_second_keep_the_folder_order)
{
    for (int phrases = 1; phrases <= 6; ++phrases)
        store(1700000000, std::vector<Segment>(static_cast<std::size_t>(phrases), phrase("a")));
    std::vector<std::string> folder_order;
    for (const auto& item : fs::directory_iterator(folder()))
        folder_order.push_back(item.path().stem().string());

    std::vector<std::string> listed;
    for (const auto& item : list_entries())
        listed.push_back(item.id);
    EXPECT_EQ(listed, folder_order);
}

TEST_F(Archive, an_entry_is_listed_and_found_under_the_id_it_holds)
{
    Entry entry = store(1700000000, { phrase("переименованный файл") });
    fs::rename(folder() / (entry.id + ".json"), folder() / "renamed.json");

    auto list = list_entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, entry.id);
    auto hits = search_entries("файл", 200);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, entry.id);
    // The id names a file that is not there.
    EXPECT_FALSE(load_entry(entry.id));
    auto deleted = delete_entry(entry.id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, missing_file_message());
    EXPECT_TRUE(load_entry("renamed"));
}

TEST_F(Archive, search_matches_every_lower_cased_word_anywhere_in_a_phrase)
{
    store(1700000000,
        { phrase("Привет, мирный город", 1, 4.5), phrase("привет всем"), phrase("МИРНЫЙ") });
    auto hits = search_entries("  мир\tПРИВЕТ ", 200);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(to_json(hits[0]),
        "{\"id\":\"1700000000-3\",\"name\":\"nowhere.wav\","
        "\"at\":1700000000,\"start\":4.5,\"speaker\":1,"
        "\"text\":\"Привет, мирный город\"}");

    // One-letter words are dropped; a query with no word left finds nothing.
    EXPECT_EQ(search_entries("мирный я", 200).size(), 2u);
    for (const char* query : { "", "   ", "я и в" })
        EXPECT_TRUE(search_entries(query, 200).empty()) << query;
    // Only the phrases are searched, not the names or paths.
    EXPECT_TRUE(search_entries("nowhere", 200).empty());
}

TEST_F(Archive, search_goes_from_the_highest_name_down_and_stops_at_the_limit)
{
    std::vector<Segment> many;
    for (int i = 0; i < 150; ++i)
        many.push_back(phrase("слово " + std::to_string(i), std::nullopt, i));
    store(1700000001, many);
    store(1700000002, many);
    write_file(folder() / "1700000003-1.json", "[]"); // no entry: skipped

    auto hits = search_entries("слово", 200);
    ASSERT_EQ(hits.size(), 200u);
    for (std::size_t i = 0; i < 150; ++i)
        EXPECT_EQ(hits[i].at, 1700000002u);
    // The second entry stops in the middle of its phrases, which come in order.
    EXPECT_EQ(hits[150].at, 1700000001u);
    EXPECT_EQ(hits[150].start, 0.0);
    EXPECT_EQ(hits[199].start, 49.0);
    EXPECT_EQ(search_entries("слово", 3).size(), 3u);
}

TEST_F(Archive, search_reads_phrases_with_escapes_and_rare_letters)
{
    // Texts that the quick look at the raw file cannot judge: escapes, capital sigma.
    store(1700000000, { phrase("Цитата \"ΟΔΟΣ\"\nконец"), phrase("İstanbul") });
    EXPECT_EQ(search_entries("\"οδος\"", 200).size(), 1u); // final sigma, as lower-cased
    EXPECT_EQ(search_entries("i̇stanbul", 200).size(), 1u);
    EXPECT_EQ(search_entries("\\u0022", 200).size(), 0u);
}

TEST_F(Archive, a_query_of_more_than_10000_characters_finds_nothing)
{
    // The phrase holds each query, so only the bound keeps the longer ones from finding it.
    const std::string word = "ж" + std::string(10'000, 'a');
    store(1700000000, { phrase(word) });
    struct Case {
        std::string query;
        std::size_t hits;
    };
    const Case cases[] = {
        { std::string(10'000, 'a'), 1 },
        { "ж" + std::string(9'999, 'a'), 1 }, // 10,000 characters in 10,001 bytes
        { std::string(10'001, 'a'), 0 }, { word, 0 },
        { std::string(5'001, ' ') + "aa" + std::string(5'000, ' '), 0 }, // blanks count too
    };
    for (const auto& c : cases)
        EXPECT_EQ(search_entries(c.query, 200).size(), c.hits) << c.query.size();
}

TEST_F(Archive, a_file_that_is_no_entry_reads_as_nothing_but_can_be_deleted)
{
    store(1700000000, { phrase("целая") });
    const std::pair<const char*, const char*> broken[] = {
        { "broken", "{\"id\":" },
        { "lacking",
            "{\"id\":\"x\",\"name\":\"\",\"path\":\"\",\"at\":1,\"duration\":1,"
            "\"elapsed\":1,\"outputs\":[]}" },
        { "empty", "" },
    };
    for (const auto& [id, text] : broken)
        write_file(folder() / (std::string(id) + ".json"), text);

    EXPECT_EQ(list_entries().size(), 1u);
    EXPECT_EQ(search_entries("целая", 200).size(), 1u);
    for (const auto& [id, text] : broken) {
        EXPECT_FALSE(load_entry(id)) << id;
        EXPECT_TRUE(delete_entry(id)) << id;
        EXPECT_FALSE(fs::exists(folder() / (std::string(id) + ".json")));
    }
}

TEST_F(Archive, ids_that_reach_outside_the_folder_read_nothing_and_delete_nothing)
{
    write_file(dir / "Tovrin" / "meldo" / "outside.json", to_json(Entry {}));
    write_file(folder() / "sub" / "inner.json", to_json(Entry {}));
    const std::string ids[] = { "../outside", "sub/inner", "..", "/etc/passwd", "sub\\inner",
        std::string("sub\0x", 5), "C:outside" };
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(load_entry(id));
        auto deleted = delete_entry(id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().message, missing_file_message());
    }
    EXPECT_TRUE(fs::exists(dir / "Tovrin" / "meldo" / "outside.json"));
    EXPECT_TRUE(fs::exists(folder() / "sub" / "inner.json"));
}

TEST_F(Archive, delete_removes_one_entry_and_reports_a_missing_one)
{
    Entry kept = store(1700000001, { phrase("a") });
    Entry gone = store(1700000002, { phrase("b") });
    ASSERT_TRUE(load_entry(gone.id));
    fs::permissions(folder() / (gone.id + ".json"), fs::perms::owner_read); // read-only
    EXPECT_TRUE(delete_entry(gone.id));
    EXPECT_FALSE(load_entry(gone.id));
    EXPECT_EQ(*load_entry(kept.id), kept);

    auto again = delete_entry(gone.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, missing_file_message());
}

TEST_F(Archive, without_a_folder_everything_is_empty_and_nothing_is_created)
{
    EXPECT_TRUE(list_entries().empty());
    EXPECT_TRUE(search_entries("слово", 200).empty());
    EXPECT_EQ(clear_entries(), 0u);
    EXPECT_FALSE(load_entry("1700000000-1"));
    auto deleted = delete_entry("1700000000-1");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, missing_file_message());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Archive, a_save_that_cannot_create_the_folder_is_silent)
{
    write_file(dir / "Tovrin" / "meldo", "a file where the folder should be");
    history_save("/a.wav", 1, 1, {}, { phrase("a") });
    EXPECT_TRUE(fs::is_regular_file(dir / "Tovrin" / "meldo"));
    EXPECT_TRUE(list_entries().empty());
}

TEST(ArchiveListing, an_item_that_reports_an_error_is_skipped_and_the_walk_goes_on)
{
    using Steps = std::vector<std::optional<history::ListingStep>>;
    const Error broken { "Input/output error (os error 5)" };
    struct Case {
        Steps steps;
        std::vector<std::string> names;
    };
    Steps endless_errors(history::kListingErrorsInARow, history::ListingStep(broken));
    endless_errors.insert(endless_errors.begin(), history::ListingStep("a.json"));
    endless_errors.push_back(history::ListingStep("late.json"));
    const Case cases[] = {
        { { history::ListingStep("a.json"), history::ListingStep(broken),
              history::ListingStep(broken), history::ListingStep("b.json"), std::nullopt },
            { "a.json", "b.json" } },
        { { history::ListingStep(broken), history::ListingStep("only.json"), std::nullopt },
            { "only.json" } },
        // A listing that fails step after step is given up, keeping what came before.
        { endless_errors, { "a.json" } },
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        auto items
            = history::collect_items("/archive", [&]() -> std::optional<history::ListingStep> {
                  return at < c.steps.size() ? c.steps[at++] : std::nullopt;
              });
        std::vector<std::string> names;
        for (const auto& item : items) {
            names.push_back(item.name);
            EXPECT_EQ(item.path, fs::path("/archive") / item.name);
        }
        EXPECT_EQ(names, c.names);
    }
}
