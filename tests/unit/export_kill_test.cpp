// A transcript export killed at any moment leaves each output either as it was or whole.

#include "export/export.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace meldo;
using namespace meldo::test;

namespace {

bool is_whole_docx(const fs::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return false;
    bool has_document = zip_name_locate(archive, "word/document.xml", 0) >= 0;
    zip_close(archive);
    return has_document;
}

} // namespace

TEST(ExportKill, a_kill_during_a_write_never_leaves_a_broken_or_empty_transcript)
{
    std::vector<Segment> segments;
    for (int i = 0; i < 3000; ++i)
        segments.push_back({ i * 2.0, i * 2.0 + 1.5, "Фраза номер " + std::to_string(i) + ".",
            std::nullopt, std::nullopt });
    TempDir dir;
    const std::string source = (dir / "talk.mp3").string();
    auto first = export_transcript(source, segments, { "all" }, settings_default());
    ASSERT_TRUE(first) << first.error().message;
    std::map<std::string, std::string> whole;
    for (const auto& path : first.value())
        whole[path] = read_file(path);

    std::mt19937 random(11);
    for (int round = 0; round < 8; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 50; ++i)
                (void)export_transcript(source, segments, { "all" }, settings_default());
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 120));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        for (const auto& [path, bytes] : whole) {
            if (path.ends_with(".docx"))
                EXPECT_TRUE(is_whole_docx(path)) << path << " after kill " << round;
            else
                EXPECT_EQ(read_file(path), bytes) << path << " after kill " << round;
        }
    }
    // The killed writers' temporary files go with the next write into the folder.
    ASSERT_TRUE(export_transcript(source, segments, { "txt" }, settings_default()));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}
