// Dictation: the microphone's name, the start of a recording, and its stop, which has the
// recording transcribed as the job "dictation".

#include "commands/handlers.h"
#include "engine/job.h"
#include "record/recorder.h"
#include "runtime/runtime_paths.h"

#include <filesystem>
#include <system_error>

namespace meldo::commands {

namespace {

    // Where the stop writes the recording: the folder mic of the temporary folder.
    std::filesystem::path dictation_folder() { return runtime_paths().tmp / "mic"; }

    // The transcript of the recording, then what the stop measured.
    std::string dictation_result_json(
        const TranscriptionResult& result, const record::RecordedFile& file)
    {
        json::Writer out;
        out.begin_object();
        write_json_fields(out, result);
        out.key("level_db").number(file.level_db);
        out.key("gain").number(file.gain);
        out.end_object();
        return out.take();
    }

} // namespace

Reply cmd_dictation_mic(Args&, const Context&)
{
    auto name = record::default_mic_name();
    return name ? json::quote(*name) : kNull;
}

Reply cmd_dictation_start(Args&, const Context&)
{
    auto name = record::start_recording(dictation_folder());
    if (!name)
        return name.error();
    return json::quote(*name);
}

// The recording becomes the job "dictation": no speakers, no files, no archive entry. Its folder
// goes once the text is there; after a failure the recording stays for another look.
Reply cmd_dictation_stop(Args& args, const Context& context)
{
    bool denoise = false;
    if (!args.read("denoise", denoise))
        return args.failure();
    auto file = record::stop_recording();
    if (!file)
        return file.error();
    JobRequest request = job_request_defaults("dictation", file->path);
    request.denoise = denoise;
    request.diarize = false;
    request.format_keys.clear();
    request.archive = ArchiveChoice::Skip;
    auto result = run_job(request, forward_progress(context));
    if (!result)
        return result.error();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(file->path).parent_path(), ignored);
    return dictation_result_json(*result, *file);
}

} // namespace meldo::commands
