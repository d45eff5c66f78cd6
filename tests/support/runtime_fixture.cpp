#include "runtime_fixture.h"

#include "platform/process.h"
#include "runtime/runtime_paths.h"
#include "stand_in_tool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace meldo::test {

namespace {

    void touch(const fs::path& path) { write_file(path, ""); }

    fs::path sherpa_folder(const fs::path& root) { return root / "engines" / "sherpa-onnx"; }

    // Undoes the log's escapes: \\ \r \n.
    std::string unescape(std::string_view line)
    {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char next = line[++i];
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            } else {
                out += line[i];
            }
        }
        return out;
    }

} // namespace

void build_runtime(const fs::path& root)
{
    fs::create_directories(root / "engines" / "ffmpeg");
    fs::create_symlink(kSystemFfmpegPath, root / "engines" / "ffmpeg" / "ffmpeg");
    for (auto name : { kAsrToolName, kDenoiseToolName, kDiarizationToolName })
        install_stand_in(sherpa_folder(root), std::string(name), "");
    fs::path models = root / "models";
    for (auto name : { kAsrEncoderName, kAsrDecoderName, kAsrJoinerName, kAsrTokensName })
        touch(models / "asr-gigaam-v3" / name);
    touch(models / "vad" / "silero_vad.onnx");
    touch(models / "denoise" / "gtcrn_simple.onnx");
    touch(models / "diarization" / "segmentation.onnx");
    touch(models / "diarization" / "embedding.onnx");
}

void make_tone(const fs::path& path, double seconds)
{
    std::ostringstream source;
    source << "sine=frequency=440:duration=" << seconds;
    auto run = platform::run_to_end(kSystemFfmpegPath,
        { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source.str(),
            path.string() });
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

TestRuntime::TestRuntime()
    : m_runtime_env("TOVRIN_RUNTIME", (m_dir / "runtime").string())
    , m_tmp_env("TOVRIN_TMP", shared_tmp().string())
    , m_appdata_env("APPDATA", (m_dir / "appdata").string())
    , m_log_env("STAND_IN_LOG", (m_dir / "calls.log").string())
{
    build_runtime(root());
    fs::create_directories(work());
}

fs::path TestRuntime::tool(std::string_view name) const { return sherpa_folder(root()) / name; }

void TestRuntime::script(std::string_view name, std::string_view text) const
{
    write_file(fs::path(tool(name).string() + ".script"), text);
}

void TestRuntime::stand_in_ffmpeg(std::string_view text) const
{
    install_stand_in(root() / "engines" / "ffmpeg", "ffmpeg", text);
}

std::vector<ToolCall> TestRuntime::calls(std::string_view name) const
{
    std::vector<ToolCall> calls;
    std::istringstream log(read_file(m_dir / "calls.log"));
    bool mine = false;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with("--- ")) {
            mine = line.substr(4) == name;
            if (mine)
                calls.emplace_back();
        } else if (mine) {
            calls.back().push_back(unescape(line));
        }
    }
    return calls;
}

std::vector<std::string> TestRuntime::tmp_entries() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp(), ec))
        names.push_back(entry.path().filename().string());
    return names;
}

fs::path TestRuntime::tone(const std::string& name, double seconds) const
{
    fs::path path = work() / name;
    make_tone(path, seconds);
    return path;
}

} // namespace meldo::test
