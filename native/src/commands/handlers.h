#pragma once
// The bodies of the commands, grouped by what they serve (application, history, jobs and
// media edits, dictation and speech). Each reads its arguments, calls one module and answers
// JSON text or one message; the dispatcher decides the thread and delivers the answer.

#include "commands/args.h"
#include "commands/call.h"
#include "core/json.h"
#include "core/records.h"
#include "core/result.h"
#include "platform/folder.h"
#include "platform/folder_lock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::commands {

class HeldAnswers;
class RunningWork;

// What every command may use besides its arguments. Lives as long as the dispatcher.
struct Context {
    EventSink events;
    std::shared_ptr<HeldAnswers> held;
    std::shared_ptr<RunningWork> running;
};

// What becomes of an answer that no page heard.
enum class Unheard {
    Drop,
    // Held until a page takes it (held_answers): the end of work that a person waits for, which
    // a page loaded again after its web process ended puts where the answer would have gone.
    // Should the hold grow too big, the oldest such answers go, and the page hears which.
    Hold,
    // Held until a page takes it, whatever the hold costs: the answer carries the person's work
    // (a dictation's text), which exists nowhere else.
    Keep,
};

// The answer's JSON text, or the message the call fails with, and what it asks of its delivery.
struct Reply : Result<std::string> {
    using Result::Result;
    Reply(Result<std::string> result)
        : Result(std::move(result))
    {
    }

    Unheard unheard = Unheard::Drop;
    // Called once with what became of the answer; for a held answer, Heard once a page has taken
    // it.
    Delivered delivered;
    // What lives as long as the answer (a dictation's recording, which goes once a page has its
    // text): until a page has it, the hold lets it go, or the dispatcher ends.
    std::shared_ptr<const void> keeps;
    // The page's job that the answer settles (a save's), told with the answer should it be held.
    std::optional<std::string> job;
};

// The reply, held for a page loaded again should no page hear it.
inline Reply held_when_unheard(Reply reply, Unheard how = Unheard::Hold)
{
    reply.unheard = how;
    return reply;
}
using Handler = Reply (*)(Args& args, const Context& context);
// The answer of a worker command that needs no worker this time; nothing: run the handler.
using Shortcut = std::optional<Reply> (*)(const Context& context);

inline const std::string kNull = "null";

// A list of records as a JSON array, each written by its write_json.
template <class T> std::string json_array(const std::vector<T>& items)
{
    json::Writer out;
    out.begin_array();
    for (const auto& item : items)
        write_json(out, item);
    out.end_array();
    return out.take();
}

// The progress callback of the window's jobs: each report becomes a "job-progress" event.
// Holds a reference to the context.
ProgressCallback forward_progress(const Context& context);

// Application: app_commands.cpp
Reply cmd_reveal(Args& args, const Context& context);
Reply cmd_open_url(Args& args, const Context& context);
Reply cmd_cancel_job(Args& args, const Context& context);
Reply cmd_settings_get(Args& args, const Context& context);
Reply cmd_settings_save(Args& args, const Context& context);
Reply cmd_save_result(Args& args, const Context& context);
Reply cmd_clear_temp(Args& args, const Context& context);
Reply cmd_runtime_info(Args& args, const Context& context);
Reply cmd_about_info(Args& args, const Context& context);
Reply cmd_check_update(Args& args, const Context& context);
// With update checks switched off, check_update answers at once.
std::optional<Reply> check_update_shortcut(const Context& context);

// Archive: history_commands.cpp
Reply cmd_history_list(Args& args, const Context& context);
Reply cmd_history_get(Args& args, const Context& context);
Reply cmd_history_search(Args& args, const Context& context);
Reply cmd_history_delete(Args& args, const Context& context);
Reply cmd_history_clear(Args& args, const Context& context);

// Transcription and media edits: job_commands.cpp
Reply cmd_transcribe(Args& args, const Context& context);
Reply cmd_remove_pauses(Args& args, const Context& context);
Reply cmd_cut_by_text(Args& args, const Context& context);
Reply cmd_burn_subtitles(Args& args, const Context& context);

// The page's kept texts: app_commands.cpp. `changes`, a list of {key, part, text}: part absent
// for the key's whole text, text null to forget it (see kept_record.h); answers nothing.
Reply cmd_keep_page_text(Args& args, const Context& context);

// Held answers: held_answers.cpp
Reply cmd_held_answers(Args& args, const Context& context);
// The long work that runs now, as RunningWork::list_json writes it: running_work.cpp
Reply cmd_running_work(Args& args, const Context& context);

// Dictation: dictation_commands.cpp
Reply cmd_dictation_mic(Args& args, const Context& context);
Reply cmd_dictation_start(Args& args, const Context& context);
// The microphone's name while a recording runs that a stop can collect, else null.
Reply cmd_dictation_state(Args& args, const Context& context);
Reply cmd_dictation_stop(Args& args, const Context& context);
// `denoise`, `path`: recognises that kept recording (kept_record.h); answers as dictation_stop,
// with a null level_db and gain.
Reply cmd_dictation_recover(Args& args, const Context& context);
// The kept recordings that no recognition holds now: [{"path":"…","failed":"…"|null}].
Reply cmd_dictation_kept(Args& args, const Context& context);
// `path`: the person gives that kept recording up; answers null.
Reply cmd_dictation_discard(Args& args, const Context& context);
// The folder of every dictation's recordings: mic in the user's own temporary folder. Touches no
// file.
std::filesystem::path dictation_recordings_folder();
// The recording folder `name` in it of a dictation whose program is gone, locked so that no
// clean-up takes it; nothing when there is none of this user's, or a living process holds it.
std::optional<platform::FolderLock> lock_left_dictation_folder(std::string_view name);
// At the dispatcher's end: a recording that still runs ends, and its folder goes.
void end_dictation();
// For "clear_temp" and before each dictation: the recordings in the temporary folder's mic that
// no living process holds and no record of unsaved work keeps (kept_record.h), its working files
// that none holds, a mic/diktovka.wav left by an earlier version, and mic itself once it is
// empty. Answers 1 when anything went (mic counts as one entry), else 0.
std::uint64_t clear_dictation_files(const platform::Folder& tmp);

// Speech: voice_commands.cpp
Reply cmd_tts_voices(Args& args, const Context& context);
Reply cmd_tts_speak(Args& args, const Context& context);

} // namespace meldo::commands
