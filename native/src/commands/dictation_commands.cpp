// Dictation: the microphone's name, the start of a recording, and its stop, which has the
// recording transcribed as the job "dictation".

#include "commands/handlers.h"
#include "commands/kept_record.h"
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

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace meldo::commands {

namespace {

    // One recording's folder inside the temporary folder's mic: marked as the program's and
    // locked while the recording and its job run, so that another dictation's clean-up, or a
    // later run's, never takes it, and listed, so that a forced end of the program removes it.
    // It goes in and out of the recorder with its recording. Let go of without remove(), it
    // stays for another look until the next dictation, job or "clear_temp" finds it unheld.
    struct RecordingFolder {
        platform::WorkingPath path;
        platform::FolderLock lock;

        // The folder, and mic with it when nothing else is left there.
        void remove() &&
        {
            std::move(lock).remove_folder(path.path());
            std::error_code ignored;
            std::filesystem::remove(path.path().parent_path(), ignored); // only when empty
        }
    };

    // The folder that went into the recorder with the recording a stop or an end took.
    std::shared_ptr<RecordingFolder> recording_folder(record::RecordingKeep keep)
    {
        return std::static_pointer_cast<RecordingFolder>(std::move(keep));
    }

    // A new folder mic/<pid>-<n>, made exclusively; a name taken by another process's recording
    // is passed over.
    Result<std::shared_ptr<RecordingFolder>> create_recording_folder()
    {
        static std::atomic<unsigned> counter { 0 };
        const std::filesystem::path mic = dictation_recordings_folder();
        std::error_code ec;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Made again each time: mic itself may go with another dictation's clean-up.
            std::filesystem::create_directories(mic, ec);
            if (ec)
                return fail("Не удалось создать папку", platform::os_cause(ec.value()));
            const std::filesystem::path folder
                = mic / (std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
            auto made = platform::FolderLock::create(folder);
            if (!made)
                return fail("Не удалось создать папку", made.error().message);
            if (*made)
                return std::make_shared<RecordingFolder>(
                    RecordingFolder { platform::WorkingPath(folder), std::move(**made) });
        }
        return fail("Не удалось создать папку", platform::os_cause(EEXIST));
    }

    // A recording folder's name: "<process id>-<n>".
    bool is_recording_folder_name(const std::string& name)
    {
        auto dash = name.find('-');
        auto digits = [](std::string_view part) {
            return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
        };
        return dash != std::string::npos && digits(std::string_view(name).substr(0, dash))
            && digits(std::string_view(name).substr(dash + 1));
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

std::filesystem::path dictation_recordings_folder() { return runtime_paths().tmp / "mic"; }

// Each recording has a folder of its own, so a dictation may start while the one before is still
// being transcribed.
Reply cmd_dictation_start(Args&, const Context&)
{
    const std::filesystem::path tmp = runtime_paths().tmp;
    clear_working_files(tmp);
    clear_dictation_files(tmp);
    auto folder = create_recording_folder();
    if (!folder)
        return folder.error();
    auto name = record::start_recording((*folder)->path.path(), *folder);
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
    const std::filesystem::path settled = file->path;
    const std::filesystem::path recording = keep_recording(settled);
    if (recording != settled && folder) {
        std::move(*folder).remove(); // moved out of it
        folder.reset();
    }
    auto result = run_dictation_job(recording, denoise, context);
    if (!result) {
        const bool ending = is_job_table_closed();
        recording_failed(
            recording, ending ? std::nullopt : std::optional<std::string>(result.error().message));
        if (folder && ending && recording == settled)
            std::move(*folder).remove(); // nothing keeps it for a next start
        return held_when_unheard(result.error());
    }
    // The text exists nowhere else: it waits for a page however long the hold grows, and the
    // recording with it.
    Reply reply = held_when_unheard(
        dictation_result_json(*result, file->level_db, file->gain), Unheard::Keep);
    reply.keeps = std::shared_ptr<const void>(nullptr, [folder, recording](const void*) {
        recording_recognised(recording);
        if (folder)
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
        nullptr, [recording](const void*) { recording_recognised(recording); });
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

std::uint64_t clear_dictation_files(const std::filesystem::path& tmp)
{
    const std::filesystem::path mic = tmp / dictation_recordings_folder().filename();
    std::error_code ec;
    if (std::filesystem::is_symlink(mic, ec) || !std::filesystem::is_directory(mic, ec))
        return 0;
    // Each recording in a marked folder of its own.
    std::vector<std::filesystem::path> folders;
    for (std::filesystem::directory_iterator it(mic, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_symlink(kind) && it->is_directory(kind))
            folders.push_back(it->path());
    }
    bool removed = platform::remove_unheld_file(mic / record::kRecordingFileName);
    // A marked one that no living process holds, or an empty one of a recording folder's name:
    // what a start left whose mark could not be made, or a clean-up killed after the mark.
    for (const auto& folder : folders) {
        if (is_recording_folder_name(folder.filename().string()))
            removed |= platform::FolderLock::remove_left_behind(folder);
        else
            removed |= platform::FolderLock::remove_unheld(folder);
    }
    removed |= platform::remove_unheld_working_files(mic) > 0;
    removed |= std::filesystem::remove(mic, ec); // only when empty
    return removed ? 1 : 0;
}

void end_dictation()
{
    if (auto folder = recording_folder(record::end_recording()))
        std::move(*folder).remove();
}

} // namespace meldo::commands
