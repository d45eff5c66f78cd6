// Exporting to files: which files a key list selects and in what order, where they go, and
// what a failure half-way leaves behind.

#include "export/export.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace meldo;
using namespace meldo::test;

namespace {

const std::vector<Segment> kTwoPhrases = {
    { 0.0, 1.5, "Добрый день.", 1, std::nullopt },
    { 1.5, 3.0, "Здравствуйте.", 2, std::nullopt },
};

const char* const kAllNames[] = {
    "talk — расшифровка.docx",
    "talk — расшифровка.txt",
    "talk — расшифровка с таймкодами.txt",
    "talk — субтитры.srt",
    "talk — субтитры.vtt",
    "talk — расшифровка для печати.html",
    "talk — расшифровка.json",
};

Settings with_mode(std::string mode, std::string dir)
{
    Settings settings = settings_default();
    settings.save_mode = std::move(mode);
    settings.save_dir = std::move(dir);
    return settings;
}

} // namespace

TEST(ExportTranscript, key_lists_select_files_in_the_fixed_order)
{
    struct Case {
        std::vector<std::string> keys;
        std::vector<int> files; // indexes into kAllNames
    };
    const Case cases[] = {
        { { "json", "docx" }, { 0, 6 } },
        { { "txt", "txt", "TXT" }, { 1, 2 } },
        { { "pdf", "srt" }, { 3, 4, 5 } },
        { {}, {} },
        { { "PDF", "mp3", " json", "" }, {} },
        { { "all" }, { 0, 1, 2, 3, 4, 5, 6 } },
        { { "srt", "all", "docx" }, { 0, 1, 2, 3, 4, 5, 6 } },
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto written = export_transcript(
            (dir / "talk.mp3").string(), kTwoPhrases, c.keys, settings_default());
        ASSERT_TRUE(written.ok()) << written.error().message;
        std::vector<std::string> expected;
        for (int i : c.files)
            expected.push_back((dir / kAllNames[i]).string());
        EXPECT_EQ(*written, expected) << ::testing::PrintToString(c.keys);
        std::size_t on_disk = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            on_disk += entry.path().filename() != "talk.mp3";
        EXPECT_EQ(on_disk, c.files.size()) << ::testing::PrintToString(c.keys);
    }
}

TEST(ExportTranscript, an_existing_file_is_replaced_whole)
{
    TempDir dir;
    write_file(dir / "talk — расшифровка.txt", std::string(10000, 'x'));
    auto written = export_transcript(
        (dir / "talk.mp3").string(), kTwoPhrases, { "txt" }, settings_default());
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(read_file(dir / "talk — расшифровка.txt"),
        "\xEF\xBB\xBFСобеседник 1: Добрый день.\r\nСобеседник 2: Здравствуйте.");
}

TEST(OutputPath, near_the_recording_or_in_an_existing_chosen_folder)
{
    TempDir dir;
    const std::string out = (dir / "out").string();
    fs::create_directory(out);
    write_file(dir / "plain-file", "x");

    struct Case {
        const char* name;
        std::string source;
        Settings settings;
        std::string expected;
    };
    const Case cases[] = {
        { "near: beside the recording, last extension dropped", "/rec/talk.final.mp3",
            with_mode("near", out), "/rec/talk.final — расшифровка.txt" },
        { "folder: trimmed existing folder", "/rec/talk.mp3",
            with_mode("folder", "  " + out + " \t"), out + "/talk — расшифровка.txt" },
        { "folder that does not exist", "/rec/talk.mp3",
            with_mode("folder", (dir / "missing").string()), "/rec/talk — расшифровка.txt" },
        { "folder naming a file", "/rec/talk.mp3",
            with_mode("folder", (dir / "plain-file").string()), "/rec/talk — расшифровка.txt" },
        { "empty folder", "/rec/talk.mp3", with_mode("folder", "   "),
            "/rec/talk — расшифровка.txt" },
        { "only the exact mode \"folder\" counts", "/rec/talk.mp3", with_mode("Folder", out),
            "/rec/talk — расшифровка.txt" },
        { "no file name: the stem is запись", "/rec/", with_mode("near", ""),
            "/rec/запись — расшифровка.txt" },
        { "empty source", "", with_mode("folder", out), out + "/запись — расшифровка.txt" },
        { "a name that begins with its only dot", "/rec/.talk", with_mode("near", ""),
            "/rec/.talk — расшифровка.txt" },
        { "a relative source", "talk.wav", with_mode("near", ""), "talk — расшифровка.txt" },
        { "an undecodable name", "/rec/t\xFFk.wav", with_mode("near", ""),
            "/rec/t\uFFFDk — расшифровка.txt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_path(c.source, "расшифровка", "txt", c.settings).string(), c.expected)
            << c.name;
}

TEST(ExportTranscript, a_failure_half_way_keeps_the_earlier_files_and_answers_only_the_error)
{
    // A folder standing at the name of the Word file, the timed text, the WebVTT file, the JSON.
    for (int blocked : { 0, 2, 4, 6 }) {
        TempDir dir;
        const fs::path target = dir / kAllNames[blocked];
        fs::create_directory(target);
        auto written = export_transcript(
            (dir / "talk.mp3").string(), kTwoPhrases, { "all" }, settings_default());
        ASSERT_FALSE(written.ok()) << kAllNames[blocked];
        EXPECT_EQ(written.error().message,
            "Не удалось сохранить " + target.string() + ": " + platform::os_cause(EISDIR));
        for (int i = 0; i < 7; ++i) {
            if (i == blocked)
                continue;
            EXPECT_EQ(fs::is_regular_file(dir / kAllNames[i]), i < blocked)
                << kAllNames[i] << " with a folder at " << kAllNames[blocked];
        }
    }
}

TEST(ExportTranscript, a_full_disk_keeps_the_earlier_file_and_names_the_lack_of_space)
{
    SKIP_UNLESS_ROOT("to mount a disk of its own");
    // Creating the file works there, writing into it does not.
    struct Case {
        int blocked;
        std::string phrase; // before the system's text
    };
    const Case cases[] = {
        { 0, "Ошибка записи Word: {path}: " },
        { 1, "Не удалось сохранить {path}: " },
    };
    for (const auto& c : cases) {
        SmallDisk disk;
        for (int i = 0; i < c.blocked; ++i)
            write_file(disk / kAllNames[i], "room for it");
        const fs::path target = disk / kAllNames[c.blocked];
        write_file(target, "the earlier transcript");
        disk.fill();
        for (int i = 0; i < c.blocked; ++i)
            fs::remove(disk / kAllNames[i]);
        auto written = export_transcript(
            (disk / "talk.mp3").string(), kTwoPhrases, { "all" }, settings_default());
        ASSERT_FALSE(written.ok()) << kAllNames[c.blocked];
        std::string phrase = c.phrase;
        if (auto at = phrase.find("{path}"); at != std::string::npos)
            phrase.replace(at, 6, target.string());
        EXPECT_EQ(written.error().message, phrase + platform::os_cause(ENOSPC));
        EXPECT_EQ(read_file(target), "the earlier transcript");
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(disk.path()))
            names.push_back(entry.path().filename());
        std::ranges::sort(names);
        std::vector<fs::path> expected = { "filler", kAllNames[c.blocked] };
        for (int i = 0; i < c.blocked; ++i)
            expected.push_back(kAllNames[i]);
        std::ranges::sort(expected);
        EXPECT_EQ(names, expected);
    }
}

TEST(ExportTranscript, a_long_cyrillic_name_is_shortened_so_that_every_file_saves)
{
    TempDir dir;
    std::string stem;
    for (int i = 0; i < 125; ++i)
        stem += "ж"; // 250 bytes
    auto written = export_transcript(
        (dir / (stem + ".wav")).string(), kTwoPhrases, { "all" }, settings_default());
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_EQ(written->size(), 7u);
    std::string shortened;
    for (const auto& path : *written) {
        std::string name = fs::path(path).filename().string();
        EXPECT_LE(name.size(), 255u) << name;
        std::string head = name.substr(0, name.find(" — "));
        EXPECT_TRUE(head.ends_with("ж…")) << name;
        if (shortened.empty())
            shortened = head;
        EXPECT_EQ(head, shortened) << "every output shares one stem";
    }
    EXPECT_TRUE(fs::is_regular_file(fs::path((*written)[2])));
}

TEST(ExportTranscript, a_path_past_the_system_limit_fails_before_any_file_is_written)
{
    TempDir dir;
    // A folder path of exactly 4,000 bytes and a 40-letter name: the Word file's path fits
    // the system's 4,095 bytes, the timed text's (" — расшифровка с таймкодами.txt") does not.
    fs::path deep = dir.path();
    while (deep.native().size() < 3900)
        deep /= std::string(60, 'd');
    deep /= std::string(3999 - deep.native().size(), 'e');
    ASSERT_EQ(deep.native().size(), 4000u);
    std::error_code ec;
    fs::create_directories(deep, ec);
    if (ec)
        GTEST_SKIP() << "cannot make a deep folder here: " << ec.message();
    std::string name(40, 'n');
    auto written = export_transcript(
        (deep / (name + ".wav")).string(), kTwoPhrases, { "all" }, settings_default());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.ends_with(platform::os_cause(ENAMETOOLONG)))
        << written.error().message;
    EXPECT_TRUE(fs::is_empty(deep)) << "nothing written";
}
