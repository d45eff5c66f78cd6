#pragma once
// The one entry into the transcription core: checks the runtime components and the input,
// enters the job in the job table, gives it a temporary folder of its own, runs the pipeline
// and cleans up afterwards, whatever the outcome.
//
// Threads: runs on the caller's thread from start to end (a worker thread for the window's
// commands, the main thread for the command-line modes and the self-test); the progress
// callback is called on that thread. Several jobs may run at once; cancel one through
// request_cancel (job_table.h) with its id.

#include "core/records.h"
#include "core/result.h"
#include "engine/pipeline.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// A request for `job_id` and `input_path` with the saved settings and the current runtime
// folder; no denoising, no diarization, no formats beyond the settings' own, archived.
JobRequest job_request_defaults(std::string job_id, std::string input_path);

// run_job's whole message when the input is not there.
inline constexpr std::string_view kFileNotFound = "Файл не найден";

// The transcript, or one message: "Не найдены компоненты программы: <missing; ...>",
// "Файл не найден", "Нет доступа к файлу: <path>", "Не удалось прочитать файл: <cause>" (a
// folder, a FIFO, an empty file: see open_recording), "Не удалось создать временную папку:
// <cause>", the pipeline's message, or exactly "__canceled__". No progress is reported for the
// first four. An empty callback drops every report. The request's recording, when it holds one
// open, is the file transcribed; else the file at its path is opened once.
Result<TranscriptionResult> run_job(const JobRequest& request, const ProgressCallback& progress);

// Removes from the user's own temporary folder (open_own_temp) what killed runs left there: the
// job folders that no living process holds (by their mark's lock, see platform/folder_lock.h) and
// the working files of `names` (each part of the program names its own) that none holds, each
// through the held folder and without following a link. What runs now, in this process or
// another, stays, and so does every file or folder of the user's, whatever its name. Every job
// does it first, and so do the other runs that work in the folder, so the next run finishes the
// clean-up of one that was killed. Answers how many entries went (a folder that cannot be listed
// gives 0).
std::uint64_t clear_working_files(
    const platform::Folder& tmp, std::span<const platform::WorkingName> names = {});

// The progress callback of the command-line modes and the self-test: drops every report.
inline void discard_progress(Progress) { }

// The id's ASCII letters and digits, in order, at most `limit` of them.
std::string ascii_alnum_prefix(std::string_view text, std::size_t limit);

// "job_" and the id's first 40 ASCII letters and digits: the job folder's name inside the
// temporary folder. A second job whose folder would have that name takes "<name>-2", "-3", ...
std::string job_folder_name(std::string_view job_id);

} // namespace meldo
