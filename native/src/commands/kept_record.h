#pragma once
// What a running copy of the program keeps on disk so that its abnormal end (a crash, `kill -9`,
// the out-of-memory killer, WebKit's own abort) costs the person nothing: the texts the page
// keeps for a page loaded again (the queue, unsaved corrections, typed boxes; key -> text), and
// the transcriptions that ended in this run, which the next start must not run again, and the
// recordings of dictations whose text no page has had yet.
//
// Each copy has one record of its own, <folder>/<pid>-<n>/record.json, in a folder private to
// the user (0700, the file 0600), marked and locked for as long as the copy lives. A copy that
// opens its record first takes over every record that no living copy holds: that of a copy that
// ended without closing its record. A normal end (the window closed) removes the record, so the
// next start brings nothing back.
//
//   {"format":1,"program":"1.0.2","page":[{"key":"meldo-queue","text":"[...]"}],"ended":["j1"],
//    "recordings":["/home/u/.cache/Tovrin/tmp/mic/4242-0/diktovka.wav"]}
//
// The page's queue ("meldo-queue") is a JSON list of {id, path}; on taking a record over, the
// jobs that ended and the files that are gone leave it, and the page learns in "meldo-recovered"
// ({"notes": [...]}) that it brings back work of a copy that ended abnormally. The recordings
// that are still there move into this copy's record folder, out of the temporary folder's
// clean-ups, and "meldo-recording" tells the page that one waits to be recognised.
//
// Threads: any. Writes go to disk on a thread of the record's own, the newest state first; a
// change made while a write runs is written right after it.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meldo::commands {

// The page's keys the record reads.
inline constexpr std::string_view kKeptQueueKey = "meldo-queue";
inline constexpr std::string_view kKeptRecoveredKey = "meldo-recovered";
inline constexpr std::string_view kKeptRecordingKey = "meldo-recording";

// <config base>/Tovrin/meldo/kept (beside the settings file). Touches no file.
std::filesystem::path kept_records_folder();

// Opens this copy's record in `folder`, taking over those that no living copy holds. Until it
// is opened (and after close), the record lives in memory only. Fails, leaving it so, when the
// folder cannot be made.
Result<void> open_kept_record(const std::filesystem::path& folder);

// The normal end: no more writes, and this copy's record goes.
void close_kept_record();

// The page's kept texts as one JSON object, key -> text.
std::string kept_page_texts();

// Keeps the page's text under `key`; none removes it.
void keep_page_text(std::string key, std::optional<std::string> text);

// The transcription of this job id ended: its result is written and archived, or the person
// cancelled it. A next start does not queue it again.
void note_job_ended(const std::string& job_id);

// A dictation's recording, from its stop until a page has its text (or its recognition failed
// with the program running on).
void keep_recording(const std::filesystem::path& wav);
void forget_recording(const std::filesystem::path& wav);
// The oldest recording kept, should there be one.
std::optional<std::filesystem::path> kept_recording();

// Waits until everything kept so far is on disk (or could not be written): for tests.
void flush_kept_record();

} // namespace meldo::commands
