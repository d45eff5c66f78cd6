// Transcription jobs and the media edits: long work, run on a worker thread.

#include "commands/handlers.h"
#include "commands/kept_record.h"
#include "commands/running_work.h"
#include "engine/job.h"
#include "engine/job_table.h"
#include "media/burn.h"
#include "media/cut.h"
#include "media/edit_paths.h"
#include "media/edit_result.h"
#include "settings/settings.h"

#include <algorithm>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <optional>

namespace meldo::commands {

namespace {

    // The window's transcriptions by job id and path: each that runs, and the last few that ended
    // with an answer that no page has heard yet. When the web process under the page ends, the
    // answer of a running transcription goes to a page that is gone; the page loaded again asks
    // for the same job once more and gets that job's answer, rather than a second transcription
    // of the file. Once a page has heard the answer, the job is forgotten.
    class Transcriptions {
    public:
        // The answer of the running or unheard job of this id and path; nothing when there is
        // none, and `fresh` is then entered as the answer of that job, which runs.
        std::optional<std::shared_future<Reply>> find_or_enter(
            const std::string& id, const std::string& path, std::shared_future<Reply> fresh)
        {
            std::lock_guard guard(m_lock);
            for (const auto* entries : { &m_running, &m_ended }) {
                for (const Entry& entry : *entries) {
                    if (entry.id == id && entry.path == path)
                        return entry.reply;
                }
            }
            m_running.push_back({ id, path, std::move(fresh) });
            return std::nullopt;
        }

        // The running job of this id and path has ended; the oldest of those ended before goes.
        void end(const std::string& id, const std::string& path)
        {
            std::lock_guard guard(m_lock);
            auto it = find(m_running, id, path);
            if (it != m_running.end())
                m_ended.splice(m_ended.end(), m_running, it);
            if (m_ended.size() > kKeptEnded)
                m_ended.pop_front();
        }

        // A page has the answer of the ended job of this id and path.
        void forget(const std::string& id, const std::string& path)
        {
            std::lock_guard guard(m_lock);
            if (auto it = find(m_ended, id, path); it != m_ended.end())
                m_ended.erase(it);
        }

    private:
        static constexpr std::size_t kKeptEnded = 4;

        struct Entry {
            std::string id;
            std::string path;
            std::shared_future<Reply> reply;
        };

        static std::list<Entry>::iterator find(
            std::list<Entry>& entries, const std::string& id, const std::string& path)
        {
            return std::find_if(entries.begin(), entries.end(),
                [&](const Entry& entry) { return entry.id == id && entry.path == path; });
        }

        std::mutex m_lock;
        std::list<Entry> m_running;
        std::list<Entry> m_ended; // oldest first
    };

    Transcriptions& transcriptions()
    {
        static Transcriptions table;
        return table;
    }

    // A job that ended with its result written, or that the person cancelled, is not queued
    // again by a next start after an abnormal end of the program.
    Reply transcribe(const JobRequest& request, const Context& context)
    {
        auto result = run_job(request, forward_progress(context));
        // A job the program's end stopped did not end for the person: a next start queues it.
        if (result || (result.error().message == kCanceled && !is_job_table_closed()))
            note_job_ended(request.job_id);
        if (!result)
            return result.error();
        return to_json(*result);
    }

    // The file an edit of `path` writes, by which running edits are told apart: its extension,
    // MP3 or MP4 after what the recording holds, is left open, so that two recordings that
    // would meet in one file count as one.
    std::string edit_output(const std::string& path, std::string_view label)
    {
        return edit_output_path(path, "запись", label, "*").string();
    }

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

    std::promise<Reply> promise;
    auto shared = promise.get_future().share();
    if (auto earlier = transcriptions().find_or_enter(request.job_id, request.input_path, shared)) {
        shared = std::move(*earlier);
    } else {
        // The job is entered as ended before its answer is out: a page that hears the answer,
        // this call's or a waiting one's, then forgets it, whichever thread is first.
        std::optional<Reply> reply;
        std::exception_ptr failed;
        try {
            reply = transcribe(request, context);
        } catch (...) {
            failed = std::current_exception();
        }
        transcriptions().end(request.job_id, request.input_path);
        if (failed)
            promise.set_exception(failed);
        else
            promise.set_value(std::move(*reply));
    }
    Reply reply = shared.get();
    reply.delivered = [id = request.job_id, path = request.input_path](Delivery delivery) {
        if (delivery == Delivery::Heard)
            transcriptions().forget(id, path);
    };
    return reply;
}

// Each edit's output is named after its recording and the edit: while one runs, another edit
// that would write the same file is refused.
Reply cmd_remove_pauses(Args& args, const Context& context)
{
    std::string path;
    std::vector<Segment> segments;
    bool drop_fillers = false;
    if (!args.read("path", path) || !args.read("segments", segments)
        || !args.read("dropFillers", drop_fillers))
        return args.failure();
    auto running = context.running->begin("remove_pauses", edit_output(path, "без пауз"), path,
        "Паузы из этой записи уже убираются: дождитесь конца");
    if (!running)
        return running.error();
    return held_when_unheard(edit_reply(render_kept_segments(
        path, segments, drop_fillers ? Fillers::Drop : Fillers::Keep, "без пауз")));
}

Reply cmd_cut_by_text(Args& args, const Context& context)
{
    std::string path;
    std::vector<Segment> segments;
    if (!args.read("path", path) || !args.read("segments", segments))
        return args.failure();
    auto running = context.running->begin("cut_by_text", edit_output(path, "смонтировано"), path,
        "Эта запись уже собирается без убранных фраз: дождитесь конца");
    if (!running)
        return running.error();
    return held_when_unheard(
        edit_reply(render_kept_segments(path, segments, Fillers::Keep, "смонтировано")));
}

Reply cmd_burn_subtitles(Args& args, const Context& context)
{
    std::string path;
    std::vector<Segment> segments;
    if (!args.read("path", path) || !args.read("segments", segments))
        return args.failure();
    auto running = context.running->begin("burn_subtitles",
        edit_output_path(path, "видео", "с субтитрами", "mp4").string(), path,
        "В это видео уже вшиваются субтитры: дождитесь конца");
    if (!running)
        return running.error();
    return held_when_unheard(
        edit_reply(render_burned_subtitles(path, segments, clamped_sub_line(load_settings()))));
}

} // namespace meldo::commands
