#include "engine/pipeline.h"

#include "core/text.h"
#include "engine/replacements.h"
#include "engine/speakers.h"
#include "engine/tool_output.h"
#include "engine/tool_runner.h"
#include "export/export.h"
#include "history/history.h"
#include "platform/paths.h"
#include "runtime/ffmpeg_error.h"
#include "runtime/ffmpeg_input.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace meldo {

std::atomic<double> asr_speed_factor { 0.0 };

namespace {

    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;

    constexpr std::uint64_t kWavHeaderBytes = 44;
    constexpr double kWavBytesPerSecond = 32000; // 16 kHz, mono, 16-bit
    // An estimated stage stops short of the next stage's start while its tool overruns.
    constexpr double kEstimateCap = 0.97;

    constexpr std::string_view kNotAudio
        = "Не удалось прочитать файл: в нём нет звука или формат не поддерживается";
    constexpr std::string_view kRecogniserFailed = "Движок распознавания завершился с ошибкой";
    constexpr std::string_view kNoSpeech = "В записи не найдена речь";
    constexpr std::string_view kNoDiarizationModels
        = "Не установлены модели разделения по собеседникам";

    double seconds_since(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::optional<std::uint64_t> size_of(const fs::path& path)
    {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec)
            return std::nullopt;
        return size;
    }

    // Lines at each line feed, a carriage return before it dropped.
    std::vector<std::string_view> split_lines(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (true) {
            std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return lines;
    }

    // The lines that the recogniser and the diarization tool are run for: every one is kept,
    // whatever the tool writes around them.
    bool is_phrase_line(std::string_view line) { return parse_asr_line(line).has_value(); }
    bool is_turn_line(std::string_view line) { return parse_diarization_line(line).has_value(); }

    // A file that a tool writes in the job's folder, made empty and owner-only before the tool
    // starts: the tool replaces its content and keeps its mode, so that the recording stays
    // private however the temporary folder is shared. A file the tool leaves empty it never wrote.
    void make_private_file(const fs::path& path)
    {
        std::ofstream { path, std::ios::binary | std::ios::trunc };
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ignored);
    }

    bool has_content(const fs::path& path) { return size_of(path).value_or(0) > 0; }

    std::string tool_program(const RuntimePaths& paths, std::string_view name)
    {
        return platform::path_bytes(platform::program_file(paths.sherpa_bin, name));
    }

    class PipelineRun {
    public:
        PipelineRun(const PipelineInput& input, const ProgressCallback& progress)
            : m_in(input)
            , m_progress(progress)
        {
        }

        Result<TranscriptionResult> run();

    private:
        void report(std::string_view stage, double pct, std::optional<double> eta,
            std::optional<double> duration)
        {
            report_progress(m_in.job_id, m_progress, stage, pct, eta, duration);
        }

        // The tick of a stage whose length is estimated: pct runs from `base` over `span` as the
        // stage's time nears `expected`; eta is what is left of it (at least 1) plus `later`.
        ToolTick estimated_tick(std::string_view stage, Clock::time_point started, double base,
            double span, double expected, double later = 0)
        {
            return [this, stage, started, base, span, expected, later] {
                double el = seconds_since(started);
                report(stage, base + span * std::min(el / expected, kEstimateCap),
                    std::max(expected - el, 1.0) + later, m_audio_seconds);
            };
        }

        Result<void> prepare();
        Result<void> denoise();
        Result<std::vector<Segment>> recognise();
        Result<void> diarize(std::vector<Segment>& phrases);

        fs::path folder_file(std::string_view name) const { return m_in.job_folder / name; }

        const PipelineInput& m_in;
        const ProgressCallback& m_progress;
        double m_audio_seconds = 0;
        fs::path m_working_wav;
        std::uint64_t m_threads = 0;
    };

    // FFmpeg's words when the sound's channels are only counted ("10 channels") and "-ac 1"
    // cannot fold them.
    constexpr std::string_view kCannotFoldChannels = "Rematrix is needed between";

    Result<void> PipelineRun::prepare()
    {
        report("prepare", 2, std::nullopt, std::nullopt);
        const auto started = Clock::now();
        // The length written so far of the file FFmpeg writes, lead-in included.
        auto tick_on = [&](const fs::path& growing) {
            return [&, growing] {
                double written = 0;
                if (auto size = size_of(growing); size && *size > kWavHeaderBytes)
                    written = static_cast<double>(*size - kWavHeaderBytes) / kWavBytesPerSecond;
                double el = seconds_since(started);
                report("prepare", 2 + 2 * std::min(el / 30, 1.0), std::nullopt,
                    written > 1 ? std::optional(written) : std::optional<double>());
            };
        };
        // A full temporary folder is no fault of the recording, and FFmpeg may even end well
        // with the audio cut short. Stopped by a signal (the system's out-of-memory killer, a
        // person's kill), FFmpeg tells nothing of the file.
        auto judged = [&](const ToolOutcome& outcome) -> Result<void> {
            if (auto cause = ffmpeg_write_failure(outcome.output))
                return fail("Не удалось записать во временную папку "
                        + platform::display_text(m_in.paths.tmp),
                    *cause);
            if (auto stopped = ffmpeg_stop_cause(outcome.signal, outcome.output))
                return fail("Не удалось преобразовать звук", *stopped);
            return {};
        };
        auto ffmpeg_command = [&] {
            ToolCommand command { m_in.paths.ffmpeg, { "-hide_banner" } };
            command.args.insert(
                command.args.end(), std::begin(kFfmpegLogOptions), std::end(kFfmpegLogOptions));
            command.args.push_back("-y");
            return command;
        };

        // First the sound alone at the recogniser's rate, each frame with the time the file gives
        // it. Of several sound tracks the first, the one the media edits cut and burn. The
        // picture they read with it (a video stream that is not cover art) is read here too,
        // copied to nowhere without being decoded, so that FFmpeg counts the file's time from the
        // same start as in the edits. No filter here keeps time: where the sound changes format
        // mid-file (a TV recording's advertisement), FFmpeg sets its filters up afresh, and one
        // that counts from the file's start would count again.
        const fs::path sound = folder_file("sound.nut");
        auto convert = [&](std::vector<std::string> fold) -> Result<ToolOutcome> {
            ToolCommand command = ffmpeg_command();
            command.args.insert(command.args.end(),
                { "-i", ffmpeg_input(m_in.input_path), "-map", "0:V:0?", "-map", "0:a:0", "-c",
                    "copy", "-f", "null", "-", "-map", "0:a:0", "-vn" });
            command.args.insert(command.args.end(), fold.begin(), fold.end());
            command.args.insert(command.args.end(),
                { "-ar", "16000", "-c:a", "pcm_s16le", "-f", "nut", platform::path_bytes(sound) });
            make_private_file(sound);
            ToolOutcome outcome = TRY(run_tool(m_in.job_id, command, tick_on(sound)));
            TRY(judged(outcome));
            return outcome;
        };
        ToolOutcome converted = TRY(convert({ "-ac", "1" }));
        // Channels FFmpeg only counts (a field recorder's ten), or whose layout it had to guess
        // (its sixteen), are mixed in equal parts.
        if ((!converted.success && converted.output.find(kCannotFoldChannels) != std::string::npos)
            || sound_layout_guessed(converted.output))
            converted = TRY(convert({ "-af", sound_folded_to_mono() }));
        if (!converted.success || !has_content(sound))
            return Error { std::string(kNotAudio) };

        // Then the sound on the file's own timeline, then the lead-in: phrase times are file
        // times, which the media edits cut and burn at. The times are read as the first run
        // wrote them, counted from the file's start.
        const fs::path audio = folder_file("audio.wav");
        ToolCommand command = ffmpeg_command();
        command.args.insert(command.args.end(),
            { "-copyts", "-i", platform::path_bytes(sound), "-af",
                std::string(kSoundOnFileTimeline) + ",adelay=" + std::to_string(kLeadInMilliseconds)
                    + ":all=1",
                "-c:a", "pcm_s16le", platform::path_bytes(audio) });
        make_private_file(audio);
        ToolOutcome outcome = TRY(run_tool(m_in.job_id, command, tick_on(audio)));
        TRY(judged(outcome));
        std::error_code ignored;
        fs::remove(sound, ignored);
        if (!outcome.success || !has_content(audio))
            return Error { std::string(kNotAudio) };
        auto size = size_of(audio);
        m_audio_seconds = size ? audio_seconds_from_size(*size) : 0;
        m_working_wav = audio;
        return {};
    }

    Result<void> PipelineRun::denoise()
    {
        const auto started = Clock::now();
        const double a = m_audio_seconds;
        const double expected = 0.2 * a + 2;
        const fs::path audio = folder_file("audio.wav");
        const fs::path clean = folder_file("clean.wav");
        ToolCommand command { tool_program(m_in.paths, kDenoiseToolName),
            { "--speech-denoiser-gtcrn-model=" + platform::display_text(m_in.paths.denoise_model),
                "--input-wav=" + platform::display_text(audio),
                "--output-wav=" + platform::display_text(clean) } };
        auto tick = estimated_tick("denoise", started, 4, 6, expected);
        make_private_file(clean);
        ToolOutcome outcome = TRY(run_tool(m_in.job_id, command, tick));
        // An enhancer that failed, or wrote nothing, leaves the recording as it was; so does one
        // that was killed, whose file may be a part.
        if (!outcome.signal && has_content(clean))
            m_working_wav = clean;
        return {};
    }

    Result<std::vector<Segment>> PipelineRun::recognise()
    {
        m_threads = effective_threads(m_in.settings);
        const auto started = Clock::now();
        const double a = m_audio_seconds;
        double k = asr_speed_factor.load(std::memory_order_relaxed);
        if (k == 0)
            k = kDefaultAsrSpeedFactor;
        const double expected = k * a + 3;
        const double span = m_in.diarize ? 65 : 85;
        const double later = m_in.diarize ? 0.7 * a : 0; // the diarization still to come
        const fs::path& model = m_in.paths.asr_model;
        ToolCommand command { tool_program(m_in.paths, kAsrToolName),
            { "--silero-vad-model=" + platform::display_text(m_in.paths.vad_model),
                "--encoder=" + platform::display_text(model / kAsrEncoderName),
                "--decoder=" + platform::display_text(model / kAsrDecoderName),
                "--joiner=" + platform::display_text(model / kAsrJoinerName),
                "--tokens=" + platform::display_text(model / kAsrTokensName),
                "--model-type=nemo_transducer", "--num-threads=" + std::to_string(m_threads),
                platform::path_bytes(m_working_wav) } };
        auto tick = estimated_tick("asr", started, 10, span, expected, later);
        ToolOutcome outcome = TRY(run_tool(m_in.job_id, command, tick, is_phrase_line));
        const double recognition_seconds = seconds_since(started);
        // The phrases of a killed recogniser are those of a part of the recording.
        if (outcome.signal)
            return Error { stopped_by_signal("Движок распознавания", outcome.signal) };

        std::vector<Segment> phrases;
        for (std::string_view line : split_lines(outcome.output)) {
            if (auto phrase = parse_asr_line(line))
                phrases.push_back(std::move(*phrase));
        }
        if (phrases.empty())
            return Error { std::string(outcome.success ? kNoSpeech : kRecogniserFailed) };
        if (auto learned = learned_speed_factor(recognition_seconds, a))
            asr_speed_factor.store(*learned, std::memory_order_relaxed);
        return phrases;
    }

    Result<void> PipelineRun::diarize(std::vector<Segment>& phrases)
    {
        const RuntimePaths& paths = m_in.paths;
        if (!platform::path_exists(paths.segmentation_model)
            || !platform::path_exists(paths.embedding_model))
            return Error { std::string(kNoDiarizationModels) };
        const auto started = Clock::now();
        const double a = m_audio_seconds;
        const double expected = 0.7 * a + 2;
        const std::string threads = std::to_string(m_threads);
        ToolCommand command { tool_program(paths, kDiarizationToolName),
            { "--segmentation.pyannote-model=" + platform::display_text(paths.segmentation_model),
                "--segmentation.num-threads=" + threads,
                "--embedding.model=" + platform::display_text(paths.embedding_model),
                "--embedding.num-threads=" + threads, "--clustering.cluster-threshold=0.5",
                platform::path_bytes(m_working_wav) } };
        auto tick = estimated_tick("diar", started, 75, 20, expected);
        ToolOutcome outcome = TRY(run_tool(m_in.job_id, command, tick, is_turn_line));
        // The turns of a killed tool are those of a part of the recording: speakers assigned from
        // them would be wrong without a word said.
        if (outcome.signal)
            return Error { stopped_by_signal("Движок разделения по собеседникам", outcome.signal) };

        std::vector<SpeakerTurn> turns;
        for (std::string_view line : split_lines(outcome.output)) {
            if (auto turn = parse_diarization_line(line))
                turns.push_back(std::move(*turn));
        }
        // A failed separation is no reason to lose the transcript: the phrases keep no speaker.
        if (outcome.success && !turns.empty())
            assign_speakers(phrases, turns);
        return {};
    }

    Result<TranscriptionResult> PipelineRun::run()
    {
        TRY(prepare());
        if (m_in.denoise)
            TRY(denoise());
        std::vector<Segment> phrases = TRY(recognise());
        if (m_in.diarize)
            TRY(diarize(phrases));
        if (!m_in.settings.replacements.empty()) {
            for (Segment& phrase : phrases)
                phrase.text = apply_replacements(phrase.text, m_in.settings.replacements);
        }

        const double a = m_audio_seconds;
        report("save", 97, std::nullopt, a);
        std::vector<std::string> outputs
            = TRY(export_transcript(m_in.input_path, phrases, m_in.format_keys, m_in.settings));
        report("done", 100, std::nullopt, a);
        const double elapsed = seconds_since(m_in.job_start);

        TranscriptionResult result;
        // A dictation's text goes to the page alone, however the job was started.
        if (m_in.settings.keep_history && m_in.archive == ArchiveChoice::Add
            && m_in.job_id != kDictationJobId)
            result.history_id = history_save(m_in.input_path, a, elapsed, outputs, phrases);

        result.duration = a;
        result.elapsed = elapsed;
        result.segments = std::move(phrases);
        result.outputs = std::move(outputs);
        return result;
    }

} // namespace

void report_progress(std::string_view job_id, const ProgressCallback& progress,
    std::string_view stage, double pct, std::optional<double> eta, std::optional<double> duration)
{
    if (!progress)
        return;
    progress(Progress { std::string(job_id), std::string(stage), pct, eta, duration });
}

double audio_seconds_from_size(std::uint64_t bytes)
{
    std::uint64_t samples_bytes = bytes > kWavHeaderBytes ? bytes - kWavHeaderBytes : 0;
    double seconds = static_cast<double>(samples_bytes) / kWavBytesPerSecond - kLeadInSeconds;
    return std::max(seconds, 0.0);
}

std::optional<double> learned_speed_factor(double recognition_seconds, double audio_seconds)
{
    // The recogniser's start-up (about 3 s of model loading) does not grow with the audio.
    if (!(audio_seconds > 30))
        return std::nullopt;
    double factor = std::max(recognition_seconds - 3, 0.1) / audio_seconds;
    if (factor > 0.01 && factor < 5)
        return factor;
    return std::nullopt;
}

Result<TranscriptionResult> run_pipeline(
    const PipelineInput& input, const ProgressCallback& progress)
{
    return PipelineRun(input, progress).run();
}

} // namespace meldo
