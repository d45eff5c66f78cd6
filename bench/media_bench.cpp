// The media edits against the bare FFmpeg command lines on the same 60-second 720p video: the
// edits add a probe, a capability query (once per process) and a small working file, which
// should stay within 2 % of FFmpeg's own time.

#include "bench.h"
#include "test_support.h"

#include "export/subtitles.h"
#include "media/burn.h"
#include "media/cut.h"
#include "media/ffmpeg_caps.h"
#include "media/video_probe.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using meldo::bench::seconds_since;
using Clock = std::chrono::steady_clock;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr int kRounds = 4;

bool run_ffmpeg(const std::vector<std::string>& args, const fs::path& working_dir = {})
{
    auto run = meldo::platform::run_to_end(kFfmpeg, args, working_dir);
    if (!run || run->exit_code != 0) {
        std::printf("ffmpeg failed: %s\n", run ? run->err.c_str() : run.error().message.c_str());
        return false;
    }
    return true;
}

// Phrases of 3.5 s every 5 s: each 1.5 s pause is cut to 0.36 s.
std::vector<meldo::Segment> phrases()
{
    std::vector<meldo::Segment> list;
    for (double start = 0.5; start + 3.5 < 60; start += 5)
        list.push_back({ start, start + 3.5, "Проверка скорости монтажа записи", {}, {} });
    return list;
}

void print_pair(const char* what, double edit, double bare)
{
    std::printf("%-6s edit %.2f s, bare ffmpeg %.2f s, overhead %+.2f %%\n", what, edit, bare,
        (edit / bare - 1) * 100);
}

} // namespace

MELDO_BENCH("media: cut and subtitle burn of a 60 s 720p video against bare ffmpeg")
{
    meldo::test::TempDir work;
    fs::path runtime = work.path() / "runtime";
    fs::path tmp = work.path() / "tmp";
    fs::create_directories(runtime / "engines" / "ffmpeg");
    fs::create_directories(tmp);
    fs::create_symlink(kFfmpeg, runtime / "engines" / "ffmpeg" / "ffmpeg");
    setenv("TOVRIN_RUNTIME", runtime.c_str(), 1);
    setenv("TOVRIN_TMP", tmp.c_str(), 1);

    fs::path source = work.path() / "talk.mp4";
    if (!run_ffmpeg({ "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1280x720:rate=30:duration=60", "-f", "lavfi", "-i",
            "sine=frequency=300:duration=60", "-c:v", "libx264", "-preset", "veryfast", "-c:a",
            "aac", source.string() }))
        return;

    auto segments = phrases();
    auto spans = meldo::kept_spans(segments, meldo::Fillers::Keep);
    auto asked = meldo::ffmpeg_caps(kFfmpeg);
    if (!asked)
        return;
    meldo::FfmpegCaps caps = *asked;

    // The bare cut: the same script and command line, written and run by hand.
    fs::path script = tmp / "cut.txt";
    (void)meldo::platform::write_file(script,
        meldo::cut_filter_script(spans.intervals, meldo::probe_media(kFfmpeg, source).value()));
    std::vector<std::string> cut_args = { "-hide_banner", "-loglevel", "error", "-y", "-i",
        source.string(), caps.filter_script_option, script.string(), "-map", "[a]", "-map", "[v]" };
    std::ranges::copy(meldo::h264_output_args(caps), std::back_inserter(cut_args));
    cut_args.insert(cut_args.end(),
        { "-c:a", "libmp3lame", "-b:a", "128k", (work.path() / "bare-cut.mp4").string() });
    (void)meldo::platform::write_file(tmp / "subs.srt", meldo::build_srt(segments, 42));
    std::vector<std::string> burn_args = { "-hide_banner", "-loglevel", "error", "-y", "-i",
        source.string(), "-vf", meldo::subtitles_filter("subs.srt") };
    std::ranges::copy(meldo::h264_output_args(caps), std::back_inserter(burn_args));
    burn_args.insert(burn_args.end(), { "-c:a", "copy", (work.path() / "bare-subs.mp4").string() });

    double bare_cut = 1e9, edit_cut = 1e9, bare_burn = 1e9, edit_burn = 1e9;
    auto time_bare = [&](const std::vector<std::string>& args, const fs::path& dir, double& best) {
        auto start = Clock::now();
        bool ok = run_ffmpeg(args, dir);
        best = std::min(best, seconds_since(start));
        return ok;
    };
    auto time_edit = [&](auto&& edit, double& best) {
        auto start = Clock::now();
        auto result = edit();
        best = std::min(best, seconds_since(start));
        if (!result)
            std::printf("edit failed: %s\n", result.error().message.c_str());
        return result.ok();
    };
    auto cut = [&] {
        return meldo::render_kept_segments(source, segments, meldo::Fillers::Keep, "без пауз");
    };
    auto burn = [&] { return meldo::render_burned_subtitles(source, segments, 42); };

    // The order alternates so that neither side always runs on a warmer machine.
    for (int round = 0; round < kRounds; ++round) {
        bool ok = round % 2 == 0 ? time_bare(cut_args, {}, bare_cut) && time_edit(cut, edit_cut)
                && time_bare(burn_args, tmp, bare_burn) && time_edit(burn, edit_burn)
                                 : time_edit(cut, edit_cut) && time_bare(cut_args, {}, bare_cut)
                && time_edit(burn, edit_burn) && time_bare(burn_args, tmp, bare_burn);
        if (!ok)
            return;
    }
    double probe = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        (void)meldo::has_video_stream(kFfmpeg, source);
        probe = std::min(probe, seconds_since(start));
    }
    std::printf("60 s 1280x720 30 fps, %zu phrases, %zu kept spans, encoder %s, best of %d\n",
        segments.size(), spans.intervals.size(), caps.h264_encoder.c_str(), kRounds);
    print_pair("cut", edit_cut, bare_cut);
    print_pair("burn", edit_burn, bare_burn);
    std::printf(
        "the video probe alone (one more FFmpeg start, part of both edits): %.2f s\n", probe);
}

namespace {

// The process's peak resident memory in MB since the last reset_peak_memory().
double peak_resident_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return static_cast<double>(std::atol(line.c_str() + 6)) / 1024;
    }
    return -1;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace

MELDO_BENCH("media: where the sound of a 3-hour MP3 ends, read from its packets")
{
    meldo::test::TempDir work;
    // Ten minutes encoded once, then repeated without encoding.
    fs::path part = work.path() / "part.mp3";
    fs::path source = work.path() / "long.mp3";
    if (!run_ffmpeg({ "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=300:duration=600", "-c:a", "libmp3lame", "-b:a", "64k", part.string() })
        || !run_ffmpeg({ "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "17", "-i",
            part.string(), "-c", "copy", source.string() }))
        return;
    auto streams = meldo::probe_media(kFfmpeg, source);
    if (!streams)
        return;
    reset_peak_memory();
    double before = peak_resident_mb();
    auto start = Clock::now();
    auto held = meldo::held_lengths(kFfmpeg, source, *streams);
    double seconds = seconds_since(start);
    if (!held || !held->sound)
        return;
    std::printf("sound ends at %.1f s; read in %.2f s, peak resident memory %.1f MB -> %.1f MB\n",
        *held->sound, seconds, before, peak_resident_mb());
}
