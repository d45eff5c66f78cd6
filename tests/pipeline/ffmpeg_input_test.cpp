// Media file names given to FFmpeg always name the file, never a protocol.

#include "platform/process.h"
#include "runtime/ffmpeg_input.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace meldo;
using namespace meldo::test;

TEST(FfmpegInput, only_a_relative_name_with_a_colon_up_front_changes)
{
    struct Case {
        const char* path;
        const char* argument;
    };
    const Case cases[] = {
        { "/home/u/talk.mp3", "/home/u/talk.mp3" },
        { "/home/u/ftp:talk.mp3", "/home/u/ftp:talk.mp3" },
        { "talk.mp3", "talk.mp3" },
        { "dir/a:b.mp3", "dir/a:b.mp3" },
        { "ftp:talk.mp3", "./ftp:talk.mp3" },
        { "concat:a.mp3|b.mp3", "./concat:a.mp3|b.mp3" },
        { "x:/y.mp3", "./x:/y.mp3" },
        { "-", "./-" },
        { "-x.mp3", "-x.mp3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg_input(c.path), c.argument) << c.path;
}

TEST(FfmpegInput, ffmpeg_reads_a_file_whose_name_looks_like_a_protocol)
{
    TempDir dir;
    auto made = platform::run_to_end("/usr/bin/ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=0.5",
            (dir / "file:tone.wav").string() });
    ASSERT_TRUE(made);
    ASSERT_EQ(made->exit_code, 0) << made->err;
    auto read = platform::run_to_end("/usr/bin/ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-i", ffmpeg_input("file:tone.wav"), "-f", "null",
            "-" },
        dir.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->exit_code, 0) << read->err;
}
