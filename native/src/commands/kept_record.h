#pragma once
// What a running copy of the program keeps on disk so that its abnormal end (a crash, `kill -9`,
// the out-of-memory killer, WebKit's own abort, the end of the session) costs the person
// nothing: the texts the page keeps for a page loaded again (the queue, unsaved corrections,
// typed boxes), the transcriptions that ended in this run (which the next start must not run
// again), the long work that runs (which the next start says did not finish), and the
// recordings of dictations, which are the person's from the moment they stop.
//
// Each copy has one record of its own, a folder <folder>/<pid>-<n> private to the user (0700,
// every file 0600 from its first byte), marked and locked for as long as the copy lives. It
// holds record.json (the whole record), journal (the changes since, one JSON line each), and
// the recordings (recording-<n>.wav). A change is written within a fraction of a second: what
// the page keeps is addressed by key and part (a box is one key, a transcript's corrections one
// key with a part per phrase), and only what changed goes into the journal; the record is
// written whole again once the journal outgrows it.
//
//   record.json: {"format":2,"program":"1.0.2","copy":"<id>","machine":"<id>","host":"пк",
//     "generation":3,"closed":false,"stopped":false,"took":[],"page":[{"key":"meldo-queue",
//     "part":"","text":"[...]"}],"ended":["j1"],"recordings":[{"name":"recording-0.wav"}],
//     "running":[{"id":1,"command":"burn_subtitles","path":"/видео/ролик.mp4"}]}
//   journal:     {"continues":3}
//                {"key":"meldo-edits/j1","part":"t5","text":"исправленная фраза"}
//                {"key":"meldo-box-ttsText","text":null}
//                {"ended":"j2"}
//                {"running":{"id":2,"command":"tts_speak","path":"/речь.wav"}}  {"ran":2}
//                {"stopped":true}
//                {"unkept":["meldo-box-ttsText",""]}  (its text on disk is older than typed)
//
// kept_record_store.h reads and writes that form and merges records; this file holds the
// record of the copy that runs.
//
// The first copy to open its record takes over every record of this computer that no living
// copy holds (its lock can be taken: where the disk keeps no locks, or the record is another
// computer's, it is left and the page is told). It carries on the newest of them as its own and
// merges the others into it item by item (every queued file, each transcript's corrections,
// each box; of two texts for one box the newer stays in the box and the older is handed to the
// page beside it), then moves their recordings over and removes them: only once the record
// that names everything in its new place is on disk. The page learns in "meldo-recovered" what
// came back and what did not.
//
// The person's own close (the window's close button) ends the kept work: the record goes,
// except for recordings not yet recognised, which stay for the next start. Any other end keeps
// the record as it stands for the next start.
//
// Threads: any. Writes go to disk on a thread of the record's own.

#include "core/result.h"
#include "platform/folder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::commands {

// The page's keys the record reads.
inline constexpr std::string_view kKeptQueueKey = "meldo-queue";
inline constexpr std::string_view kKeptRecoveredKey = "meldo-recovered";
inline constexpr std::string_view kKeptRecordingKey = "meldo-recording";
inline constexpr std::string_view kKeptBoxPrefix = "meldo-box-";
inline constexpr std::string_view kKeptEditsPrefix = "meldo-edits/";
// Not kept: handed to the page while keeping fails, with the cause.
inline constexpr std::string_view kKeepFailedKey = "meldo-keep-failed";

// <config base>/Tovrin/meldo/kept (beside the settings file). Touches no file.
std::filesystem::path kept_records_folder();

// Opens this copy's record in `folder`, taking over those that no living copy holds. Until it
// is opened, the record lives in memory only. Fails, leaving it so, when the folder cannot be
// made or opened (it is then said on standard error).
Result<void> open_kept_record(const std::filesystem::path& folder);

// The person closed the window: no more writes, and this copy's record goes, but for the
// recordings that wait to be recognised.
void close_kept_record();

// The program ends otherwise (a stop signal: the session ends, `kill`): what was kept so far is
// written, nothing after it, and the record stays for the next start.
void keep_kept_record_for_next_start();

// The page's kept texts as one JSON object: key -> text, or key -> {part: text} for a key kept
// in parts; while keeping fails, kKeepFailedKey -> the cause.
std::string kept_page_texts();

// One change of the page's kept texts. No part: the key's whole text (part ""), or with no text
// the key goes with all its parts. A part: that part alone, set or, with no text, gone.
struct PageTextChange {
    std::string key;
    std::optional<std::string> part;
    std::optional<std::string> text;
};
void keep_page_texts(std::vector<PageTextChange> changes);
void keep_page_text(std::string key, std::optional<std::string> text);

// The transcription of this job id ended: its result is written and archived, or the person
// cancelled it. A next start does not queue it again.
void note_job_ended(const std::string& job_id);

// Long work that writes a file (`command` as the page names it, `path` the file the page knows
// it by) runs; a next start after an abnormal end says that it did not finish. Answers the
// work's number for note_work_ended.
std::uint64_t note_work_running(std::string command, std::string path);
void note_work_ended(std::uint64_t work);

// A stopped dictation's recording, the file `file` in the held `folder`, becomes the person's: it
// moves into this copy's record once the record naming its new place is on disk, out of reach
// of every clean-up. Answers where it is now: where it was while the record cannot be written
// yet or the move failed (the record names it there, or will at its next write, and it moves
// later; no clean-up takes it meanwhile: recordings_kept_outside); nothing when there is no
// record to keep it (not open, or the program ends). The recording is being recognised until
// recording_recognised or recording_failed.
std::optional<std::filesystem::path> keep_recording(
    const platform::Folder& folder, std::string_view file);

// Where the records (this copy's, and those on disk of living and crashed copies) say that
// recordings still are outside them: files that a clean-up leaves where they are.
std::vector<std::filesystem::path> recordings_kept_outside();
// Its text has reached a page: the recording goes, once the record no longer names it. Answers
// false while a record still does (its write failed, or the program ends): the file stays.
bool recording_recognised(const std::filesystem::path& wav);
// Its recognition failed (`message`; none when the program ended it): it stays, to be recognised
// again or discarded.
void recording_failed(const std::filesystem::path& wav, std::optional<std::string> message);

struct KeptRecording {
    std::filesystem::path path;
    std::optional<std::string> failed; // why its last recognition in this run failed
};
// The kept recordings that no recognition holds now, oldest first.
std::vector<KeptRecording> kept_recordings();
// Takes the kept recording at `wav` for a recognition: false when there is none, or one runs.
bool claim_recording(const std::filesystem::path& wav);
// The person gives the kept recording up: it goes. Fails while it is being recognised.
Result<void> discard_recording(const std::filesystem::path& wav);

// Told, on the record's thread, when writing starts to fail (the cause) and when it works
// again (none). One listener; an empty function takes it away.
void set_keep_failure_listener(std::function<void(std::optional<std::string>)> listener);

// Waits until everything kept so far is on disk, or its write failed: for tests.
void flush_kept_record();

} // namespace meldo::commands
