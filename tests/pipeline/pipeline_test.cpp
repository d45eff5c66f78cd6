// A transcription job end to end: real FFmpeg, stand-ins for the sherpa-onnx tools.

#include "engine/job.h"
#include "engine/job_table.h"
#include "engine/pipeline.h"
#include "history/history.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

using namespace meldo;
using namespace meldo::test;

namespace {

const std::string kTwoPhrases = recogniser_script("phrase 0.9 2.0 привет мир, 5 кг\n"
                                                  "err loading the model\n"
                                                  "phrase 2.1 2.4 второй\n");
const std::string kTwoTurns = diarizer_script("turn 0.5 2.05 speaker_01\n"
                                              "turn 2.05 3 speaker_00\n");

const std::vector<std::string> kStages = { "prepare", "denoise", "asr", "diar", "save", "done" };

int stage_index(const std::string& stage)
{
    return static_cast<int>(std::find(kStages.begin(), kStages.end(), stage) - kStages.begin());
}

// Collects a job's reports; may act on each one (a cancel, for instance). Each report leaves
// the mark <marks>/reported-<stage>, which a tool's script can wait for.
struct Recorder {
    std::vector<Progress> reports;
    std::function<void(const Progress&)> on_report;
    fs::path marks;

    ProgressCallback callback()
    {
        return [this](Progress p) {
            reports.push_back(p);
            write_file(marks / ("reported-" + p.stage), "");
            if (on_report)
                on_report(reports.back());
        };
    }
    std::vector<Progress> of(std::string_view stage) const
    {
        std::vector<Progress> found;
        for (const auto& p : reports)
            if (p.stage == stage)
                found.push_back(p);
        return found;
    }
};

struct Pipeline : ::testing::Test {
    TestRuntime rt;
    TempDir marks;
    Recorder recorder;

    void SetUp() override
    {
        recorder.marks = marks.path();
        rt.script(kAsrToolName, kTwoPhrases);
    }

    // The script line that holds a tool until its stage has been reported, which happens only
    // while the tool runs.
    std::string until_reported(const std::string& stage) const
    {
        return "wait-for " + (recorder.marks / ("reported-" + stage)).string() + "\n";
    }
    // The script line that holds a tool until it is killed.
    std::string held() const { return "wait-for " + (marks / "never").string() + "\n"; }

    enum class Denoise { No, Yes };
    enum class Diarize { No, Yes };

    Result<TranscriptionResult> run(std::string_view id, const fs::path& input, Denoise denoise,
        Diarize diarize, std::vector<std::string> formats = {})
    {
        JobRequest request = job_request_defaults(std::string(id), input.string());
        request.denoise = denoise == Denoise::Yes;
        request.diarize = diarize == Diarize::Yes;
        request.format_keys = std::move(formats);
        return run_job(request, recorder.callback());
    }
    void save(const Settings& settings) { ASSERT_TRUE(save_settings(settings)); }
};

} // namespace

TEST(PipelineArithmetic, audio_seconds_from_the_wav_size)
{
    struct Case {
        std::uint64_t bytes;
        double seconds;
    };
    const Case cases[] = { { 0, 0 }, { 44, 0 }, { 16044, 0 }, { 48044, 1.0 }, { 3216044, 100.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(audio_seconds_from_size(c.bytes), c.seconds) << c.bytes;
}

TEST(PipelineArithmetic, learned_speed_factor_keeps_only_plausible_ratios)
{
    struct Case {
        double recognition;
        double audio;
        std::optional<double> factor;
    };
    const Case cases[] = {
        { 43, 100, 0.4 },
        { 503, 100, std::nullopt }, // 5.0
        { 3.05, 100, std::nullopt }, // 0.1 / 100 = 0.001
        { 43, 30, std::nullopt }, // too short to learn from
        { 13, 31, 10.0 / 31 },
    };
    for (const auto& c : cases) {
        auto factor = learned_speed_factor(c.recognition, c.audio);
        ASSERT_EQ(factor.has_value(), c.factor.has_value()) << c.recognition << " " << c.audio;
        if (factor) {
            EXPECT_DOUBLE_EQ(*factor, *c.factor);
        }
    }
}

TEST_F(Pipeline, a_whole_job_runs_every_tool_and_reports_in_order)
{
    Settings settings = settings_default();
    settings.threads = 3;
    settings.replacements = { { "кг", "килограмм" } };
    save(settings);
    rt.script(kDenoiseToolName,
        until_reported("denoise") + "sleep 350\ncopy prefix:--input-wav= prefix:--output-wav=\n");
    rt.script(kAsrToolName, until_reported("asr") + "sleep 350\n" + kTwoPhrases);
    rt.script(kDiarizationToolName, until_reported("diar") + "sleep 350\n" + kTwoTurns);
    fs::path input = rt.tone();

    auto result = run("j1", input, Denoise::Yes, Diarize::Yes, { "txt" });
    ASSERT_TRUE(result) << result.error().message;

    // The phrases: lead-in taken off, speakers by first appearance, replacements applied.
    ASSERT_EQ(result->segments.size(), 2u);
    EXPECT_EQ(result->segments[0].text, "привет мир, 5 килограмм");
    EXPECT_DOUBLE_EQ(result->segments[0].start, 0.4);
    EXPECT_DOUBLE_EQ(result->segments[0].end, 1.5);
    EXPECT_EQ(result->segments[0].speaker, 1u);
    EXPECT_EQ(result->segments[1].text, "второй");
    EXPECT_EQ(result->segments[1].speaker, 2u);
    EXPECT_NEAR(result->duration, 2.0, 0.01);
    EXPECT_GT(result->elapsed, 1.0);
    ASSERT_EQ(result->outputs.size(), 2u);
    for (const auto& output : result->outputs)
        EXPECT_TRUE(fs::exists(output)) << output;

    // Command lines: the enhancer reads audio.wav; recognition and diarization read clean.wav.
    auto denoise = rt.calls(kDenoiseToolName);
    auto asr = rt.calls(kAsrToolName);
    auto diar = rt.calls(kDiarizationToolName);
    ASSERT_EQ(denoise.size(), 1u);
    ASSERT_EQ(asr.size(), 1u);
    ASSERT_EQ(diar.size(), 1u);
    fs::path folder = rt.tmp() / "job_j1";
    fs::path models = rt.root() / "models";
    fs::path asr_model = models / "asr-gigaam-v3";
    fs::path clean = folder / "clean.wav";
    EXPECT_EQ(denoise[0],
        (ToolCall {
            "--speech-denoiser-gtcrn-model=" + (models / "denoise" / "gtcrn_simple.onnx").string(),
            "--input-wav=" + (folder / "audio.wav").string(), "--output-wav=" + clean.string() }));
    EXPECT_EQ(asr[0],
        (ToolCall { "--silero-vad-model=" + (models / "vad" / "silero_vad.onnx").string(),
            "--encoder=" + (asr_model / "encoder.int8.onnx").string(),
            "--decoder=" + (asr_model / "decoder.onnx").string(),
            "--joiner=" + (asr_model / "joiner.onnx").string(),
            "--tokens=" + (asr_model / "tokens.txt").string(), "--model-type=nemo_transducer",
            "--num-threads=3", clean.string() }));
    EXPECT_EQ(diar[0],
        (ToolCall { "--segmentation.pyannote-model="
                + (models / "diarization" / "segmentation.onnx").string(),
            "--segmentation.num-threads=3",
            "--embedding.model=" + (models / "diarization" / "embedding.onnx").string(),
            "--embedding.num-threads=3", "--clustering.cluster-threshold=0.5", clean.string() }));

    // The reports.
    const auto& reports = recorder.reports;
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front().stage, "prepare");
    EXPECT_EQ(reports.front().pct, 2);
    EXPECT_FALSE(reports.front().eta);
    EXPECT_FALSE(reports.front().duration);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Progress& p = reports[i];
        EXPECT_EQ(p.id, "j1");
        if (i > 0) {
            EXPECT_GE(stage_index(p.stage), stage_index(reports[i - 1].stage)) << i;
            EXPECT_GE(p.pct, reports[i - 1].pct) << i;
        }
        bool estimated = p.stage == "denoise" || p.stage == "asr" || p.stage == "diar";
        EXPECT_EQ(p.eta.has_value(), estimated) << p.stage;
        if (p.eta) {
            EXPECT_GE(*p.eta, 1.0);
        }
        if (p.stage == "prepare") {
            if (p.duration) {
                EXPECT_GT(*p.duration, 1.0);
            }
        } else {
            ASSERT_TRUE(p.duration) << p.stage;
            EXPECT_DOUBLE_EQ(*p.duration, result->duration);
        }
    }
    for (const char* stage : { "denoise", "asr", "diar" })
        EXPECT_FALSE(recorder.of(stage).empty()) << stage;
    for (const auto& p : recorder.of("asr"))
        EXPECT_LE(p.pct, 10 + 65 * 0.97 + 1e-9);
    // The first tick of each estimated stage comes at once: its estimate is the whole stage
    // (for recognition, with the diarization still to come), and its percentage follows from
    // the same reading of the stage clock.
    const double a = result->duration;
    struct Estimate {
        const char* stage;
        double base, span, expected, later;
    };
    const Estimate estimates[] = {
        { "denoise", 4, 6, 0.2 * a + 2, 0 },
        { "asr", 10, 65, kDefaultAsrSpeedFactor * a + 3, 0.7 * a },
        { "diar", 75, 20, 0.7 * a + 2, 0 },
    };
    for (const auto& e : estimates) {
        const Progress first = recorder.of(e.stage).front();
        const double el = e.expected + e.later - *first.eta;
        EXPECT_GE(el, 0) << e.stage;
        EXPECT_LT(el, 2.0) << e.stage; // generous: a loaded machine starts tools slowly
        EXPECT_NEAR(first.pct, e.base + e.span * el / e.expected, 1e-9) << e.stage;
    }
    auto save_report = recorder.of("save");
    auto done_report = recorder.of("done");
    ASSERT_EQ(save_report.size(), 1u);
    ASSERT_EQ(done_report.size(), 1u);
    EXPECT_EQ(save_report[0].pct, 97);
    EXPECT_EQ(done_report[0].pct, 100);
    EXPECT_EQ(reports.back().stage, "done");

    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(Pipeline, without_diarization_recognition_spans_to_92_and_its_eta_is_its_own)
{
    rt.script(kAsrToolName, until_reported("asr") + kTwoPhrases);
    auto result = run("j", rt.tone(), Denoise::No, Diarize::No);
    ASSERT_TRUE(result) << result.error().message;
    auto asr = recorder.of("asr");
    ASSERT_FALSE(asr.empty());
    // Without diarization the estimate is the recognition's own: eta and pct come from one
    // reading of the stage clock.
    const double expected = kDefaultAsrSpeedFactor * result->duration + 3;
    const double el = (asr.front().pct - 10) / 85 * expected;
    EXPECT_NEAR(*asr.front().eta, expected - el, 1e-9);
    EXPECT_LT(el, 2.0);
    for (const auto& p : asr)
        EXPECT_LE(p.pct, 10 + 85 * 0.97 + 1e-9);
    EXPECT_TRUE(recorder.of("denoise").empty());
    EXPECT_TRUE(recorder.of("diar").empty());
    EXPECT_TRUE(rt.calls(kDenoiseToolName).empty());
    EXPECT_TRUE(rt.calls(kDiarizationToolName).empty());
    for (const auto& s : result->segments)
        EXPECT_FALSE(s.speaker);
}

TEST_F(Pipeline, an_enhancer_that_writes_nothing_leaves_the_converted_audio_in_use)
{
    rt.script(kDenoiseToolName, "err model not found\nexit 1\n");
    auto result = run("j", rt.tone(), Denoise::Yes, Diarize::No);
    ASSERT_TRUE(result) << result.error().message;
    auto asr = rt.calls(kAsrToolName);
    ASSERT_EQ(asr.size(), 1u);
    EXPECT_EQ(asr[0].back(), (rt.tmp() / "job_j" / "audio.wav").string());
}

TEST_F(Pipeline, a_missing_enhancer_fails_the_job_with_the_start_failure)
{
    fs::remove(rt.tool(kDenoiseToolName));
    auto result = run("j", rt.tone(), Denoise::Yes, Diarize::No);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
        "Не удалось запустить \"" + rt.tool(kDenoiseToolName).string()
            + "\": No such file or directory (os error 2)");
    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(Pipeline, recogniser_outcomes)
{
    struct Case {
        std::string script;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        { kTwoPhrases + "exit 1\n", std::nullopt }, // phrases count, not the code
        { "err crashed\nexit 1\n", "Движок распознавания завершился с ошибкой" },
        { recogniser_script(""), "В записи не найдена речь" },
    };
    fs::path input = rt.tone();
    for (const auto& c : cases) {
        rt.script(kAsrToolName, c.script);
        auto result = run("j", input, Denoise::No, Diarize::No);
        if (c.error) {
            ASSERT_FALSE(result) << c.script;
            EXPECT_EQ(result.error().message, *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->segments.size(), 2u);
        }
    }
}

TEST_F(Pipeline, a_failed_diarization_leaves_the_phrases_without_speakers)
{
    const std::string scripts[] = {
        diarizer_script("turn 0.5 3 speaker_00\nexit 1\n"), // turns, but a failure code
        diarizer_script(""), // success, but no turn
    };
    fs::path input = rt.tone();
    for (const std::string& script : scripts) {
        rt.script(kDiarizationToolName, script);
        auto result = run("j", input, Denoise::No, Diarize::Yes);
        ASSERT_TRUE(result) << result.error().message;
        for (const auto& s : result->segments)
            EXPECT_FALSE(s.speaker) << script;
    }
}

TEST_F(Pipeline, a_diarization_tool_ended_by_a_signal_fails_the_job_and_names_the_signal)
{
    // The turns it printed before the kill are those of a part of the recording.
    rt.script(kDiarizationToolName, diarizer_script("turn 0.5 3 speaker_00\nkill-self 9\n"));
    auto result = run("j", rt.tone(), Denoise::No, Diarize::Yes, { "all" });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
        "Движок разделения по собеседникам остановлен сигналом SIGKILL (Killed)");
    EXPECT_EQ(names_in(rt.work()).size(), 1u); // no transcript beside the recording
}

TEST_F(Pipeline, missing_diarization_models_fail_after_the_phrase_test)
{
    fs::remove(rt.root() / "models" / "diarization" / "embedding.onnx");
    fs::path input = rt.tone();
    auto result = run("j", input, Denoise::No, Diarize::Yes, { "all" });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Не установлены модели разделения по собеседникам");
    EXPECT_TRUE(rt.calls(kDiarizationToolName).empty());
    // No transcript was written: only the recording lies in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(rt.work()), fs::directory_iterator()), 1);

    rt.script(kAsrToolName, "");
    auto silent = run("j", input, Denoise::No, Diarize::Yes);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "В записи не найдена речь");
}

TEST_F(Pipeline, input_that_ffmpeg_cannot_convert_fails_the_job)
{
    const std::string not_audio
        = "Не удалось прочитать файл: в нём нет звука или формат не поддерживается";
    fs::path text = rt.work() / "notes.txt";
    write_file(text, "not a recording");
    auto result = run("j", text, Denoise::No, Diarize::No);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, not_audio);
    EXPECT_TRUE(rt.calls(kAsrToolName).empty());

    // FFmpeg that ends well but writes no audio.wav.
    rt.stand_in_ffmpeg("");
    auto nothing = run("j", text, Denoise::No, Diarize::No);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message, not_audio);
    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(Pipeline, ffmpeg_gets_its_arguments_and_the_growing_file_shows_as_duration)
{
    // 3 s written (lead-in included), then held until the whole of it has been reported. A look
    // while the write is under way sees less of it: the file grows as it is written.
    const fs::path seen_growing = marks / "seen-growing";
    recorder.on_report = [&](const Progress& p) {
        if (p.stage == "prepare" && p.duration == 3.0)
            write_file(seen_growing, "");
    };
    rt.stand_in_ffmpeg("write arg:-1 96044\nwait-for " + seen_growing.string() + "\n");
    fs::path input = rt.work() / "input.mp3";
    write_file(input, "");
    auto result = run("j", input, Denoise::No, Diarize::No);
    ASSERT_TRUE(result) << result.error().message;

    // The sound at the recogniser's rate with its own times, then on the file's timeline with
    // the lead-in.
    auto ffmpeg = rt.calls("ffmpeg");
    ASSERT_EQ(ffmpeg.size(), 2u);
    const fs::path sound = rt.tmp() / "job_j" / "sound.nut";
    EXPECT_EQ(ffmpeg[0],
        (ToolCall { "-hide_banner", "-loglevel", "level+info", "-nostats", "-y", "-i",
            input.string(), "-map", "0:V:0?", "-map", "0:a:0", "-c", "copy", "-f", "null", "-",
            "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "nut",
            sound.string() }));
    EXPECT_EQ(ffmpeg[1],
        (ToolCall { "-hide_banner", "-loglevel", "level+info", "-nostats", "-y", "-copyts", "-i",
            sound.string(), "-af",
            "aresample=async=1000:flags=res:first_pts=0:min_hard_comp=0.1,adelay=500:all=1", "-c:a",
            "pcm_s16le", (rt.tmp() / "job_j" / "audio.wav").string() }));
    EXPECT_DOUBLE_EQ(result->duration, 2.5);
    double seen = 0;
    for (const auto& p : recorder.of("prepare")) {
        EXPECT_GE(p.pct, 2);
        EXPECT_LE(p.pct, 4);
        if (p.duration) {
            EXPECT_GE(*p.duration, seen);
            seen = *p.duration;
        }
    }
    EXPECT_DOUBLE_EQ(seen, 3.0);
    EXPECT_DOUBLE_EQ(*recorder.of("save").front().duration, 2.5);
}

TEST_F(Pipeline, a_failed_export_fails_the_job_with_its_message)
{
    fs::path input = rt.tone("talk.wav");
    // A folder where the plain-text transcript should go.
    fs::path blocked = rt.work() / "talk — расшифровка.txt";
    fs::create_directories(blocked);
    auto result = run("j", input, Denoise::No, Diarize::No, { "txt" });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
        "Не удалось сохранить " + blocked.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(recorder.of("done").empty());
    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(Pipeline, the_archive_takes_every_job_not_kept_out_while_history_is_kept)
{
    struct Case {
        std::string id;
        bool keep_history;
        ArchiveChoice archive;
        std::size_t entries;
    };
    const Case cases[] = { { "dictation", true, ArchiveChoice::Skip, 0 },
        { "dictation", true, ArchiveChoice::Add, 0 }, { "j1", false, ArchiveChoice::Add, 0 },
        { "selftest", true, ArchiveChoice::Add, 1 }, { "dictation2", true, ArchiveChoice::Add, 1 },
        { "j2", true, ArchiveChoice::Skip, 0 } };
    fs::path input = rt.tone();
    for (const auto& c : cases) {
        Settings settings = settings_default();
        settings.keep_history = c.keep_history;
        save(settings);
        std::error_code ec;
        fs::remove_all(history_dir(), ec);
        JobRequest request = job_request_defaults(c.id, input.string());
        request.archive = c.archive;
        auto result = run_job(request, recorder.callback());
        ASSERT_TRUE(result) << result.error().message;
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(history_dir(), ec))
            entries += e.path().extension() == ".json";
        EXPECT_EQ(entries, c.entries) << c.id;
    }
}

// The phrases "фраза 1" ... that the stand-in's `phrases` command writes, as a job gives them
// back: each at its second, 0.1 to 0.4 s into it once the lead-in is taken off.
void expect_numbered_phrases(const std::vector<Segment>& segments, std::size_t count)
{
    ASSERT_EQ(segments.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(segments[i].text, "фраза " + std::to_string(i + 1)) << i;
        ASSERT_NEAR(segments[i].start, static_cast<double>(i) + 0.1, 1e-9) << i;
        ASSERT_NEAR(segments[i].end, static_cast<double>(i) + 0.4, 1e-9) << i;
    }
}

TEST_F(Pipeline, every_phrase_on_standard_error_reaches_the_result_the_files_and_the_archive)
{
    // 3,000 phrases, far over 64 KiB, with the recogniser's own lines around them.
    rt.script(kAsrToolName, recogniser_script("phrases 3000\nerr-fill 1\n"));
    fs::path input = rt.tone();
    auto result = run("j", input, Denoise::No, Diarize::No, { "all" });
    ASSERT_TRUE(result) << result.error().message;
    expect_numbered_phrases(result->segments, 3000);

    // Each text format holds every phrase once, in order.
    std::size_t text_files = 0;
    for (const auto& output : result->outputs) {
        if (output.ends_with(".docx"))
            continue;
        ++text_files;
        std::string text = read_file(output);
        std::size_t at = 0;
        for (int n = 1; n <= 3000; ++n) {
            std::string phrase = "фраза " + std::to_string(n);
            at = text.find(phrase, at);
            ASSERT_NE(at, std::string::npos) << output << ": " << phrase;
            at += phrase.size();
            ASSERT_TRUE(at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
                << output << ": " << phrase;
        }
    }
    EXPECT_GE(text_files, 5u);

    auto items = list_entries();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].phrases, 3000u);
    auto entry = load_entry(items[0].id);
    ASSERT_TRUE(entry);
    expect_numbered_phrases(entry->segments, 3000);
}

TEST_F(Pipeline, a_hundred_thousand_phrases_are_all_kept_in_bounded_memory)
{
    rt.script(kAsrToolName, recogniser_script("phrases 100000\nerr-fill 20\n"));
    fs::path input = rt.tone();
    auto result = run("j", input, Denoise::No, Diarize::No, { "txt" });
    ASSERT_TRUE(result) << result.error().message;
    expect_numbered_phrases(result->segments, 100000);
    auto items = list_entries();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].phrases, 100000u);

    std::string status = read_file("/proc/self/status");
    auto at = status.find("VmHWM:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stoul(status.substr(at + 6)) * 1024, 300u << 20) << "peak resident memory";
}

TEST_F(Pipeline, the_speed_factor_is_read_at_recognition_and_learned_after_it)
{
    fs::path input = rt.work() / "long.wav";
    write_file(input, "");
    asr_speed_factor.store(0.4);

    // 1000 s of audio and a quick recogniser: it would teach at most (el - 3) / 1000, far below
    // what is kept, even on a slow machine.
    rt.stand_in_ffmpeg("write arg:-1 32016044\n");
    ASSERT_TRUE(run("j", input, Denoise::No, Diarize::No));
    EXPECT_EQ(asr_speed_factor.load(), 0.4);

    // 31 s of audio, long enough to learn from.
    rt.stand_in_ffmpeg("write arg:-1 1008044\n");
    rt.script(kAsrToolName, until_reported("asr") + "sleep 3400\n" + kTwoPhrases);
    recorder.reports.clear();
    fs::remove(recorder.marks / "reported-asr");
    auto result = run("j", input, Denoise::No, Diarize::No);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_DOUBLE_EQ(result->duration, 31.0);
    // The first report's pct and eta come from one reading of the clock, so together they give
    // the estimate the stage used: 0.4 x 31 + 3.
    const Progress first = recorder.of("asr").front();
    const double used = *first.eta / (1 - (first.pct - 10) / 85);
    EXPECT_NEAR(used, 0.4 * 31 + 3, 1e-6);
    // Learned from this run: (the recogniser's 3.4 s or more, less 3 s) / 31 s.
    EXPECT_GT(asr_speed_factor.load(), 0.4 / 31);
    EXPECT_LE(asr_speed_factor.load(), (result->elapsed - 3) / 31);
}

TEST_F(Pipeline, a_cancel_before_a_tool_starts_runs_nothing_more)
{
    recorder.on_report = [](const Progress& p) {
        if (p.stage == "prepare" && p.pct == 2 && !p.duration)
            request_cancel(p.id);
    };
    rt.stand_in_ffmpeg("write arg:-1 96044\n");
    auto result = run("j", rt.tone(), Denoise::No, Diarize::No);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "__canceled__");
    EXPECT_TRUE(rt.calls("ffmpeg").empty());
    EXPECT_EQ(recorder.reports.size(), 1u);
    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(Pipeline, a_cancel_while_the_recogniser_runs_ends_it)
{
    fs::path marker = rt.work() / "finished";
    rt.script(kAsrToolName, held() + "write-text " + marker.string() + " x\n" + kTwoPhrases);
    recorder.on_report = [](const Progress& p) {
        if (p.stage == "asr")
            request_cancel(p.id);
    };
    auto result = run("j", rt.tone(), Denoise::No, Diarize::Yes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "__canceled__");
    EXPECT_FALSE(fs::exists(marker)); // killed before it could finish
    EXPECT_TRUE(rt.calls(kDiarizationToolName).empty());
    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(Pipeline, a_cancel_after_the_last_tool_is_not_seen)
{
    recorder.on_report = [](const Progress& p) {
        if (p.stage == "save")
            request_cancel(p.id);
    };
    auto result = run("j", rt.tone(), Denoise::No, Diarize::No);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(recorder.reports.back().stage, "done");
}

TEST_F(Pipeline, kill_all_ends_every_running_job)
{
    rt.script(kAsrToolName, held() + kTwoPhrases);
    fs::path input = rt.tone();
    std::atomic<int> recognising { 0 };
    std::mutex lock;
    std::vector<std::string> answers;
    std::vector<std::thread> jobs;
    for (std::string id : { "a", "b", "c" }) {
        jobs.emplace_back([&, id] {
            bool counted = false;
            auto result = run_job(job_request_defaults(id, input.string()), [&](Progress p) {
                if (p.stage == "asr" && !counted) {
                    counted = true;
                    ++recognising;
                }
            });
            std::lock_guard guard(lock);
            answers.push_back(result ? std::string("ok") : result.error().message);
        });
    }
    EXPECT_TRUE(wait_until([&] { return recognising == 3; }));
    kill_all_jobs();
    for (auto& job : jobs)
        job.join();
    EXPECT_EQ(answers, std::vector<std::string>(3, "__canceled__"));
    EXPECT_TRUE(rt.tmp_entries().empty());
}
