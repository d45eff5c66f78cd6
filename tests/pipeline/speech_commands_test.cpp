// tts_voices and tts_speak through the dispatcher, with the real speech library, a test voice
// and espeak-ng.

#include "command_client.h"
#include "core/json.h"
#include "runtime_fixture.h"
#include "speech/builtin_voices.h"
#include "speech_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace meldo;
using namespace meldo::test;

namespace {

class SpeechCommands : public ::testing::Test {
protected:
    void SetUp() override { drop_tts_engine(); }
    void TearDown() override
    {
        client.stop();
        drop_tts_engine();
    }

    void install_voice()
    {
        install_speech_libraries(rt.root() / "engines" / "sherpa-onnx");
        make_test_voice(voice_folder(rt.root(), "dmitri"), "dmitri");
    }

    TestRuntime rt;
    CommandClient client;
};

TEST_F(SpeechCommands, voices_without_folders_or_espeak_are_an_empty_list)
{
    TempDir empty_bin;
    ScopedEnv path("PATH", empty_bin.path().string());
    EXPECT_EQ(client.call("tts_voices").text, "[]");
}

TEST_F(SpeechCommands, voices_are_the_builtin_then_the_system_ones)
{
    fs::create_directories(voice_folder(rt.root(), "dmitri"));
    Answer answer = client.call("tts_voices");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text,
        R"j([{"id":"dmitri","name":"Дмитрий (мужской)"},)j"
        R"j({"id":"win:ru","name":"Русский (мужской, голос системы)"},)j"
        R"j({"id":"win:ru-lv","name":"Русский (Латвия) (мужской, голос системы)"}])j");

    TempDir empty_bin;
    ScopedEnv path("PATH", empty_bin.path().string());
    EXPECT_EQ(client.call("tts_voices").text, R"j([{"id":"dmitri","name":"Дмитрий (мужской)"}])j");
}

TEST_F(SpeechCommands, speaking_to_listen_answers_the_wav_bytes)
{
    install_voice();
    // saveTo absent or null, the speed an integer or a fraction.
    for (std::string args : { R"({"voice":"dmitri","text":" Привет ","speed":1})",
             R"({"voice":"dmitri","text":"Привет","speed":1.25,"saveTo":null})" }) {
        Answer answer = client.call("tts_speak", args);
        ASSERT_TRUE(answer.ok) << answer.text;
        fs::path file = rt.tmp() / "ozvuchka.wav";
        std::string prefix = R"({"path":)" + json::quote(file.string()) + R"(,"saved":false,)";
        EXPECT_TRUE(answer.text.starts_with(prefix + R"("seconds":)")) << answer.text;
        auto parsed = json::parse(answer.text);
        ASSERT_TRUE(parsed);
        const json::Value& value = parsed->root();
        std::string bytes;
        for (const auto& number : value["wav"])
            bytes.push_back(static_cast<char>(number.get<int>()));
        EXPECT_EQ(bytes, read_file(file));
        EXPECT_EQ(read_wav_header(bytes).data_bytes / 2 / 22050.0, value["seconds"].get<double>());
    }
}

TEST_F(SpeechCommands, speaking_into_a_file_answers_it_saved)
{
    install_voice();
    fs::path file = rt.work() / "речь.wav";
    Answer answer = client.call("tts_speak",
        R"({"voice":"win:ru","text":"Привет","speed":0.7,"saveTo":)" + json::quote(file.string())
            + "}");
    ASSERT_TRUE(answer.ok) << answer.text;
    auto parsed = json::parse(answer.text);
    ASSERT_TRUE(parsed);
    const json::Value& value = parsed->root();
    EXPECT_EQ(value["path"], file.string());
    EXPECT_EQ(value["saved"], true);
    EXPECT_EQ(value["wav"].dump(), "[]");
    EXPECT_EQ(read_file(file).substr(0, 4), "RIFF");
    EXPECT_FALSE(fs::exists(rt.tmp() / "ozvuchka.wav"));

    // Should the page go while the voice speaks, a speech saved into a file waits for the next
    // page; one to listen to does not.
    EXPECT_TRUE(client.send_unheard("tts_speak", R"({"voice":"win:ru","text":"Привет","speed":1})")
                    .wait()
                    .ok);
    Answer unheard = client
                         .send_unheard("tts_speak",
                             R"({"voice":"win:ru","text":"Пока","speed":1,"saveTo":)"
                                 + json::quote(file.string()) + "}")
                         .wait();
    ASSERT_TRUE(unheard.ok) << unheard.text;
    EXPECT_EQ(client.call("held_answers").text,
        R"([{"command":"tts_speak","ok":true,"answer":)" + unheard.text + "}]");
}

TEST_F(SpeechCommands, failures_answer_the_speaking_message)
{
    install_voice();
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        { R"({"voice":"dmitri","text":" \n ","speed":1})", "Нечего озвучивать: текст пустой" },
        { R"({"voice":"denis","text":"да","speed":1})",
            "Не найден голос: "
                + (rt.root() / "models/tts/denis/ru_RU-denis-medium.onnx").string() },
        { R"({"voice":"dmitri","text":"да","speed":1,"saveTo":"/nonexistent/x.wav"})",
            "Не удалось сохранить /nonexistent/x.wav: No such file or directory (os error 2)" },
        { R"({"voice":"win:xx","text":"да","speed":1})",
            "Голос системы не смог озвучить: Error: The specified espeak-ng voice does not "
            "exist." },
    };
    for (const auto& c : cases) {
        Answer answer = client.call("tts_speak", c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_EQ(answer.text, c.message) << c.args;
    }
}

} // namespace
