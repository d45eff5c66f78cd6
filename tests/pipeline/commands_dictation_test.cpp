// The dictation commands through the dispatcher: recording from a PulseAudio server of the
// test's own, the recording transcribed by the stand-in recogniser as the job "dictation".

#include "command_client.h"
#include "core/json.h"
#include "history/history.h"
#include "pulse_server.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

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
    EXPECT_TRUE(fs::exists(rt.tmp() / "mic" / "diktovka.wav"));
    EXPECT_TRUE(list_entries().empty());
}
