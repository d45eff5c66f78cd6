// What a whole job adds to the time its tools take. Four stand-in tools (FFmpeg, enhancer,
// recogniser, diarization) each run for a fixed time; the job's elapsed time less their sum is
// the orchestration overhead: starting and reaping the tools, draining pipes, parsing,
// folders, settings and the archive. The bare start-and-wait of one stand-in is timed apart,
// so that the pipeline's own share can be told from the cost of starting a process.
// Also: how regularly progress reports arrive while a tool runs (the goal is every 300 ms).

#include "bench.h"
#include "test_support.h"

#include "engine/job.h"
#include "platform/process.h"
#include "runtime/runtime_paths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kToolMs = 1000;
constexpr int kJobs = 3;
constexpr int kTools = 4;

void stand_in(const fs::path& program, const std::string& script)
{
    fs::create_directories(program.parent_path());
    fs::create_symlink(MELDO_STAND_IN, program);
    std::ofstream(program.string() + ".script") << script;
}

void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream { path };
}

void build_runtime(const fs::path& root)
{
    const std::string pause = "sleep " + std::to_string(kToolMs) + "\n";
    // 10 s of audio after the lead-in.
    stand_in(root / "engines/ffmpeg/ffmpeg", "write arg:-1 336044\n" + pause);
    fs::path sherpa = root / "engines/sherpa-onnx";
    stand_in(sherpa / meldo::kDenoiseToolName,
        pause + "copy prefix:--input-wav= prefix:--output-wav=\n");
    // On the streams where the real tools write them.
    stand_in(sherpa / meldo::kAsrToolName,
        "asr-begin\n" + pause
            + "phrase 0.6 3.2 первая фраза\nphrase 3.4 7.9 вторая фраза\nasr-end\n");
    stand_in(sherpa / meldo::kDiarizationToolName,
        "diar-begin\n" + pause + "diar-progress 10\nturn 0.5 4 speaker_00\nturn 4 9 speaker_01\n");
    for (auto name : { meldo::kAsrEncoderName, meldo::kAsrDecoderName, meldo::kAsrJoinerName,
             meldo::kAsrTokensName })
        touch(root / "models/asr-gigaam-v3" / name);
    touch(root / "models/vad/silero_vad.onnx");
    touch(root / "models/denoise/gtcrn_simple.onnx");
    touch(root / "models/diarization/segmentation.onnx");
    touch(root / "models/diarization/embedding.onnx");
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

MELDO_BENCH("pipeline")
{
    const meldo::test::TempDir temp;
    const fs::path& dir = temp.path();
    build_runtime(dir / "runtime");
    touch(dir / "input.wav");
    setenv("TOVRIN_RUNTIME", (dir / "runtime").c_str(), 1);
    setenv("TOVRIN_TMP", (dir / "tmp").c_str(), 1);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);

    // One stand-in started and waited for, outside any job.
    double bare_ms = 0;
    {
        auto start = Clock::now();
        auto run = meldo::platform::run_to_end(
            dir / "runtime/engines/sherpa-onnx" / meldo::kAsrToolName, {});
        bare_ms = ms_between(start, Clock::now()) - kToolMs;
        if (!run)
            std::printf("the stand-in did not start: %s\n", run.error().message.c_str());
    }

    std::vector<double> overheads_ms;
    std::vector<double> intervals_ms;
    for (int job = 0; job < kJobs; ++job) {
        std::string last_stage;
        Clock::time_point last_tick;
        auto on_report = [&](meldo::Progress p) {
            auto now = Clock::now();
            bool tick = p.stage == "denoise" || p.stage == "asr" || p.stage == "diar";
            if (tick && p.stage == last_stage)
                intervals_ms.push_back(ms_between(last_tick, now));
            last_stage = p.stage;
            last_tick = now;
        };
        auto start = Clock::now();
        auto request = meldo::job_request_defaults("bench", (dir / "input.wav").string());
        request.denoise = true;
        request.diarize = true;
        auto result = meldo::run_job(request, on_report);
        double total_ms = ms_between(start, Clock::now());
        if (!result) {
            std::printf("job failed: %s\n", result.error().message.c_str());
            break;
        }
        overheads_ms.push_back(total_ms - kTools * kToolMs);
    }

    if (!overheads_ms.empty()) {
        double mean = 0;
        for (double o : overheads_ms)
            mean += o;
        mean /= static_cast<double>(overheads_ms.size());
        std::printf("tools: %d x %d ms per job, %zu jobs\n", kTools, kToolMs, overheads_ms.size());
        std::printf("added per job: mean %.1f ms (min %.1f, max %.1f)\n", mean,
            *std::min_element(overheads_ms.begin(), overheads_ms.end()),
            *std::max_element(overheads_ms.begin(), overheads_ms.end()));
        std::printf("added per tool run: %.1f ms (goal < 10 ms)\n", mean / kTools);
        std::printf("of which starting and reaping a bare stand-in: %.1f ms\n", bare_ms);
        std::printf("pipeline's own share per tool run: %.1f ms\n", mean / kTools - bare_ms);
    }
    if (!intervals_ms.empty()) {
        std::sort(intervals_ms.begin(), intervals_ms.end());
        double sum = 0;
        std::size_t within = 0;
        for (double i : intervals_ms) {
            sum += i;
            within += std::fabs(i - 300) <= 30;
        }
        std::printf("report interval while a tool runs: mean %.1f ms, min %.1f, median %.1f, "
                    "max %.1f; %zu of %zu within 300 +- 30 ms\n",
            sum / static_cast<double>(intervals_ms.size()), intervals_ms.front(),
            intervals_ms[intervals_ms.size() / 2], intervals_ms.back(), within,
            intervals_ms.size());
    }
}

// Peak memory of one job whose recogniser writes on standard error, as the real one does:
// 100,000 phrases with 20 MB of other lines, then 300 MB of other lines around a few phrases.
// Each job runs in a child process of its own so that nothing else counts.
namespace {

// "<phrases kept> of <written>, peak resident memory <kB>", or the job's message.
std::string job_memory(const fs::path& dir, const std::string& recogniser, std::size_t written)
{
    fs::remove_all(dir);
    build_runtime(dir / "runtime");
    std::ofstream((dir / "runtime/engines/sherpa-onnx" / meldo::kAsrToolName).string() + ".script")
        << recogniser;
    touch(dir / "input.wav");
    setenv("TOVRIN_RUNTIME", (dir / "runtime").c_str(), 1);
    setenv("TOVRIN_TMP", (dir / "tmp").c_str(), 1);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        auto request = meldo::job_request_defaults("memory", (dir / "input.wav").string());
        request.archive = meldo::ArchiveChoice::Skip;
        request.format_keys = { "txt" };
        auto result = meldo::run_job(request, nullptr);
        std::ifstream status("/proc/self/status");
        std::string line, peak = "?";
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                peak = line.substr(6);
        std::string report = (result ? std::to_string(result->segments.size()) + " of "
                                         + std::to_string(written) + " phrases kept"
                                     : result.error().message)
            + ", peak resident memory" + peak;
        (void)!write(pipe_fds[1], report.data(), report.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    char text[512] = {};
    (void)!read(pipe_fds[0], text, sizeof text - 1);
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    return text;
}

} // namespace

MELDO_BENCH("pipeline memory")
{
    const meldo::test::TempDir temp;
    const fs::path& dir = temp.path();
    std::printf(
        "100,000 phrases and 20 MB of other lines on standard error: %s "
        "(goal: all kept, under 300 MB; before: none kept, \"В записи не найдена речь\", 7 MB)\n",
        job_memory(dir / "phrases", "asr-begin\nphrases 100000\nerr-fill 20\nasr-end\n", 100000)
            .c_str());
    std::printf("300 MB of other lines on standard error around 2 phrases: %s "
                "(goal: under 150 MB; before: 1 of 2 kept, 7 MB)\n",
        job_memory(dir / "flood",
            "asr-begin\nphrase 0.6 1.2 первая\nerr-fill 300\nphrase 1.4 1.9 вторая\nasr-end\n", 2)
            .c_str());
}
