// The long commands through the dispatcher: a transcription with the stand-in tools and its
// progress events, cancelling it, what runs beside it, and the media edits on a real video.

#include "command_client.h"
#include "core/json.h"
#include "history/history.h"
#include "media_test_support.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>

using namespace meldo;
using namespace meldo::test;

namespace {

const std::string kPhrase = recogniser_script("phrase 0.5 1.5 привет\n");

std::string transcribe_args(std::string_view id, const fs::path& path)
{
    return R"({"jobId":)" + json::quote(id) + R"(,"path":)" + json::quote(path.string())
        + R"(,"denoise":false,"diarize":false,"formats":["txt"]})";
}

// The stage and percentage of a progress payload: {"id":"j1","stage":"asr","pct":42.0,...}.
std::pair<std::string, double> stage_of(const std::string& payload)
{
    static const std::regex pattern(R"re(^\{"id":"j1","stage":"(\w+)","pct":([0-9.]+),)re");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(payload, match, pattern)) << payload;
    return match.empty() ? std::pair<std::string, double>()
                         : std::pair(match[1].str(), std::stod(match[2].str()));
}

struct JobCommands : ::testing::Test {
    TestRuntime rt;
    CommandClient client;
};

} // namespace

TEST_F(JobCommands, transcribe_answers_the_result_after_its_progress_events)
{
    // The recogniser's stage is reported while it runs: the tool is held until that report.
    const fs::path reported = rt.work() / "asr-reported";
    rt.script(kAsrToolName, "wait-for " + reported.string() + "\n" + kPhrase);
    fs::path tone = rt.tone("встреча.wav");
    auto [handled, pending] = client.send("transcribe", transcribe_args("j1", tone));
    ASSERT_EQ(handled, commands::Handled::Yes);
    ASSERT_TRUE(wait_until([&] {
        for (const auto& event : client.events()) {
            if (stage_of(event.payload).first == "asr")
                return true;
        }
        return false;
    }));
    write_file(reported, "");
    Answer answer = pending.wait();
    ASSERT_TRUE(answer.ok) << answer.text;

    const std::string plain = (rt.work() / "встреча — расшифровка.txt").string();
    EXPECT_NE(
        answer.text.find(
            R"("segments":[{"start":0.0,"end":1.0,"text":"привет","speaker":null,"speaker_name":null}],"outputs":[)"
            + json::quote(plain) + ","),
        std::string::npos)
        << answer.text;
    EXPECT_TRUE(fs::exists(plain));
    auto archived = list_entries();
    ASSERT_EQ(archived.size(), 1u);
    // The answer names the job's own History entry.
    EXPECT_TRUE(answer.text.ends_with(R"(,"history_id":)" + json::quote(archived[0].id) + "}"))
        << answer.text;

    auto events = client.events();
    ASSERT_GE(events.size(), 3u);
    std::vector<std::string> stages;
    double last_pct = 0;
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "job-progress");
        auto [stage, pct] = stage_of(event.payload);
        EXPECT_GE(pct, last_pct) << event.payload;
        last_pct = pct;
        if (stages.empty() || stages.back() != stage)
            stages.push_back(stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string> { "prepare", "asr", "save", "done" }));
    using Stage = std::pair<std::string, double>;
    EXPECT_EQ(stage_of(events[events.size() - 2].payload), Stage("save", 97));
    EXPECT_EQ(stage_of(events.back().payload), Stage("done", 100));
}

TEST_F(JobCommands, a_running_job_is_spared_by_clear_temp_and_holds_back_no_other_command)
{
    rt.script(kAsrToolName, "sleep 30000\n" + kPhrase);
    fs::path tone = rt.tone();
    auto [handled, job] = client.send("transcribe", transcribe_args("j2", tone));
    ASSERT_EQ(handled, commands::Handled::Yes);
    fs::path folder = rt.tmp() / "job_j2";
    ASSERT_TRUE(wait_until([&] { return fs::exists(folder); }));

    write_file(rt.tmp() / "mic" / "diktovka.wav", "x");
    write_file(rt.tmp() / "ozvuchka.wav", "x");
    EXPECT_EQ(client.call("clear_temp").text, "2");
    EXPECT_EQ(rt.tmp_entries(), std::vector<std::string> { "job_j2" });

    // Other tasks run beside the ten-hour job.
    Answer edit = client.call(
        "cut_by_text", R"({"path":)" + json::quote(tone.string()) + R"(,"segments":[]})");
    EXPECT_EQ(edit.text, "В записи не нашлось речи для сохранения");
    Answer second = client.call("transcribe", transcribe_args("j3", rt.work() / "absent.wav"));
    EXPECT_EQ(second.text, "Файл не найден");
    EXPECT_FALSE(job.arrived());

    EXPECT_EQ(client.call("cancel_job", R"({"jobId":"nobody"})").text, "null");
    EXPECT_FALSE(job.arrived());
    EXPECT_EQ(client.call("cancel_job", R"({"jobId":"j2"})").text, "null");
    Answer canceled = job.wait();
    EXPECT_FALSE(canceled.ok);
    EXPECT_EQ(canceled.text, "__canceled__");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(JobCommands, a_job_asked_for_again_is_answered_by_the_run_it_has)
{
    // A page loaded again asks for the job that ran when its web process ended.
    const fs::path go = rt.work() / "go";
    rt.script(kAsrToolName, "wait-for " + go.string() + "\n" + kPhrase);
    fs::path tone = rt.tone();
    auto [handled, first] = client.send("transcribe", transcribe_args("j5", tone));
    ASSERT_TRUE(wait_until([&] { return rt.calls(kAsrToolName).size() == 1; }));
    client.reload_page();
    auto [again_handled, again] = client.send("transcribe", transcribe_args("j5", tone));
    EXPECT_FALSE(again.arrived());
    write_file(go, "");
    Answer answer = first.wait();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(again.wait().text, answer.text);
    EXPECT_EQ(rt.calls(kAsrToolName).size(), 1u);
    EXPECT_EQ(list_entries().size(), 1u);

    // A job that ended while no page was there is answered to the page that asks for it.
    const fs::path go_on = rt.work() / "go on";
    rt.script(kAsrToolName, "wait-for " + go_on.string() + "\n" + kPhrase);
    auto [unheard_handled, unheard] = client.send("transcribe", transcribe_args("j6", tone));
    ASSERT_TRUE(wait_until([&] { return rt.calls(kAsrToolName).size() == 2; }));
    client.reload_page();
    write_file(go_on, "");
    Answer ended = unheard.wait();
    ASSERT_TRUE(ended.ok) << ended.text;
    EXPECT_EQ(client.call("transcribe", transcribe_args("j6", tone)).text, ended.text);
    EXPECT_EQ(rt.calls(kAsrToolName).size(), 2u);

    // Once a page has heard a job's answer, the job is forgotten: asked for again, it runs anew.
    // Another file is a job of its own.
    for (const char* id : { "j5", "j6" })
        EXPECT_TRUE(client.call("transcribe", transcribe_args(id, tone)).ok);
    EXPECT_EQ(rt.calls(kAsrToolName).size(), 4u);
    EXPECT_EQ(client.call("transcribe", transcribe_args("j6", rt.work() / "absent.wav")).text,
        "Файл не найден");
}

TEST_F(JobCommands, transcribe_with_the_dictation_id_adds_no_archive_entry)
{
    rt.script(kAsrToolName, kPhrase);
    fs::path tone = rt.tone();
    for (const char* id : { "dictation", "Dictation" }) {
        Answer answer = client.call("transcribe", transcribe_args(id, tone));
        ASSERT_TRUE(answer.ok) << answer.text;
    }
    // Only the id that is exactly the dictation's stays out.
    auto items = list_entries();
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(JobCommands, a_progress_event_that_cannot_be_sent_is_dropped)
{
    rt.script(kAsrToolName, kPhrase);
    std::atomic<int> tries { 0 };
    commands::Dispatcher dispatcher([&](std::string_view, std::string) {
        ++tries;
        throw std::runtime_error("the web view is gone");
    });
    std::promise<std::string> answered;
    commands::Responder responder { "main",
        [&](std::string text, commands::Delivered) { answered.set_value(text); },
        [&](std::string text, commands::Delivered) { answered.set_value("rejected: " + text); } };
    dispatcher.invoke_handler(
        { "transcribe", json::parse(transcribe_args("j4", rt.tone())), std::nullopt }, responder);
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_TRUE(answer.get().starts_with(R"({"duration":)"));
    EXPECT_GE(tries, 3);
}

TEST_F(JobCommands, the_end_of_work_no_page_heard_waits_until_a_page_takes_it)
{
    fs::path video = rt.work() / "клип.mp4";
    make_video(video, 2, Sound::With);
    const std::string file = R"({"path":)" + json::quote(video.string());
    const std::string segments = R"(,"segments":[{"start":0.2,"end":1.2,"text":"раз"}])";

    // The web process under the page ends while each runs: a burn, a save and a cut that fails.
    Answer burned = client.send_unheard("burn_subtitles", file + segments + "}").wait();
    Answer saved
        = client.send_unheard("save_result", file + segments + R"(,"formats":["txt"]})").wait();
    Answer failed = client.send_unheard("cut_by_text", file + R"(,"segments":[]})").wait();
    ASSERT_TRUE(burned.ok) << burned.text;
    ASSERT_TRUE(saved.ok) << saved.text;
    ASSERT_FALSE(failed.ok);
    // A look-up that nobody waits for any more is not held.
    EXPECT_TRUE(client.send_unheard("history_list").wait().ok);
    auto events = client.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                  [](const Event& event) { return event.name == "answer-held"; }),
        3);

    const std::string held = R"([{"command":"burn_subtitles","ok":true,"answer":)" + burned.text
        + R"(},{"command":"save_result","ok":true,"answer":)" + saved.text
        + R"(},{"command":"cut_by_text","ok":false,"answer":)" + json::quote(failed.text) + "}]";
    // A page that takes them and goes as well leaves them for the next.
    EXPECT_EQ(client.send_unheard("held_answers").wait().text, held);
    EXPECT_EQ(client.call("held_answers").text, held);
    EXPECT_EQ(client.call("held_answers").text, "[]");
}

TEST_F(JobCommands, an_edit_that_runs_is_listed_and_not_started_again_on_its_output)
{
    fs::path video = rt.work() / "клип.mp4";
    make_video(video, 2, Sound::With);
    // FFmpeg as the program finds it, but the cut's run waits for the test's word. FFmpeg
    // writes through the file it is handed, whose working name is the output's.
    const fs::path started = rt.work() / "started";
    const fs::path gate = rt.work() / "go";
    const fs::path ffmpeg = rt.root() / "engines" / "ffmpeg" / "ffmpeg";
    fs::remove(ffmpeg);
    write_file(ffmpeg,
        "#!/bin/sh\ncase \"$(readlink /dev/fd/4)\" in *смонтировано*)\n    : > '" + started.string()
            + "'\n    while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done;;\nesac\nexec '"
            + kSystemFfmpegPath.string() + "' \"$@\"\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);

    const std::string segments = R"(,"segments":[{"start":0.2,"end":1.2,"text":"раз"}]})";
    auto [handled, cut]
        = client.send("cut_by_text", R"({"path":)" + json::quote(video.string()) + segments);
    ASSERT_TRUE(wait_until([&] { return fs::exists(started); }));
    EXPECT_EQ(client.call("running_work").text,
        R"([{"command":"cut_by_text","path":)" + json::quote(video.string()) + "}]");

    // The same cut again, by another spelling of the path: refused while the first runs. The
    // other edits of the recording write other files and go on.
    const std::string again_path = (rt.work() / "." / "клип.mp4").string();
    Answer again = client.call("cut_by_text", R"({"path":)" + json::quote(again_path) + segments);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "Эта запись уже собирается без убранных фраз: дождитесь конца");
    Answer pauses = client.call("remove_pauses",
        R"({"path":)" + json::quote(video.string()) + R"(,"dropFillers":false)" + segments);
    EXPECT_TRUE(pauses.ok) << pauses.text;

    write_file(gate, "");
    Answer done = cut.wait();
    EXPECT_TRUE(done.ok) << done.text;
    EXPECT_EQ(client.call("running_work").text, "[]");
    EXPECT_TRUE(client.call("cut_by_text", R"({"path":)" + json::quote(again_path) + segments).ok);
}

TEST_F(JobCommands, media_edits_write_beside_a_real_video)
{
    fs::path video = rt.work() / "клип.mp4";
    make_video(video, 4, Sound::With);
    const std::string segments
        = R"([{"start":0.2,"end":1.2,"text":"раз","deleted":true},{"start":2.5,"end":3.5,"text":"ну"}])";
    const std::string path = json::quote(video.string());

    Answer pauses = client.call("remove_pauses",
        R"({"path":)" + path + R"(,"segments":)" + segments + R"(,"dropFillers":true})");
    ASSERT_TRUE(pauses.ok) << pauses.text;
    const std::string without_pauses = (rt.work() / "клип — без пауз.mp4").string();
    EXPECT_TRUE(pauses.text.starts_with(R"({"path":)" + json::quote(without_pauses) + ","))
        << pauses.text;
    EXPECT_TRUE(pauses.text.ends_with(R"("removed_fillers":1})")) << pauses.text;
    EXPECT_TRUE(fs::exists(without_pauses));

    Answer cut
        = client.call("cut_by_text", R"({"path":)" + path + R"(,"segments":)" + segments + "}");
    ASSERT_TRUE(cut.ok) << cut.text;
    const std::string edited = (rt.work() / "клип — смонтировано.mp4").string();
    EXPECT_TRUE(cut.text.starts_with(R"({"path":)" + json::quote(edited) + ",")) << cut.text;
    EXPECT_TRUE(cut.text.ends_with(R"("removed_fillers":0})")) << cut.text; // never drops fillers

    Answer burned
        = client.call("burn_subtitles", R"({"path":)" + path + R"(,"segments":)" + segments + "}");
    ASSERT_TRUE(burned.ok) << burned.text;
    EXPECT_EQ(burned.text,
        R"({"path":)" + json::quote((rt.work() / "клип — с субтитрами.mp4").string())
            + R"(,"before":3.5,"after":3.5,"removed_fillers":0})");

    fs::path audio = rt.work() / "звук.mp3";
    make_audio(audio, 2);
    Answer no_picture = client.call("burn_subtitles",
        R"({"path":)" + json::quote(audio.string()) + R"(,"segments":)" + segments + "}");
    EXPECT_EQ(no_picture.text, "Это аудиозапись без картинки — вшивать субтитры не во что");
}
