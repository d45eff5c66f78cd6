// The command dispatcher as the page meets it: matching names, reading arguments, answering
// once, and the commands that answer from the settings, the archive, the temporary folder and
// dictation and speech with no microphone and no voice.

#include "command_client.h"
#include "commands/handlers.h"
#include "history/history.h"
#include "platform/folder_lock.h"
#include "pulse_server.h"
#include "settings/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace meldo;
using namespace meldo::test;

namespace {

struct Commands : ::testing::Test {
    TempDir dir;
    ScopedEnv appdata { "APPDATA", (dir / "appdata").string() };
    ScopedEnv tmp { "TOVRIN_TMP", (dir / "tmp").string() };
    ScopedEnv runtime { "TOVRIN_RUNTIME", (dir / "runtime").string() };
    // Nothing listens there: an update check fails at once.
    ScopedEnv update_url { "TOVRIN_UPDATE_URL", "https://127.0.0.1:1/updates/meldo.json" };
    // No sound server: no microphone, whatever the machine has.
    NoPulseServer no_sound_server;
    CommandClient client;

    // An empty runtime folder of the test's own: one that does not exist would give way to the
    // next place the program looks, the source tree's runtime/ among them.
    void SetUp() override { fs::create_directory(dir / "runtime"); }

    fs::path settings_file() const
    {
        return dir / "appdata" / "Tovrin" / "meldo" / "settings.json";
    }
};

const char* const kSegment = R"({"start":0.5,"end":1.5,"text":"привет"})";

} // namespace

TEST_F(Commands, names_match_exactly_or_not_at_all)
{
    for (std::string name : { "Reveal", "reveal ", " reveal", "REVEAL", "", "history-list",
             "settings_get\n", "check_updates" }) {
        auto [handled, pending] = client.send(name, "{}");
        EXPECT_EQ(handled, commands::Handled::No) << name;
        EXPECT_EQ(pending.count(), 0) << name;
    }
}

TEST_F(Commands, the_first_argument_that_cannot_be_read_rejects_the_call)
{
    const std::string formats = R"(,"denoise":true,"diarize":false,"formats":)";
    struct Case {
        std::string command;
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        { "transcribe", "{}",
            "invalid args `jobId` for command `transcribe`: command transcribe missing required "
            "key jobId" },
        { "transcribe", R"({"jobId":5})",
            "invalid args `jobId` for command `transcribe`: invalid type: integer `5`, expected a "
            "string" },
        { "transcribe", R"({"jobId":"j","path":"/a.wav")" + formats + R"("docx"})",
            "invalid args `formats` for command `transcribe`: invalid type: string \"docx\", "
            "expected a sequence" },
        { "transcribe", R"({"jobId":"j","path":"/a.wav")" + formats + R"([1]})",
            "invalid args `formats` for command `transcribe`: invalid type: integer `1`, expected "
            "a string" },
        // Not an object: every key is missing.
        { "cancel_job", R"(["j"])",
            "invalid args `jobId` for command `cancel_job`: command cancel_job missing required "
            "key jobId" },
        { "history_search", "",
            "invalid args `query` for command `history_search`: command history_search missing "
            "required key query" },
        { "cancel_job", R"({"jobId":null})",
            "invalid args `jobId` for command `cancel_job`: invalid type: null, expected a "
            "string" },
        { "settings_save", "{}",
            "invalid args `value` for command `settings_save`: command settings_save missing "
            "required key value" },
        { "settings_save", R"({"value":null})",
            "invalid args `value` for command `settings_save`: invalid type: null, expected struct "
            "Settings" },
        { "settings_save", R"({"value":7})",
            "invalid args `value` for command `settings_save`: invalid type: integer `7`, expected "
            "struct Settings" },
        { "settings_save", R"({"value":"{}"})",
            "invalid args `value` for command `settings_save`: invalid type: string \"{}\", "
            "expected struct Settings" },
        { "save_result", R"({"path":"/a.wav","segments":[{"end":1,"text":"x"}],"formats":["txt"]})",
            "invalid args `segments` for command `save_result`: missing field `start`" },
        { "remove_pauses", R"({"path":"/a.wav","segments":[],"dropFillers":"yes"})",
            "invalid args `dropFillers` for command `remove_pauses`: invalid type: string \"yes\", "
            "expected a boolean" },
        { "tts_speak", R"({"voice":"denis","text":"да","speed":"1"})",
            "invalid args `speed` for command `tts_speak`: invalid type: string \"1\", expected "
            "f64" },
        { "tts_speak", R"({"voice":"denis","text":"да","speed":1,"saveTo":5})",
            "invalid args `saveTo` for command `tts_speak`: invalid type: integer `5`, expected a "
            "string" },
        { "dictation_stop", R"({"denoise":1})",
            "invalid args `denoise` for command `dictation_stop`: invalid type: integer `1`, "
            "expected a boolean" },
        { "history_get", R"({"ID":"x"})",
            "invalid args `id` for command `history_get`: command history_get missing required key "
            "id" },
        // Arguments the reader refuses: the first key the command reads carries the reason, and
        // a command that reads none is refused without a key.
        { "settings_save", R"({"value":{"threads":1,"threads":2}})",
            "invalid args `value` for command `settings_save`: duplicate field `threads`" },
        { "save_result",
            R"({"path":"/a.wav","segments":[{"start":1,"start":2,"end":3,"text":"x"}],"formats":[]})",
            "invalid args `path` for command `save_result`: duplicate field `start`" },
        { "reveal", R"({"path":"/a","path":"/b"})",
            "invalid args `path` for command `reveal`: duplicate field `path`" },
        { "settings_get", R"({"note":"x","note":"y"})",
            "invalid args for command `settings_get`: duplicate field `note`" },
        { "check_update", R"({"note":"x\ud83d"})",
            "invalid args for command `check_update`: parse error at line 1, column 17: syntax "
            "error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
            "followed by U+DC00..U+DFFF; last read: '\"x\\ud83d\"'" },
        { "open_url", R"({"url":"https://x\udc00"})",
            "invalid args `url` for command `open_url`: parse error at line 1, column 23: syntax "
            "error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow "
            "U+D800..U+DBFF; last read: '\"https://x\\udc00'" },
        { "tts_speak", R"({"voice":"denis","text":"да","speed":1e400})",
            "invalid args `voice` for command `tts_speak`: number overflow parsing '1e400'" },
        { "cancel_job", "{\"jobId\":\"\xFF\"}",
            "invalid args `jobId` for command `cancel_job`: parse error at line 1, column 11: "
            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
            "read: '\"\uFFFD'" },
        { "cancel_job", "{\"jobId\":" + std::string(200, '[') + std::string(200, ']') + "}",
            "invalid args `jobId` for command `cancel_job`: recursion limit exceeded at line 1, "
            "column 137" },
    };
    for (const auto& c : cases) {
        Answer answer = client.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_EQ(answer.text, c.message) << c.command << " " << c.args;
    }
    // Nothing ran: no job folder, no settings file, no event.
    EXPECT_FALSE(fs::exists(dir / "tmp"));
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(client.events().empty());
}

TEST_F(Commands, a_bytes_payload_rejects_a_command_that_reads_arguments)
{
    auto [handled, pending] = client.send("reveal", "", std::vector<std::uint8_t> { 1, 2, 3 });
    EXPECT_EQ(handled, commands::Handled::Yes);
    Answer answer = pending.wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
        "invalid args `path` for command `reveal`: command reveal expected a "
        "value for key path but the IPC call used a bytes payload");

    // A command that reads no argument does not look at the payload.
    auto [about_handled, about] = client.send("about_info", "", std::vector<std::uint8_t> { 1 });
    EXPECT_TRUE(about.wait().ok);
}

TEST_F(Commands, every_handled_call_is_answered_exactly_once)
{
    std::vector<PendingAnswer> answers;
    for (std::string name :
        { "settings_get", "about_info", "runtime_info", "history_list", "history_clear",
            "clear_temp", "dictation_mic", "dictation_start", "dictation_state", "held_answers",
            "running_work", "tts_voices", "check_update", "dictation_stop", "transcribe" })
        answers.push_back(client.send(name, R"({"denoise":false})").second);
    client.stop(); // waits for every task
    for (const auto& answer : answers)
        EXPECT_EQ(answer.count(), 1);
}

TEST_F(Commands, settings_are_read_and_saved_whole)
{
    Answer defaults = client.call("settings_get");
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.text, settings_to_json(settings_default()));

    // An empty object is a whole record of defaults.
    ASSERT_TRUE(client.call("settings_save", R"({"value":{}})").ok);
    EXPECT_EQ(read_file(settings_file()), settings_file_text(settings_default()));

    Answer saved = client.call(
        "settings_save", R"({"value":{"sub_line":60,"theme":"dark","check_updates":false}})");
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(saved.text, "null");
    Settings expected = settings_default();
    expected.sub_line = 60;
    expected.theme = "dark";
    expected.check_updates = false;
    EXPECT_EQ(client.call("settings_get").text, settings_to_json(expected));

    // A rejected value leaves the file as it was.
    EXPECT_FALSE(client.call("settings_save", R"({"value":{"sub_line":-1}})").ok);
    EXPECT_EQ(read_file(settings_file()), settings_file_text(expected));
}

TEST_F(Commands, a_settings_folder_that_cannot_be_made_fails_with_the_phrase)
{
    write_file(dir / "appdata" / "Tovrin", "a file where the folder should be");
    Answer answer = client.call("settings_save", R"({"value":{}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("Не удалось создать папку настроек: ")) << answer.text;
}

TEST_F(Commands, about_info_answers_the_credits_in_key_order)
{
    Answer answer = client.call("about_info");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text,
        R"j({"components":[)j"
        R"j({"license":"MIT","name":"GigaAM v3 (распознавание русской речи, Сбер)"},)j"
        R"j({"license":"Apache 2.0","name":"sherpa-onnx (движок)"},)j"
        R"j({"license":"MIT","name":"Silero VAD (нарезка по паузам)"},)j"
        R"j({"license":"MIT","name":"pyannote segmentation 3.0 (разметка голосов)"},)j"
        R"j({"license":"Apache 2.0","name":"3D-Speaker CAM++ (узнавание голоса)"},)j"
        R"j({"license":"Apache 2.0","name":"GTCRN (шумоподавление)"},)j"
        R"j({"license":"LGPL v3","name":"FFmpeg (чтение форматов)"},)j"
        R"j({"license":"LGPL 2.1","name":"GTK 3, C++, WebKitGTK"},)j"
        R"j({"license":"SIL Open Font License","name":"Шрифты Unbounded, Inter"}],)j"
        R"j("version":"1.0.2"})j");
}

TEST_F(Commands, clear_temp_removes_only_what_the_program_left_and_counts_it)
{
    EXPECT_EQ(client.call("clear_temp").text, "0"); // no folder at all

    // The program's leftovers in the user's own temporary folder: a killed job's folder, the
    // dictation's recording, the speech played in the window, a media edit's working file.
    const fs::path tmp = dir / "tmp" / platform::user_temp_name();
    fs::create_directories(tmp);
    ASSERT_TRUE(platform::FolderLock::create(tmp / "job_x").value());
    fs::create_directories(tmp / "job_x" / "deep");
    write_file(tmp / "job_x" / "deep" / "audio.wav", "1");
    write_file(tmp / "mic" / "diktovka.wav", "2");
    write_file(tmp / "ozvuchka.wav", "3");
    write_file(tmp / "cut.tovrin-12-3.txt", "4");
    // The user's own, in a temporary folder shared with them: names alike, never marked.
    const char* users[] = { "a.wav", "job_2024/notes.txt", "cut-notes.txt", "mic2/diktovka.wav",
        "job_x.txt", "ozvuchka.wav.bak" };
    for (const char* name : users)
        write_file(tmp / name, "user");
    fs::create_directories(dir / "appdata");
    write_file(dir / "appdata" / "keep.txt", "kept");
    fs::create_directory_symlink(dir / "appdata", tmp / "job_link");

    EXPECT_EQ(client.call("clear_temp").text, "4");
    for (const char* name : users)
        EXPECT_EQ(read_file(tmp / name), "user") << name;
    for (const char* name : { "job_x", "mic", "ozvuchka.wav", "cut.tovrin-12-3.txt" })
        EXPECT_FALSE(fs::exists(tmp / name)) << name;
    EXPECT_TRUE(fs::is_symlink(tmp / "job_link"));
    EXPECT_EQ(read_file(dir / "appdata" / "keep.txt"), "kept");
    EXPECT_EQ(client.call("clear_temp").text, "0");
}

TEST_F(Commands, save_result_writes_the_chosen_formats_and_refuses_a_nul)
{
    fs::create_directories(dir / "rec");
    std::string source = (dir / "rec" / "talk.wav").string();
    std::string args = R"({"path":)" + json::quote(source) + R"(,"segments":[)" + kSegment
        + R"(],"formats":["txt","unknown"]})";
    Answer answer = client.call("save_result", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    std::string plain = (dir / "rec" / "talk — расшифровка.txt").string();
    std::string timed = (dir / "rec" / "talk — расшифровка с таймкодами.txt").string();
    EXPECT_EQ(answer.text, "[" + json::quote(plain) + "," + json::quote(timed) + "]");
    EXPECT_TRUE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(history_dir()));

    // "talk.wav\0.x" would be read as talk.wav by the system.
    Answer refused = client.call("save_result",
        R"({"path":)" + json::quote(source + std::string("\0.x", 3))
            + R"(,"segments":[],"formats":["txt"]})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Файл не найден");
}

TEST_F(Commands, history_commands_answer_the_archive)
{
    EXPECT_EQ(client.call("history_list").text, "[]");
    history_save("/записи/встреча.mp3", 61.5, 7.25, { "/out/встреча.docx" },
        { { 1, 2, "Привет, команда", 1, std::nullopt },
            { 3, 4, "Бюджет готов", 2, std::nullopt } });
    history_save("/записи/звонок.mp3", 10, 1, {},
        { { 0, 1, "Бюджет не готов", std::nullopt, std::nullopt } });

    auto items = list_entries();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(client.call("history_list").text, commands::json_array(items));

    Answer entry = client.call("history_get", R"({"id":)" + json::quote(items[1].id) + "}");
    EXPECT_EQ(entry.text, to_json(*load_entry(items[1].id)));
    EXPECT_EQ(client.call("history_get", R"({"id":"нет-такого"})").text, "null");
    EXPECT_EQ(client.call("history_get", R"({"id":"../appdata"})").text, "null");

    Answer hits = client.call("history_search", R"({"query":"БЮДЖЕТ"})");
    EXPECT_EQ(hits.text, commands::json_array(search_entries("БЮДЖЕТ", 200)));
    EXPECT_EQ(search_entries("БЮДЖЕТ", 200).size(), 2u);

    EXPECT_EQ(
        client.call("history_delete", R"({"id":)" + json::quote(items[0].id) + "}").text, "null");
    EXPECT_EQ(list_entries().size(), 1u);
    Answer refused = client.call("history_delete", R"({"id":"../x"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("Не удалось удалить: ")) << refused.text;

    EXPECT_EQ(client.call("history_clear").text, "1");
    EXPECT_EQ(client.call("history_list").text, "[]");
}

TEST_F(Commands, runtime_info_reports_what_is_missing)
{
    Answer answer = client.call("runtime_info");
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(
        answer.text.starts_with(R"({"ok":false,"root":)" + json::quote((dir / "runtime").string())))
        << answer.text;
}

TEST_F(Commands, dictation_answers_as_without_a_microphone)
{
    EXPECT_EQ(client.call("dictation_mic").text, "null");
    EXPECT_EQ(client.call("dictation_state").text, "null");
    Answer start = client.call("dictation_start");
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.text,
        "Микрофон не найден. Подключите микрофон и разрешите доступ к нему в "
        "настройках системы.");
    Answer stop = client.call("dictation_stop", R"({"denoise":true})");
    EXPECT_FALSE(stop.ok);
    EXPECT_EQ(stop.text, "Запись не идёт");
    EXPECT_TRUE(client.events().empty());
}
