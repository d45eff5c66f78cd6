#pragma once
// The working body of a transcription job: FFmpeg converts the input to a 16 kHz mono WAV with
// a 500 ms lead-in, on the file's own timeline (a sound track that starts late gets silence in
// front, so phrase times are times in the file); the speech enhancer runs when asked, the
// recogniser prints the phrases, the diarization tool gives them speakers when asked, the
// replacement list rewrites them, and the transcript is exported and archived.
//
// Threads: run_pipeline() runs wholly on the calling thread (the job's thread), which also
// receives every progress report; a cancel reaches it from other threads through the job
// table. The only state shared between jobs is the job table and asr_speed_factor.
//
// run_job() (job.h) is the one caller: it has checked the components and the input, entered
// the job in the job table and made the empty job folder, and removes both afterwards.

#include "core/records.h"
#include "core/result.h"
#include "platform/files.h"
#include "runtime/runtime_paths.h"
#include "settings/settings.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// Recognition time per second of audio, learned from earlier jobs of this process; 0 while
// unset. Read with one relaxed load when a recognition stage begins and written with one
// relaxed store after it; when two jobs write it, the last store wins.
extern std::atomic<double> asr_speed_factor;

// The factor used while none has been learned.
inline constexpr double kDefaultAsrSpeedFactor = 0.52;

// Whether a finished job goes into the archive (when the settings keep a history).
enum class ArchiveChoice { Add, Skip };

// The id of the dictation's job, which is never archived, whatever its request says.
inline constexpr std::string_view kDictationJobId = "dictation";

// What a caller asks of one transcription job. Start from job_request_defaults() (job.h), which
// reads the settings file and resolves the runtime folder once, then set the fields of the job.
struct JobRequest {
    // Names the job in the job table (ids of jobs running at once should differ: an equal id
    // replaces the first job's table entry, though each still gets a folder of its own).
    std::string job_id;
    std::string input_path;
    bool denoise = false;
    bool diarize = false;
    std::vector<std::string> format_keys; // passed to the export unchanged
    // Skip keeps the job out of the archive whatever the settings say (dictation).
    ArchiveChoice archive = ArchiveChoice::Add;
    Settings settings;
    RuntimePaths paths;
    // The recording, when the caller holds it open already (a mode that edits it afterwards);
    // else run_job opens the file at `input_path`.
    platform::HeldFile recording;
};

// The request and what the job's start gave it.
struct PipelineInput : JobRequest {
    platform::Folder job_folder; // held open, the job's own, empty
    std::chrono::steady_clock::time_point job_start;
};

// The transcript, or one message for the user, or exactly "__canceled__". Every report goes to
// `progress` (an empty callback drops them) in the stage order prepare, denoise, asr, diar,
// save, done, with a percentage that never falls.
Result<TranscriptionResult> run_pipeline(
    const PipelineInput& input, const ProgressCallback& progress);

// Builds one Progress and hands it to the callback (nothing when the callback is empty).
void report_progress(std::string_view job_id, const ProgressCallback& progress,
    std::string_view stage, double pct, std::optional<double> eta, std::optional<double> duration);

// Seconds of audio in a 16 kHz mono 16-bit WAV of `bytes` bytes: the 44-byte header and the
// lead-in taken off, never below 0.
double audio_seconds_from_size(std::uint64_t bytes);

// The factor that a recognition run of `recognition_seconds` over `audio_seconds` teaches, or
// nothing when the recording was too short (30 s or less) or the ratio is implausible (not
// strictly between 0.01 and 5).
std::optional<double> learned_speed_factor(double recognition_seconds, double audio_seconds);

} // namespace meldo
