// The dictation commands through the dispatcher: recording from a PulseAudio server of the
// test's own, the recording transcribed by the stand-in recogniser as the job "dictation".

#include "command_client.h"
#include "core/json.h"
#include "history/history.h"
#include "pulse_server.h"
#include "record/recorder.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace meldo;
using namespace meldo::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStop = R"({"denoise":false})";

struct DictationCommands : ::testing::Test {
    PulseServer server;
    TestRuntime rt;
    CommandClient client;

    void SetUp() override { ASSERT_TRUE(server.running()); }

    // The recordings' folders inside the temporary folder's mic.
    std::vector<fs::path> recording_folders() const
    {
        std::vector<fs::path> folders;
        std::error_code ec;
        for (fs::directory_iterator it(rt.tmp() / "mic", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_directory())
                folders.push_back(it->path());
        }
        return folders;
    }

    // Waits until the recording that runs has written half a second of sound, whatever the
    // source's rate, into its file in `folder`.
    void wait_for_sound(const fs::path& folder) const
    {
        auto written = [&] {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().extension() == ".tmp" && it->file_size(ec) > 44 + 2 * 48000)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(wait_until(written)) << folder;
    }
};

// Holds the program's next stop once its recording has ended and before it settles the file,
// until let go of (at the latest when this goes).
class HeldStop {
public:
    HeldStop()
    {
        record::program_recorder().set_stop_pause([this] {
            if (m_first.exchange(false)) {
                m_reached.set_value();
                m_released.wait();
            }
        });
    }
    ~HeldStop()
    {
        let_go();
        record::program_recorder().set_stop_pause({});
    }

    bool wait_reached()
    {
        return m_reached_future.wait_for(kHangLimit) == std::future_status::ready;
    }
    void let_go()
    {
        if (!std::exchange(m_let_go, true))
            m_release.set_value();
    }

private:
    std::atomic<bool> m_first { true };
    std::promise<void> m_reached;
    std::future<void> m_reached_future = m_reached.get_future();
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_let_go = false;
};

} // namespace

TEST_F(DictationCommands, a_dictation_is_transcribed_as_the_job_dictation_and_leaves_nothing)
{
    rt.script(kAsrToolName, recogniser_script("phrase 0.5 1.5 привет\n"));
    EXPECT_EQ(client.call("dictation_mic").text, json::quote(kSineDescription));
    Answer start = client.call("dictation_start");
    ASSERT_TRUE(start.ok) << start.text;
    EXPECT_EQ(start.text, json::quote(kSineDescription));
    Answer again = client.call("dictation_start");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "Запись уже идёт");
    EXPECT_EQ(client.call("dictation_state").text, json::quote(kSineDescription));
    std::this_thread::sleep_for(1s);

    Answer stop = client.call("dictation_stop", kStop);
    ASSERT_TRUE(stop.ok) << stop.text;
    static const std::regex answer(
        R"re(^\{"duration":([0-9.]+),"elapsed":[0-9.e-]+,"segments":\[\{"start":0\.0,"end":1\.0,"text":"привет","speaker":null,"speaker_name":null\}\],"outputs":\[\],"level_db":(-[0-9.]+),"gain":1\.0\}$)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(stop.text, match, answer)) << stop.text;
    // The sine source hands over two seconds at a time.
    EXPECT_GE(std::stod(match[1].str()), 1.0);
    EXPECT_LE(std::stod(match[1].str()), 5.0);
    EXPECT_LT(std::stod(match[2].str()), 0);

    auto events = client.events();
    ASSERT_GE(events.size(), 3u);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "job-progress");
        EXPECT_EQ(event.payload.rfind(R"({"id":"dictation","stage":")", 0), 0u) << event.payload;
    }
    EXPECT_EQ(events.back().payload.rfind(R"({"id":"dictation","stage":"done","pct":100)", 0), 0u)
        << events.back().payload;
    EXPECT_TRUE(rt.calls(kDenoiseToolName).empty());
    EXPECT_FALSE(fs::exists(rt.tmp() / "mic"));
    EXPECT_TRUE(list_entries().empty());

    Answer second = client.call("dictation_stop", kStop);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "Запись не идёт");
    EXPECT_EQ(client.call("dictation_state").text, "null");
}

TEST_F(DictationCommands, a_text_no_page_heard_is_held_with_its_recording_until_a_page_takes_it)
{
    rt.script(kAsrToolName, recogniser_script("phrase 0.5 1.5 привет\n"));
    ASSERT_TRUE(client.call("dictation_start").ok);
    ASSERT_EQ(recording_folders().size(), 1u);
    const fs::path folder = recording_folders()[0];
    wait_for_sound(folder);

    // The web process under the page ends while the recording is recognised.
    Answer unheard = client.send_unheard("dictation_stop", kStop).wait();
    ASSERT_TRUE(unheard.ok) << unheard.text;
    EXPECT_NE(unheard.text.find("привет"), std::string::npos) << unheard.text;
    auto events = client.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                  [](const Event& event) { return event.name == "answer-held"; }),
        1);
    // The recording stays, held against every clean-up, until a page has its text.
    EXPECT_EQ(client.call("clear_temp").text, "0");
    EXPECT_TRUE(fs::exists(folder / "diktovka.wav"));

    // The page loaded again takes it; then the recording goes.
    EXPECT_EQ(client.call("held_answers").text,
        R"([{"command":"dictation_stop","ok":true,"answer":)" + unheard.text + "}]");
    EXPECT_FALSE(fs::exists(rt.tmp() / "mic"));
    EXPECT_EQ(client.call("held_answers").text, "[]");
}

TEST_F(DictationCommands, among_17_answers_no_page_heard_the_dictation_and_its_recording_stay)
{
    rt.script(kAsrToolName, recogniser_script("phrase 0.5 1.5 привет\n"));
    ASSERT_TRUE(client.call("dictation_start").ok);
    ASSERT_EQ(recording_folders().size(), 1u);
    const fs::path folder = recording_folders()[0];
    wait_for_sound(folder);
    Answer dictation = client.send_unheard("dictation_stop", kStop).wait();
    ASSERT_TRUE(dictation.ok) << dictation.text;

    // Sixteen saves after it, none heard either: the dictation is the oldest of 17.
    const std::string save = R"({"path":)" + json::quote(rt.tone().string())
        + R"(,"segments":[{"start":0.2,"end":1.2,"text":"раз"}],"formats":["txt"]})";
    std::string saves;
    for (int i = 0; i < 16; ++i) {
        Answer saved = client.send_unheard("save_result", save).wait();
        ASSERT_TRUE(saved.ok) << saved.text;
        saves += R"(,{"command":"save_result","ok":true,"answer":)" + saved.text + "}";
    }
    EXPECT_EQ(client.call("clear_temp").text, "0");
    EXPECT_TRUE(fs::exists(folder / "diktovka.wav"));

    EXPECT_EQ(client.call("held_answers").text,
        R"([{"command":"dictation_stop","ok":true,"answer":)" + dictation.text + "}" + saves + "]");
    EXPECT_FALSE(fs::exists(rt.tmp() / "mic"));
}

TEST_F(DictationCommands, a_failed_transcription_keeps_the_recording_and_a_bad_flag_stops_nothing)
{
    rt.script(kDenoiseToolName, "copy prefix:--input-wav= prefix:--output-wav=\n");
    rt.script(kAsrToolName, "err сбой\nexit 1\n");
    Answer start = client.call("dictation_start");
    ASSERT_TRUE(start.ok) << start.text;

    // An argument of the wrong type fails before the recording is touched.
    Answer refused = client.call("dictation_stop", R"({"denoise":"да"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("denoise"), std::string::npos) << refused.text;

    Answer stop = client.call("dictation_stop", R"({"denoise":true})");
    EXPECT_FALSE(stop.ok);
    EXPECT_EQ(stop.text, "Движок распознавания завершился с ошибкой");
    EXPECT_EQ(rt.calls(kDenoiseToolName).size(), 1u);
    auto folders = recording_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::exists(folders[0] / "diktovka.wav"));
    EXPECT_TRUE(list_entries().empty());

    // The next dictation finds the recording unheld and removes it.
    ASSERT_TRUE(client.call("dictation_start").ok);
    EXPECT_FALSE(fs::exists(folders[0]));
    EXPECT_EQ(recording_folders().size(), 1u);
}

TEST_F(DictationCommands, a_dictation_started_while_the_one_before_is_stopped_keeps_its_own_folder)
{
    // A file of the user's own sits in mic, as when TOVRIN_TMP names a shared folder.
    write_file(rt.tmp() / "mic" / "мои заметки.txt", "моё");
    const fs::path gate = rt.tmp().parent_path() / "gate";
    rt.script(
        kAsrToolName, recogniser_script("wait-for " + gate.string() + "\nphrase 0.5 1.5 привет\n"));

    // The first stop is held as it settles its recording, the microphone already free, or while
    // the recording is recognised (the recogniser holds until the gate is there).
    for (bool settling : { true, false }) {
        SCOPED_TRACE(settling ? "settling" : "recognising");
        std::optional<HeldStop> held;
        if (settling) {
            held.emplace();
            write_file(gate, "");
        } else {
            fs::remove(gate);
        }
        const auto recognised_before = rt.calls(kAsrToolName).size();

        ASSERT_TRUE(client.call("dictation_start").ok);
        ASSERT_EQ(recording_folders().size(), 1u);
        const fs::path first = recording_folders()[0];
        wait_for_sound(first);
        auto [handled, first_stop] = client.send("dictation_stop", kStop);
        ASSERT_EQ(handled, commands::Handled::Yes);
        if (settling)
            ASSERT_TRUE(held->wait_reached());
        else
            ASSERT_TRUE(
                wait_until([&] { return rt.calls(kAsrToolName).size() == recognised_before + 1; }));

        // A second recording in that moment; the first ends meanwhile.
        Answer start = client.call("dictation_start");
        ASSERT_TRUE(start.ok) << start.text;
        auto folders = recording_folders();
        ASSERT_EQ(folders.size(), 2u);
        const fs::path second = folders[0] == first ? folders[1] : folders[0];
        wait_for_sound(second);
        if (settling)
            held->let_go();
        else
            write_file(gate, "");

        Answer first_text = first_stop.wait();
        ASSERT_TRUE(first_text.ok) << first_text.text;
        EXPECT_NE(first_text.text.find("привет"), std::string::npos) << first_text.text;
        EXPECT_EQ(recording_folders(), std::vector<fs::path> { second });
        Answer second_text = client.call("dictation_stop", kStop);
        ASSERT_TRUE(second_text.ok) << second_text.text;
        EXPECT_NE(second_text.text.find("привет"), std::string::npos) << second_text.text;
        EXPECT_TRUE(recording_folders().empty());
        EXPECT_EQ(read_file(rt.tmp() / "mic" / "мои заметки.txt"), "моё");
    }
}

TEST_F(DictationCommands, a_recording_killed_half_way_is_removed_by_the_next_dictation)
{
    rt.script(kAsrToolName, recogniser_script("phrase 0.5 1.5 привет\n"));
    // A process of its own records and is killed while its file grows.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CommandClient own;
        if (!own.call("dictation_start").ok)
            _exit(1);
        for (;;)
            pause();
    }
    ASSERT_TRUE(wait_until([&] { return recording_folders().size() == 1; }));
    const fs::path killed = recording_folders()[0];
    wait_for_sound(killed);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(fs::exists(killed));

    // The next dictation's start takes the dead one's folder away, and nothing else.
    write_file(rt.tmp() / "mic" / "diktovka.wav.tovrin-x-1.tmp", "чужое");
    ASSERT_TRUE(client.call("dictation_start").ok);
    EXPECT_FALSE(fs::exists(killed));
    wait_for_sound(recording_folders()[0]);
    Answer stop = client.call("dictation_stop", kStop);
    ASSERT_TRUE(stop.ok) << stop.text;
    EXPECT_TRUE(recording_folders().empty());
    EXPECT_TRUE(fs::exists(rt.tmp() / "mic" / "diktovka.wav.tovrin-x-1.tmp"));
}

TEST_F(DictationCommands, the_dispatcher_s_end_ends_a_recording_and_removes_its_folder)
{
    rt.script(kAsrToolName, recogniser_script("phrase 0.5 1.5 привет\n"));
    ASSERT_TRUE(client.call("dictation_start").ok);
    ASSERT_EQ(recording_folders().size(), 1u);
    wait_for_sound(recording_folders()[0]);
    client.stop();
    EXPECT_TRUE(rt.tmp_entries().empty());

    // The microphone has been let go: the next dictation records.
    CommandClient next;
    ASSERT_TRUE(wait_until([&] { return next.call("dictation_start").ok; }));
    wait_for_sound(recording_folders()[0]);
    Answer stop = next.call("dictation_stop", kStop);
    EXPECT_TRUE(stop.ok) << stop.text;
}

TEST_F(DictationCommands, dead_empty_recording_folders_go_with_clear_temp_and_the_next_start)
{
    rt.script(kAsrToolName, recogniser_script("phrase 0.5 1.5 привет\n"));
    const fs::path mic = rt.tmp() / "mic";
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& folder : recording_folders())
            found.push_back(folder.filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    // What starts left whose mark could not be made; a folder of the person's, empty too, and
    // an unmarked one with a file in it stay.
    auto leave_dead = [&] {
        for (const char* name : { "4242-0", "4242-1" })
            fs::create_directories(mic / name);
    };
    fs::create_directories(mic / "мои");
    write_file(mic / "4242-9" / "чужое.txt", "x");
    leave_dead();
    Answer cleared = client.call("clear_temp");
    ASSERT_TRUE(cleared.ok) << cleared.text;
    EXPECT_EQ(names(), (std::vector<std::string> { "4242-9", "мои" }));

    leave_dead();
    ASSERT_TRUE(client.call("dictation_start").ok);
    const std::string own = std::to_string(getpid()) + "-0";
    std::vector<std::string> during = { "4242-9", own, "мои" };
    std::sort(during.begin(), during.end());
    EXPECT_EQ(names(), during);
    wait_for_sound(mic / own);
    Answer stop = client.call("dictation_stop", kStop);
    EXPECT_TRUE(stop.ok) << stop.text;
}

TEST_F(DictationCommands, a_recording_folder_without_room_for_its_mark_goes_and_the_cause_is_named)
{
    SKIP_UNLESS_ROOT("to mount a disk of its own");
    SmallDisk disk(1024 * 1024, 64);
    const fs::path tmp = disk / "tmp";
    fs::create_directories(tmp / "mic");
    ScopedEnv tmp_env("TOVRIN_TMP", tmp.string());
    // The start's clean-up takes the empty mic: room for mic again and a recording folder, none
    // for the folder's mark.
    disk.fill_inodes(1);
    Answer start = client.call("dictation_start");
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.text, "Не удалось создать папку: No space left on device (os error 28)");
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(tmp / "mic", ec) || !fs::exists(tmp / "mic"));
    EXPECT_EQ(client.call("dictation_state").text, "null");
}
