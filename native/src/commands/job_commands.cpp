// Transcription jobs and the media edits: long work, run on a worker thread.

#include "commands/handlers.h"
#include "engine/job.h"
#include "media/burn.h"
#include "media/cut.h"
#include "media/edit_result.h"
#include "settings/settings.h"

namespace meldo::commands {

namespace {

    Reply edit_reply(Result<EditResult> edited)
    {
        if (!edited)
            return edited.error();
        return edit_result_to_json(*edited);
    }

} // namespace

// Every report of the job goes to the page as "job-progress"; one that cannot be sent is
// dropped and the job goes on.
ProgressCallback forward_progress(const Context& context)
{
    return [&context](Progress progress) {
        if (!context.events)
            return;
        try {
            context.events("job-progress", to_json(progress));
        } catch (...) {
        }
    };
}

Reply cmd_transcribe(Args& args, const Context& context)
{
    std::string job_id;
    std::string path;
    bool denoise = false;
    bool diarize = false;
    std::vector<std::string> formats;
    if (!args.read("jobId", job_id) || !args.read("path", path) || !args.read("denoise", denoise)
        || !args.read("diarize", diarize) || !args.read("formats", formats))
        return args.failure();
    JobRequest request = job_request_defaults(std::move(job_id), std::move(path));
    request.denoise = denoise;
    request.diarize = diarize;
    request.format_keys = std::move(formats);
    // The dictation's id keeps a job out of the archive, as the dictation's own jobs are.
    if (request.job_id == kDictationJobId)
        request.archive = ArchiveChoice::Skip;
    auto result = run_job(request, forward_progress(context));
    if (!result)
        return result.error();
    return to_json(*result);
}

Reply cmd_remove_pauses(Args& args, const Context&)
{
    std::string path;
    std::vector<Segment> segments;
    bool drop_fillers = false;
    if (!args.read("path", path) || !args.read("segments", segments)
        || !args.read("dropFillers", drop_fillers))
        return args.failure();
    return edit_reply(render_kept_segments(
        path, segments, drop_fillers ? Fillers::Drop : Fillers::Keep, "без пауз"));
}

Reply cmd_cut_by_text(Args& args, const Context&)
{
    std::string path;
    std::vector<Segment> segments;
    if (!args.read("path", path) || !args.read("segments", segments))
        return args.failure();
    return edit_reply(render_kept_segments(path, segments, Fillers::Keep, "смонтировано"));
}

Reply cmd_burn_subtitles(Args& args, const Context&)
{
    std::string path;
    std::vector<Segment> segments;
    if (!args.read("path", path) || !args.read("segments", segments))
        return args.failure();
    return edit_reply(render_burned_subtitles(path, segments, clamped_sub_line(load_settings())));
}

} // namespace meldo::commands
