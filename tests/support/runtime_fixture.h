#pragma once
// A complete runtime folder for tests: the real FFmpeg (a link to /usr/bin/ffmpeg), the
// stand-in tool under the three sherpa-onnx names (each following its own script, empty at
// first: exit 0, print nothing) and empty model files. TestRuntime also points TOVRIN_RUNTIME,
// TOVRIN_TMP, APPDATA and STAND_IN_LOG into one temporary folder for its lifetime.

#include "platform/folder.h"
#include "stand_in_tool.h"
#include "test_support.h"

#include <string>
#include <string_view>
#include <vector>

namespace meldo::test {

inline const fs::path kSystemFfmpegPath = "/usr/bin/ffmpeg";

// Lays out a complete runtime folder under `root`.
void build_runtime(const fs::path& root);

// A WAV tone of `seconds`, made by the real FFmpeg.
void make_tone(const fs::path& path, double seconds);

// One run of a stand-in: its arguments, in order.
using ToolCall = std::vector<std::string>;

class TestRuntime {
public:
    TestRuntime();

    fs::path root() const { return m_dir / "runtime"; }
    // TOVRIN_TMP, which other users may share.
    fs::path shared_tmp() const { return m_dir / "tmp"; }
    // The user's own folder in it, where the program keeps everything of its runs.
    fs::path tmp() const { return shared_tmp() / platform::user_temp_name(); }
    fs::path appdata() const { return m_dir / "appdata"; }
    fs::path work() const { return m_dir / "work"; } // for inputs and outputs

    // The program of a sherpa-onnx tool, by its name in runtime_paths.h.
    fs::path tool(std::string_view name) const;
    // Replaces the tool's script.
    void script(std::string_view name, std::string_view text) const;
    // Makes FFmpeg a stand-in named "ffmpeg" that follows `text`.
    void stand_in_ffmpeg(std::string_view text) const;

    // The arguments of every logged run of the named stand-in, in order.
    std::vector<ToolCall> calls(std::string_view name) const;
    // Names of what lies in the user's own temporary folder now.
    std::vector<std::string> tmp_entries() const;

    // A 2-second tone in work(); answers its path.
    fs::path tone(const std::string& name = "tone.wav", double seconds = 2) const;

private:
    TempDir m_dir;
    ScopedEnv m_runtime_env;
    ScopedEnv m_tmp_env;
    ScopedEnv m_appdata_env;
    ScopedEnv m_log_env;
};

} // namespace meldo::test
