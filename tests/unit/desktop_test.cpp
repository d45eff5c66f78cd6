// Handing files and links to the desktop: the file manager over a private session bus, else
// xdg-open (here a stand-in script that writes down its arguments), each started without a shell
// and without leaving a zombie; and the reveal and open_url commands on top.

#include "command_client.h"
#include "core/json.h"
#include "platform/desktop.h"
#include "session_bus.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <thread>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace meldo;
using namespace meldo::test;

namespace {

// PATH holds only a stand-in xdg-open that writes its argument count and arguments, one a line.
struct Desktop : ::testing::Test {
    TempDir dir;
    ScopedEnv path { "PATH", (dir / "bin").string() };
    ScopedEnv log { "XDG_OPEN_LOG", (dir / "xdg-open.log").string() };
    ScopedEnv no_bus { "DBUS_SESSION_BUS_ADDRESS", std::nullopt };
    ScopedEnv no_runtime_dir { "XDG_RUNTIME_DIR", std::nullopt };

    void SetUp() override
    {
        fs::path script = dir / "bin" / "xdg-open";
        write_file(script,
            "#!/bin/sh\n"
            "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
            "> \"$XDG_OPEN_LOG.part\"\n"
            "/bin/mv \"$XDG_OPEN_LOG.part\" \"$XDG_OPEN_LOG\"\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    // The stand-in's log once it has run: "<count>\n<argument>\n...".
    std::string opened(std::chrono::milliseconds limit = kHangLimit) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(dir / "xdg-open.log") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(dir / "xdg-open.log") ? read_file(dir / "xdg-open.log") : "";
    }
};

bool has_children() { return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD); }

} // namespace

TEST(FileUri, encodes_every_byte_outside_the_plain_set)
{
    EXPECT_EQ(platform::file_uri("/tmp/a b/Запись #1 (итог)%.mp3"),
        "file:///tmp/a%20b/%D0%97%D0%B0%D0%BF%D0%B8%D1%81%D1%8C%20%231%20%28%D0%B8%D1%82"
        "%D0%BE%D0%B3%29%25.mp3");
    EXPECT_EQ(platform::file_uri("/x/~a-b_c.d"), "file:///x/~a-b_c.d");
    EXPECT_EQ(platform::file_uri(std::string("/bad\xff")), "file:///bad%FF");
    EXPECT_EQ(platform::file_uri("rel"), "file://" + (fs::current_path() / "rel").string());
}

TEST_F(Desktop, a_link_reaches_xdg_open_as_one_argument_and_runs_nothing_else)
{
    const std::string link = "https://a.example/?q=1&x=2;touch " + (dir / "ran").string()
        + " $(touch " + (dir / "ran2").string() + ") `id` | cat";
    ASSERT_TRUE(platform::open_with_desktop(link));
    EXPECT_EQ(opened(), "1\n" + link + "\n");
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_FALSE(fs::exists(dir / "ran2"));
    // The intermediate process has been reaped and the program is no child of ours.
    EXPECT_FALSE(has_children());
}

TEST_F(Desktop, a_program_that_cannot_start_answers_the_system_text)
{
    fs::remove(dir / "bin" / "xdg-open");
    auto missing = platform::open_with_desktop("https://a.example");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    write_file(dir / "bin" / "xdg-open", "#!/nonexistent/interpreter\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    auto broken = platform::open_with_desktop("https://a.example");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "No such file or directory (os error 2)");
    EXPECT_FALSE(has_children());
}

TEST_F(Desktop, without_a_file_manager_reveal_opens_the_folder)
{
    ASSERT_TRUE(platform::reveal_in_file_manager(dir / "rec" / "talk.mp3"));
    EXPECT_EQ(opened(), "1\n" + (dir / "rec").string() + "\n");

    // A relative folder is made absolute, so that a name like "-x" is never taken for an option.
    fs::remove(dir / "xdg-open.log");
    ASSERT_TRUE(platform::reveal_in_file_manager("-x/talk.mp3"));
    EXPECT_EQ(opened(), "1\n" + (fs::current_path() / "-x").string() + "\n");
}

TEST_F(Desktop, reveal_shows_the_named_item_whatever_slashes_end_its_path)
{
    const fs::path file = dir / "rec" / "talk.mp3";
    const std::string given[] = { file.string(), file.string() + "/", file.string() + "///" };
    for (const std::string& path : given) {
        fs::remove(dir / "xdg-open.log");
        ASSERT_TRUE(platform::reveal_in_file_manager(path)) << path;
        EXPECT_EQ(opened(), "1\n" + (dir / "rec").string() + "\n") << path;
    }
    fs::remove(dir / "xdg-open.log");
    ASSERT_TRUE(platform::reveal_in_file_manager("/"));
    EXPECT_EQ(opened(), "1\n/\n");

    SessionBus bus;
    StandInFileManager manager(bus.address());
    for (const std::string& path : given) {
        ASSERT_TRUE(platform::reveal_in_file_manager(path)) << path;
        auto call = manager.next_show_items(kHangLimit);
        ASSERT_TRUE(call) << path;
        EXPECT_EQ(call->uris, std::vector<std::string> { platform::file_uri(file) }) << path;
    }
}

TEST_F(Desktop, reveal_hands_xdg_open_a_folder_and_never_a_file)
{
    const fs::path rec = dir / "rec";
    write_file(rec / "talk.txt", "текст");
    fs::create_symlink(rec / "talk.txt", dir / "link");
    const std::string file = (rec / "talk.txt").string();
    struct Case {
        std::string path;
        std::string folder; // what xdg-open gets; empty: refused
    };
    const Case cases[] = {
        { file + "/.", rec.string() },
        { file + "/./", rec.string() },
        { file + "/./.", rec.string() },
        { file + "/..", dir.path().string() },
        { file + "/../", dir.path().string() },
        { file + "/../talk.txt", rec.string() },
        { (rec / "." / "x" / ".." / "talk.txt").string(), rec.string() },
        { (dir / "link" / "x").string(), "" },
        { (dir / "link" / "x" / ".").string(), "" },
    };
    for (const Case& c : cases) {
        fs::remove(dir / "xdg-open.log");
        auto shown = platform::reveal_in_file_manager(c.path);
        if (c.folder.empty()) {
            ASSERT_FALSE(shown) << c.path;
            EXPECT_EQ(shown.error().message, "Not a directory (os error 20)") << c.path;
            EXPECT_FALSE(fs::exists(dir / "xdg-open.log")) << c.path;
        } else {
            ASSERT_TRUE(shown) << c.path;
            EXPECT_EQ(opened(), "1\n" + c.folder + "\n") << c.path;
        }
    }
}

TEST_F(Desktop, reveal_asks_the_file_manager_on_the_session_bus)
{
    SessionBus bus;
    StandInFileManager manager(bus.address());
    fs::path file = dir / "Записи" / "встреча 1.mp3";
    ASSERT_TRUE(platform::reveal_in_file_manager(file));
    auto call = manager.next_show_items(kHangLimit);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->uris, std::vector<std::string> { platform::file_uri(file) });
    EXPECT_EQ(call->startup_id, "");
    EXPECT_FALSE(fs::exists(dir / "xdg-open.log"));
}

TEST_F(Desktop, a_bus_without_a_file_manager_falls_back_to_the_folder)
{
    SessionBus bus;
    ASSERT_TRUE(platform::reveal_in_file_manager(dir / "talk.mp3"));
    EXPECT_EQ(opened(), "1\n" + dir.path().string() + "\n");
}

TEST_F(Desktop, open_url_opens_only_https_links)
{
    CommandClient client;
    for (std::string url : { "http://a.example", "HTTPS://a.example", "https:/a", "", " https://a",
             "file:///etc/passwd", "-https://a" }) {
        Answer answer = client.call("open_url", R"({"url":)" + json::quote(url) + "}");
        EXPECT_FALSE(answer.ok) << url;
        EXPECT_EQ(answer.text, "Ссылка должна начинаться с https://") << url;
    }
    EXPECT_FALSE(fs::exists(dir / "xdg-open.log"));

    Answer bare = client.call("open_url", R"({"url":"https://"})");
    EXPECT_TRUE(bare.ok);
    EXPECT_EQ(bare.text, "null");
    EXPECT_EQ(opened(), "1\nhttps://\n");
}

TEST_F(Desktop, reveal_answers_null_or_the_system_text_alone)
{
    CommandClient client;
    Answer shown
        = client.call("reveal", R"({"path":)" + json::quote((dir / "a.txt").string()) + "}");
    EXPECT_TRUE(shown.ok);
    EXPECT_EQ(shown.text, "null");
    EXPECT_EQ(opened(), "1\n" + dir.path().string() + "\n");

    fs::remove(dir / "bin" / "xdg-open");
    Answer failed = client.call("reveal", R"({"path":"/x/a.txt"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "No such file or directory (os error 2)");
}
