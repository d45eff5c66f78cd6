#pragma once
// Shared by the media tests: short generated recordings (real FFmpeg, lavfi sources), a look at
// a file's streams and length, and a runtime folder whose FFmpeg is the real one or a stand-in.

#include "platform/process.h"
#include "stand_in_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace meldo::test {

inline const fs::path kSystemFfmpeg = "/usr/bin/ffmpeg";

inline void run_ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-loglevel", "error", "-y" });
    auto run = platform::run_to_end(kSystemFfmpeg, args);
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

// A tone of `seconds` as MP3.
inline void make_audio(const fs::path& path, int seconds)
{
    run_ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
        "-c:a", "libmp3lame", path.string() });
}

enum class Sound { Without, With };

// A small test picture at 10 frames a second, with a tone when asked.
inline void make_video(const fs::path& path, int seconds, Sound sound)
{
    std::string duration = std::to_string(seconds);
    std::vector<std::string> args
        = { "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + duration };
    if (sound == Sound::With)
        args.insert(args.end(),
            { "-f", "lavfi", "-i", "sine=frequency=330:duration=" + duration, "-c:a", "aac" });
    args.insert(args.end(), { "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string() });
    run_ffmpeg(args);
}

// An MP3 with a cover picture: FFmpeg lists the picture as a video stream.
inline void make_mp3_with_cover(const fs::path& path)
{
    run_ffmpeg({ "-f", "lavfi", "-i", "sine=duration=3", "-f", "lavfi", "-i",
        "color=c=red:size=64x64:duration=0.1", "-map", "0", "-map", "1", "-c:a", "libmp3lame",
        "-c:v", "mjpeg", "-frames:v", "1", "-disposition:v", "attached_pic", path.string() });
}

// FFmpeg's listing of the file (its error output when given no output file).
inline std::string stream_listing(const fs::path& path)
{
    auto run = platform::run_to_end(kSystemFfmpeg, { "-hide_banner", "-i", path.string() });
    return run ? run->err : std::string();
}

// The "Duration: 00:00:05.33" of the listing in seconds; -1 when there is none.
inline double media_seconds(const fs::path& path)
{
    std::string listing = stream_listing(path);
    auto at = listing.find("Duration: ");
    int h = 0, m = 0;
    double s = 0;
    if (at == std::string::npos
        || std::sscanf(listing.c_str() + at, "Duration: %d:%d:%lf", &h, &m, &s) != 3)
        return -1;
    return h * 3600 + m * 60 + s;
}

// TOVRIN_RUNTIME and TOVRIN_TMP pointed at folders of their own for one test.
class MediaRuntime {
public:
    MediaRuntime()
        : m_runtime_env("TOVRIN_RUNTIME", m_runtime.path().string())
        , m_tmp_env("TOVRIN_TMP", (m_tmp.path() / "tmp").string())
    {
    }

    fs::path ffmpeg_path() const { return m_runtime / "engines" / "ffmpeg" / "ffmpeg"; }
    fs::path tmp() const { return m_tmp / "tmp"; }

    void use_system_ffmpeg() const
    {
        fs::create_directories(ffmpeg_path().parent_path());
        fs::create_symlink(kSystemFfmpeg, ffmpeg_path());
    }

    void use_stand_in(std::string_view script) const
    {
        install_stand_in(ffmpeg_path().parent_path(), "ffmpeg", script);
    }

    // Files left in the temporary folder (it may not exist).
    std::vector<fs::path> leftovers() const
    {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(tmp(), ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path());
        return found;
    }

private:
    TempDir m_runtime;
    TempDir m_tmp;
    ScopedEnv m_runtime_env;
    ScopedEnv m_tmp_env;
};

} // namespace meldo::test
