#pragma once
// Shared by the media tests: short generated recordings (real FFmpeg, lavfi sources), a look at
// a file's streams and length, and a runtime folder whose FFmpeg is the real one or a stand-in.

#include "core/records.h"
#include "platform/process.h"
#include "stand_in_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace meldo::test {

// A kept phrase of a transcript, as the edits take it.
inline Segment phrase(double start, double end, std::string text = "слово")
{
    Segment segment;
    segment.start = start;
    segment.end = end;
    segment.text = std::move(text);
    return segment;
}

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

// A 6 s recording of the kind people bring, from FFmpeg's own sources: at 4 s the picture turns
// from black to white and the first sound track from silence to a tone, so that a cut shows
// where both went. `inputs` are the lavfi sources and `codecs` the rest of the command line.
inline const std::string kDarkPicture = "color=c=black:size=320x240:rate=30:duration=6,"
                                        "drawbox=color=white:t=fill:enable='gte(t,4)'";
// The same as a TV picture: interlaced, top field first, 25 frames a second, each field a
// moment of its own, so that the moving test pattern combs wherever the fields are shown as
// one picture. It turns bright at 4 s but keeps moving, for FFmpeg's idet to judge every frame.
inline const std::string kInterlacedPicture
    = "testsrc2=size=320x240:rate=50:duration=6,lutyuv=y=val/2,"
      "drawbox=color=white@0.6:t=fill:enable='gte(t,4)',tinterlace=mode=interleave_top";
// Its codecs as a TV recording carries them: MPEG-2 coded as fields, MPEG audio.
inline const std::vector<std::string> kTvCodecs
    = { "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "2M", "-c:a", "mp2" };
// The tone of a sound track that starts `late_by` seconds into the file (a Source with that
// delay): it still begins at 4 s of the file.
inline std::string late_tone(int sample_rate, int late_by = 0)
{
    return "aevalsrc='if(gte(t," + std::to_string(4 - late_by) + "),0.5*sin(2*PI*440*t),0)':s="
        + std::to_string(sample_rate) + ":d=" + std::to_string(6 - late_by);
}
// A lavfi source, placed `late_by` seconds into the file (FFmpeg's -itsoffset), as a recorder
// that starts the sound after the picture places its sound track.
struct Source {
    Source(std::string graph, int late_by = 0)
        : graph(std::move(graph))
        , late_by(late_by)
    {
    }
    Source(const char* graph)
        : Source(std::string(graph))
    {
    }
    std::string graph;
    int late_by = 0;
};
inline void make_media(
    const fs::path& path, const std::vector<Source>& inputs, std::vector<std::string> codecs)
{
    std::vector<std::string> args;
    for (const Source& input : inputs) {
        if (input.late_by > 0)
            args.insert(args.end(), { "-itsoffset", std::to_string(input.late_by) });
        args.insert(args.end(), { "-f", "lavfi", "-i", input.graph });
    }
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(path.string());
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

inline const fs::path kSystemFfprobe = "/usr/bin/ffprobe";

// ffprobe's answer, one "key=value|key=value" line a section.
inline std::vector<std::map<std::string, std::string>> ffprobe_sections(
    std::vector<std::string> args)
{
    args.insert(args.begin(), { "-v", "error", "-of", "compact=p=0" });
    auto run = platform::run_to_end(kSystemFfprobe, args);
    std::vector<std::map<std::string, std::string>> sections;
    if (!run)
        return sections;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
        auto& fields = sections.emplace_back();
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            auto equals = part.find('=');
            if (equals != std::string::npos)
                fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
    }
    return sections;
}

// The file's streams as "video h264 yuv420p" or "audio mp3", in stream order.
inline std::vector<std::string> probed_streams(const fs::path& path)
{
    std::vector<std::string> streams;
    for (auto& s : ffprobe_sections(
             { "-show_entries", "stream=codec_type,codec_name,pix_fmt", path.string() })) {
        std::string text = s["codec_type"] + " " + s["codec_name"];
        if (s["codec_type"] == "video")
            text += " " + s["pix_fmt"];
        streams.push_back(text);
    }
    return streams;
}

// One of ffprobe's figures of the whole file ("duration", "start_time"); -1 when it has none.
inline double probed_format(const fs::path& path, const std::string& key)
{
    auto sections = ffprobe_sections({ "-show_entries", "format=" + key, path.string() });
    double value = -1;
    if (!sections.empty()) {
        const std::string& text = sections.front()[key];
        std::from_chars(text.data(), text.data() + text.size(), value);
    }
    return value;
}

// ffprobe's length of the file in seconds; -1 when it has none.
inline double probed_seconds(const fs::path& path) { return probed_format(path, "duration"); }

// How long the file's first sound plays, as FFmpeg decodes it: an MP3 encoder's delay and
// padding, which FFmpeg's listing counts, are not played. -1 when it has no sound.
inline double played_seconds(const fs::path& path)
{
    auto streams = ffprobe_sections(
        { "-select_streams", "a:0", "-show_entries", "stream=sample_rate", path.string() });
    double rate = 0;
    if (!streams.empty()) {
        const std::string& text = streams.front()["sample_rate"];
        std::from_chars(text.data(), text.data() + text.size(), rate);
    }
    auto run = platform::run_to_end(kSystemFfmpeg,
        { "-hide_banner", "-v", "error", "-i", path.string(), "-map", "0:a:0", "-ac", "1", "-f",
            "s16le", "-c:a", "pcm_s16le", "-" });
    if (!run || run->exit_code != 0 || rate <= 0)
        return -1;
    return static_cast<double>(run->out.size()) / 2 / rate;
}

// The length a player gives a file: an MP3's played length, any other file's listed length.
inline double player_seconds(const fs::path& path)
{
    return path.extension() == ".mp3" ? played_seconds(path) : probed_seconds(path);
}

// ffprobe's length of each of the file's streams in seconds, in stream order.
inline std::vector<double> probed_stream_seconds(const fs::path& path)
{
    std::vector<double> seconds;
    for (auto& s : ffprobe_sections({ "-show_entries", "stream=duration", path.string() })) {
        double value = -1;
        std::from_chars(s["duration"].data(), s["duration"].data() + s["duration"].size(), value);
        seconds.push_back(value);
    }
    return seconds;
}

// The share of the picture's frames that FFmpeg's idet filter finds interlaced (top or bottom
// field first, by its multi-frame detection, which weighs each frame with its neighbours).
inline double interlaced_share(const fs::path& path)
{
    auto run = platform::run_to_end(
        kSystemFfmpeg, { "-hide_banner", "-i", path.string(), "-vf", "idet", "-f", "null", "-" });
    std::string err = run ? run->err : std::string();
    auto at = err.rfind("Multi frame detection:");
    int tff = 0, bff = 0, progressive = 0, undetermined = 0;
    if (at == std::string::npos
        || std::sscanf(err.c_str() + at,
               "Multi frame detection: TFF: %d BFF: %d Progressive: %d Undetermined: %d", &tff,
               &bff, &progressive, &undetermined)
            != 4)
        return -1;
    int frames = tff + bff + progressive + undetermined;
    return frames > 0 ? double(tff + bff) / frames : -1;
}

struct Measure {
    double time = 0;
    double value = 0;
};

// One figure per frame of the file's first picture or sound, as FFmpeg's own measuring filters
// give it, at the time a player shows the frame (the file's start, such as an MP3 encoder's
// delay, taken off). `chain` follows the source filter, `key` names the figure.
inline std::vector<Measure> measured(
    const fs::path& path, std::string_view source, std::string_view chain, std::string_view key)
{
    // The source filter reads a plain name, which needs no escaping in the graph.
    TempDir plain;
    fs::path link = plain / ("input" + path.extension().string());
    fs::create_symlink(fs::absolute(path), link);
    std::string graph = std::string(source) + "=" + link.string() + "," + std::string(chain);
    std::vector<Measure> found;
    const double start = std::max(probed_format(path, "start_time"), 0.0);
    for (auto& frame : ffprobe_sections({ "-f", "lavfi", graph, "-show_entries",
             "frame=pts_time:frame_tags=" + std::string(key) })) {
        Measure m;
        const std::string& time = frame["pts_time"];
        const std::string& value = frame["tag:" + std::string(key)];
        std::from_chars(time.data(), time.data() + time.size(), m.time);
        m.time -= start;
        if (std::from_chars(value.data(), value.data() + value.size(), m.value).ec != std::errc())
            m.value = -1e9; // "-inf" of a silent piece
        found.push_back(m);
    }
    return found;
}

// The first time the sound is louder than -30 dBFS over 10 ms; -1 when it never is.
inline double first_sound(const fs::path& path)
{
    for (const Measure& m :
        measured(path, "amovie", "aresample=48000,asetnsamples=n=480,astats=metadata=1:reset=1",
            "lavfi.astats.Overall.RMS_level")) {
        if (m.value > -30)
            return m.time;
    }
    return -1;
}

// The first time the whole picture is bright (mean luma above 128); -1 when it never is.
inline double first_bright_picture(const fs::path& path)
{
    for (const Measure& m : measured(path, "movie", "signalstats", "lavfi.signalstats.YAVG")) {
        if (m.value > 128)
            return m.time;
    }
    return -1;
}

// One of signalstats' figures ("YMAX", "VAVG") of the picture shown at each of `times`, in one
// pass over the file.
inline std::vector<double> picture_at(
    const fs::path& path, std::string_view figure, const std::vector<double>& times)
{
    auto frames
        = measured(path, "movie", "signalstats", "lavfi.signalstats." + std::string(figure));
    std::vector<double> shown;
    for (double time : times) {
        double value = -1;
        for (const Measure& m : frames) {
            if (m.time > time + 1e-6)
                break;
            value = m.value;
        }
        shown.push_back(value);
    }
    return shown;
}

// The brightest luma of the picture shown at each of `times`.
inline std::vector<double> brightest_at(const fs::path& path, const std::vector<double>& times)
{
    return picture_at(path, "YMAX", times);
}

// Where the sound turns loud (above -30 dBFS over 5 ms) after a quiet moment, in seconds.
inline std::vector<double> sound_onsets(const fs::path& path)
{
    std::vector<double> onsets;
    bool loud = false;
    for (const Measure& m :
        measured(path, "amovie", "aresample=48000,asetnsamples=n=240,astats=metadata=1:reset=1",
            "lavfi.astats.Overall.RMS_level")) {
        if (m.value > -30 && !loud)
            onsets.push_back(m.time);
        loud = m.value > -30;
    }
    return onsets;
}

// The silences of at least `shortest` seconds (below -50 dBFS) as FFmpeg's silencedetect finds
// them: start and length.
inline std::vector<Measure> silences(const fs::path& path, double shortest = 0.02)
{
    auto run = platform::run_to_end(kSystemFfmpeg,
        { "-hide_banner", "-nostats", "-i", path.string(), "-af",
            "silencedetect=n=-50dB:d=" + std::to_string(shortest), "-f", "null", "-" });
    std::vector<Measure> found;
    std::istringstream lines(run ? run->err : std::string());
    for (std::string line; std::getline(lines, line);) {
        double value = 0;
        if (auto at = line.find("silence_start: "); at != std::string::npos) {
            std::sscanf(line.c_str() + at, "silence_start: %lf", &value);
            found.push_back({ value, -1 });
        } else if (auto at = line.find("silence_duration: ");
                   at != std::string::npos && !found.empty()) {
            std::sscanf(line.c_str() + at, "silence_duration: %lf", &value);
            found.back().value = value;
        }
    }
    return found;
}

// A file name as a test's name: "voice.wav" gives "voice_wav".
inline std::string test_name(std::string name)
{
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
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

    // Empty model files where the component check looks for the recogniser's: answers the
    // folder its tools go in, for a stand-in recogniser.
    fs::path install_recognition_models() const
    {
        fs::path root = m_runtime.path();
        fs::path model = root / "models" / "asr-gigaam-v3";
        for (const char* name :
            { "encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt" })
            write_file(model / name, "");
        write_file(root / "models" / "vad" / "silero_vad.onnx", "");
        return root / "engines" / "sherpa-onnx";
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
