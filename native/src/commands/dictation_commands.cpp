// Dictation: the microphone's name, the start of a recording, and its stop, which has the
// recording transcribed as the job "dictation".

#include "commands/handlers.h"
#include "commands/kept_record.h"
#include "commands/kept_record_store.h"
#include "commands/running_work.h"
#include "engine/job.h"
#include "engine/job_table.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/working_paths.h"
#include "record/recorder.h"
#include "runtime/runtime_paths.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace meldo::commands {

namespace {

    // The folder of every dictation's recordings inside the user's own temporary folder.
    constexpr std::string_view kDictationFolderName = "mic";

    // One recording's folder inside the temporary folder's mic: marked as the program's and
    // locked while the recording and its job run, so that another dictation's clean-up, or a
    // later run's, never takes it, and listed, so that a forced end of the program removes it.
    // It goes in and out of the recorder with its recording. Let go of without remove(), it
    // stays for another look until the next dictation, job or "clear_temp" finds it unheld.
    struct RecordingFolder {
        platform::Folder tmp; // the user's own temporary folder, which holds mic
        platform::WorkingPath path;
        platform::FolderLock lock;

        // The folder, and mic with it when nothing else is left there.
        void remove() &&
        {
            std::move(lock).remove_folder();
            platform::remove_if_empty(tmp, kDictationFolderName);
        }
    };

    // The folder that went into the recorder with the recording a stop or an end took.
    std::shared_ptr<RecordingFolder> recording_folder(record::RecordingKeep keep)
    {
        return std::static_pointer_cast<RecordingFolder>(std::move(keep));
    }

    // A new folder mic/<pid>-<n> in the user's own temporary folder, made exclusively; a name
    // taken by another process's recording is passed over.
    Result<std::shared_ptr<RecordingFolder>> create_recording_folder(const platform::Folder& tmp)
    {
        static std::atomic<unsigned> counter { 0 };
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Opened again each time: mic itself may go with another dictation's clean-up.
            auto mic = platform::open_own_folder(tmp, kDictationFolderName);
            if (!mic)
                return fail("Не удалось создать папку", mic.error().message);
            const std::string name
                = std::to_string(platform::process_id()) + "-" + std::to_string(counter++);
            platform::WorkingPath listed(*mic, name);
            auto made = platform::FolderLock::create(*mic, name);
            if (!made)
                return fail("Не удалось создать папку", made.error().message);
            if (*made)
                return std::make_shared<RecordingFolder>(
                    RecordingFolder { tmp, std::move(listed), std::move(**made) });
        }
        return fail("Не удалось создать папку", platform::os_cause(EEXIST));
    }

    // The transcript of the recording, then what the stop measured (null for a recording taken
    // up after an abnormal end, whose stop is gone).
    std::string dictation_result_json(const TranscriptionResult& result,
        std::optional<double> level_db, std::optional<double> gain)
    {
        json::Writer out;
        out.begin_object();
        write_json_fields(out, result);
        out.key("level_db").optional(level_db);
        out.key("gain").optional(gain);
        out.end_object();
        return out.take();
    }

    // The recording becomes the job "dictation": no speakers, no files, no archive entry.
    Result<TranscriptionResult> run_dictation_job(
        const std::filesystem::path& wav, bool denoise, const Context& context)
    {
        JobRequest request = job_request_defaults("dictation", wav.string());
        request.denoise = denoise;
        request.diarize = false;
        request.format_keys.clear();
        request.archive = ArchiveChoice::Skip;
        // Each recording is work of its own: a page loaded again learns that it is being
        // recognised.
        auto running = context.running->begin("dictation_stop", wav.string(), std::nullopt, "");
        return run_job(request, forward_progress(context));
    }

} // namespace

Reply cmd_dictation_mic(Args&, const Context&)
{
    auto name = record::default_mic_name();
    return name ? json::quote(*name) : kNull;
}

// A page loaded again after its web process ended learns here that a recording it started
// runs on, so that it can show its stop.
Reply cmd_dictation_state(Args&, const Context&)
{
    auto name = record::recording_mic_name();
    return name ? json::quote(*name) : kNull;
}

std::filesystem::path dictation_recordings_folder()
{
    return runtime_paths().tmp / platform::user_temp_name() / kDictationFolderName;
}

std::optional<platform::FolderLock> lock_left_dictation_folder(std::string_view name)
{
    auto tmp = open_own_temp(runtime_paths().tmp);
    auto mic = tmp
        ? platform::open_own_folder(*tmp, kDictationFolderName, platform::IfMissing::Fail)
        : Result<platform::Folder>(Error {});
    if (!mic || !kept::is_numbered_name(name))
        return std::nullopt;
    return platform::FolderLock::try_lock(*mic, name);
}

// Each recording has a folder of its own, so a dictation may start while the one before is still
// being transcribed.
Reply cmd_dictation_start(Args&, const Context&)
{
    auto tmp = open_own_temp(runtime_paths().tmp);
    if (!tmp)
        return tmp.error();
    clear_working_files(*tmp);
    clear_dictation_files(*tmp);
    auto folder = create_recording_folder(*tmp);
    if (!folder)
        return folder.error();
    auto name = record::start_recording((*folder)->lock.folder(), *folder);
    if (!name) {
        std::move(**folder).remove();
        return name.error();
    }
    return json::quote(*name);
}

// The recording becomes the job "dictation": no speakers, no files, no archive entry. From its
// stop on it is the person's: it moves into the record of unsaved work (kept_record.h), where no
// clean-up of the temporary folder reaches it, and goes once a page has its text, which waits
// for a page loaded again should the web process under the page have ended meanwhile. After a
// failure it stays, to be recognised again or discarded.
Reply cmd_dictation_stop(Args& args, const Context& context)
{
    bool denoise = false;
    if (!args.read("denoise", denoise))
        return args.failure();
    record::RecordingKeep keep;
    auto file = record::stop_recording(&keep);
    auto folder = recording_folder(std::move(keep));
    if (!file) {
        if (folder)
            std::move(*folder).remove(); // the recording is gone
        return file.error();
    }
    // Should the program end before a page has the text, its next start recognises it again.
    // Kept, the recording leaves its folder, or stays there for a later move, no longer to be
    // removed at the program's forced end.
    const std::filesystem::path settled = file->path;
    const auto kept
        = folder ? keep_recording(folder->lock.folder(), record::kRecordingFileName) : std::nullopt;
    const std::filesystem::path recording = kept.value_or(settled);
    if (kept && *kept != settled) {
        std::move(*folder).remove(); // moved out of it
        folder.reset();
    } else if (kept) {
        folder->path = platform::WorkingPath();
    }
    auto result = run_dictation_job(recording, denoise, context);
    if (!result) {
        const bool ending = is_job_table_closed();
        recording_failed(
            recording, ending ? std::nullopt : std::optional<std::string>(result.error().message));
        if (folder && ending && !kept)
            std::move(*folder).remove(); // nothing keeps it for a next start
        return held_when_unheard(result.error());
    }
    // The text exists nowhere else: it waits for a page however long the hold grows, and the
    // recording with it.
    Reply reply = held_when_unheard(
        dictation_result_json(*result, file->level_db, file->gain), Unheard::Keep);
    reply.keeps = std::shared_ptr<const void>(
        nullptr, [folder, recording, kept = kept.has_value()](const void*) {
            const bool gone = recording_recognised(recording);
            if (folder && (gone || !kept))
                std::move(*folder).remove();
        });
    return reply;
}

// A kept recording (kept_record.h): one whose text no page had when the program last ended, or
// whose recognition failed. Once a page has the text, the recording goes; after a failure it
// stays.
Reply cmd_dictation_recover(Args& args, const Context& context)
{
    bool denoise = false;
    std::string path;
    if (!args.read("denoise", denoise) || !args.read("path", path))
        return args.failure();
    const std::filesystem::path recording = path;
    if (!claim_recording(recording))
        return Error { "Сохранённой записи диктовки нет, или она уже распознаётся" };
    auto result = run_dictation_job(recording, denoise, context);
    if (!result) {
        recording_failed(recording,
            is_job_table_closed() ? std::nullopt
                                  : std::optional<std::string>(result.error().message));
        return held_when_unheard(result.error());
    }
    Reply reply = held_when_unheard(
        dictation_result_json(*result, std::nullopt, std::nullopt), Unheard::Keep);
    reply.keeps = std::shared_ptr<const void>(
        nullptr, [recording](const void*) { (void)recording_recognised(recording); });
    return reply;
}

Reply cmd_dictation_kept(Args&, const Context&)
{
    json::Writer out;
    out.begin_array();
    for (const KeptRecording& recording : kept_recordings()) {
        out.begin_object().key("path").string(platform::path_bytes(recording.path));
        out.key("failed").optional(recording.failed).end_object();
    }
    out.end_array();
    return out.take();
}

Reply cmd_dictation_discard(Args& args, const Context&)
{
    std::string path;
    if (!args.read("path", path))
        return args.failure();
    if (auto discarded = discard_recording(path); !discarded)
        return discarded.error();
    return kNull;
}

std::uint64_t clear_dictation_files(const platform::Folder& tmp)
{
    auto mic = tmp.child(kDictationFolderName);
    if (!mic)
        return 0;
    bool removed = platform::remove_unheld_file(*mic, record::kRecordingFileName);
    // Each recording in a marked folder of its own: a marked one that no living process holds,
    // or an empty one of a recording folder's name (what a start left whose mark could not be
    // made, or a clean-up killed after the mark); but never one whose recording a record of
    // unsaved work names, whoever's record it is: that recording is the person's, and moves into
    // the record (kept_record.h). The records are read only for a folder that holds a
    // recording, and again once its lock is taken, since its copy may have named it just before
    // it ended.
    std::optional<std::vector<std::filesystem::path>> kept;
    auto is_kept = [&](const std::string& name, bool read_again) {
        auto folder = mic->child(name);
        if (!folder
            || platform::entry_in(*folder, record::kRecordingFileName).kind
                != platform::EntryKind::File)
            return false;
        if (!kept || read_again)
            kept = recordings_kept_outside();
        const auto wav = (*mic / name / record::kRecordingFileName).lexically_normal();
        return std::any_of(kept->begin(), kept->end(),
            [&](const std::filesystem::path& path) { return path.lexically_normal() == wav; });
    };
    for (const std::string& name : platform::names_in(*mic)) {
        if (!kept::is_numbered_name(name)) {
            removed |= platform::FolderLock::remove_unheld(*mic, name);
            continue;
        }
        if (is_kept(name, false))
            continue;
        auto lock = platform::FolderLock::try_lock(*mic, name);
        if (!lock) {
            removed |= platform::remove_if_empty(*mic, name);
            continue;
        }
        if (is_kept(name, true))
            continue;
        std::move(*lock).remove_folder();
        removed = true;
    }
    removed |= platform::remove_unheld_working_files(*mic) > 0;
    removed |= platform::remove_if_empty(tmp, kDictationFolderName);
    return removed ? 1 : 0;
}

void end_dictation()
{
    if (auto folder = recording_folder(record::end_recording()))
        std::move(*folder).remove();
}

} // namespace meldo::commands
