// The application's own commands: the desktop, settings, the temporary folder, the runtime
// check, the about panel, the update check, saving an edited transcript, cancelling a job.

#include "commands/handlers.h"
#include "commands/kept_record.h"
#include "commands/update_check.h"
#include "engine/job.h"
#include "engine/job_table.h"
#include "export/export.h"
#include "media/ffmpeg_render.h"
#include "platform/desktop.h"
#include "runtime/runtime_paths.h"
#include "settings/settings.h"
#include "speech/speech_request.h"
#include "speech/system_voices.h"

namespace meldo::commands {

namespace {

    struct Credit {
        std::string_view name;
        std::string_view license;
    };

    constexpr Credit kCredits[] = {
        { "GigaAM v3 (распознавание русской речи, Сбер)", "MIT" },
        { "sherpa-onnx (движок)", "Apache 2.0" },
        { "Silero VAD (нарезка по паузам)", "MIT" },
        { "pyannote segmentation 3.0 (разметка голосов)", "MIT" },
        { "3D-Speaker CAM++ (узнавание голоса)", "Apache 2.0" },
        { "GTCRN (шумоподавление)", "Apache 2.0" },
        { "FFmpeg (чтение форматов)", "LGPL v3" },
        { "GTK 3, C++, WebKitGTK", "LGPL 2.1" },
        { "Шрифты Unbounded, Inter", "SIL Open Font License" },
    };

    // Keys in byte order, as every map the program assembles: components, then version; in each
    // component license, then name.
    std::string about_text()
    {
        json::Writer out;
        out.begin_object().key("components").begin_array();
        for (const Credit& credit : kCredits)
            out.begin_object()
                .key("license")
                .string(credit.license)
                .key("name")
                .string(credit.name)
                .end_object();
        out.end_array().key("version").string(kAppVersion).end_object();
        return out.take();
    }

} // namespace

Reply cmd_reveal(Args& args, const Context&)
{
    std::string path;
    if (!args.read("path", path))
        return args.failure();
    if (auto shown = platform::reveal_in_file_manager(path); !shown)
        return shown.error();
    return kNull;
}

Reply cmd_open_url(Args& args, const Context&)
{
    std::string url;
    if (!args.read("url", url))
        return args.failure();
    if (!url.starts_with("https://"))
        return Error { "Ссылка должна начинаться с https://" };
    if (auto opened = platform::open_with_desktop(url); !opened)
        return opened.error();
    return kNull;
}

Reply cmd_cancel_job(Args& args, const Context&)
{
    std::string job_id;
    if (!args.read("jobId", job_id))
        return args.failure();
    request_cancel(job_id);
    return kNull;
}

Reply cmd_settings_get(Args&, const Context&) { return settings_to_json(load_settings()); }

Reply cmd_settings_save(Args& args, const Context&)
{
    Settings settings;
    if (!args.read("value", settings))
        return args.failure();
    if (auto saved = save_settings(settings); !saved)
        return saved.error();
    return kNull;
}

Reply cmd_save_result(Args& args, const Context&)
{
    std::string path;
    std::vector<Segment> segments;
    std::vector<std::string> formats;
    std::optional<std::string> job;
    if (!args.read("path", path) || !args.read("segments", segments)
        || !args.read("formats", formats) || !args.read("jobId", job))
        return args.failure();
    // The system reads a name only up to a NUL, so such a path would name another file.
    if (path.find('\0') != std::string::npos)
        return Error { "Файл не найден" };
    auto written = export_transcript(path, segments, formats, load_settings());
    Reply reply = [&]() -> Reply {
        if (!written)
            return held_when_unheard(written.error());
        json::Writer out;
        out.strings(*written);
        return held_when_unheard(out.take());
    }();
    // A page loaded again settles this save on its own job alone.
    reply.job = std::move(job);
    return reply;
}

// Each part of the program removes what it left in the temporary folder and no living process
// holds: the jobs' and the media edits' working files, the recordings, the speech played last.
Reply cmd_clear_temp(Args&, const Context&)
{
    const platform::WorkingName working_names[]
        = { kCutScript, kSubtitlesScript, kSoundCopy, kSpokenText };
    json::Writer out;
    auto tmp = open_own_temp(runtime_paths().tmp);
    out.number(tmp ? clear_working_files(*tmp, working_names) + clear_dictation_files(*tmp)
                + clear_played_speech(*tmp)
                   : 0);
    return out.take();
}

Reply cmd_runtime_info(Args&, const Context&) { return to_json(check_components(runtime_paths())); }

Reply cmd_about_info(Args&, const Context&)
{
    static const std::string text = about_text();
    return text;
}

std::optional<Reply> check_update_shortcut(const Context&)
{
    if (load_settings().check_updates)
        return std::nullopt;
    return serialize_update_info(switched_off_update_info());
}

Reply cmd_check_update(Args&, const Context&)
{
    // The check never fails as a command: a fault inside it answers a record of empty texts.
    UpdateInfo info;
    try {
        info = check_for_update();
    } catch (...) {
        info = UpdateInfo {};
    }
    return serialize_update_info(info);
}

// What the page keeps for a page loaded again, and for the next start should the program end
// abnormally.
Reply cmd_keep_page_text(Args& args, const Context&)
{
    std::vector<PageTextChange> changes;
    if (!args.read("changes", changes))
        return args.failure();
    keep_page_texts(std::move(changes));
    return kNull;
}

} // namespace meldo::commands
