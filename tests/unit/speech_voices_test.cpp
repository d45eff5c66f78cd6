// The voice list (built-in folders, espeak-ng's listing, the line rules), the system voices'
// rate and words per minute, tokens.txt checks and where the speech libraries are looked for.

#include "speech/system_voices.h"
#include "speech/tts_engine.h"
#include "speech/voice_list.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace meldo {
namespace {

    using test::TempDir;
    namespace fs = std::filesystem;

    struct LineCase {
        const char* line;
        std::optional<Voice> voice;
    };

    TEST(SpeechVoices, windows_voice_lines_give_these_voices)
    {
        const LineCase cases[] = {
            { "Microsoft Irina Desktop|Female",
                Voice { "win:Microsoft Irina Desktop", "Ирина (женский, голос системы)" } },
            { "Microsoft Pavel Desktop|Male",
                Voice { "win:Microsoft Pavel Desktop", "Павел (мужской, голос системы)" } },
            { "  Microsoft Irina Desktop|Female \r",
                Voice { "win:Microsoft Irina Desktop", "Ирина (женский, голос системы)" } },
            { "Irina|FEMALE", Voice { "win:Irina", "Ирина (женский, голос системы)" } },
            { "Microsoft Pavel Mobile|Male",
                Voice { "win:Microsoft Pavel Mobile", "Pavel Mobile (мужской, голос системы)" } },
            { "Anna|Neutral", Voice { "win:Anna", "Anna (мужской, голос системы)" } },
            { "A|B|C", Voice { "win:A", "A (мужской, голос системы)" } },
            { "Russian_(Latvia)|male",
                Voice { "win:Russian_(Latvia)", "Русский (Латвия) (мужской, голос системы)" } },
            { "|Female", std::nullopt },
            { "Irina", std::nullopt },
            { "", std::nullopt },
        };
        for (const auto& c : cases)
            EXPECT_EQ(parse_windows_voice(c.line), c.voice) << c.line;
    }

    TEST(SpeechVoices, espeak_rows_give_voices_by_language_code)
    {
        const LineCase cases[] = {
            { " 5  ru              --/M      Russian            zle/ru               ",
                Voice { "win:ru", "Русский (мужской, голос системы)" } },
            { " 2  ru-lv           --/M      Russian_(Latvia)   zle/ru-LV            ",
                Voice { "win:ru-lv", "Русский (Латвия) (мужской, голос системы)" } },
            { " 5  ru              --/F      Anna               mb/anna  (en 10)",
                Voice { "win:ru", "Anna (женский, голос системы)" } },
            { "Pty Language       Age/Gender VoiceName          File                 Other "
              "Languages",
                std::nullopt },
            { " 5  ru", std::nullopt },
            { "", std::nullopt },
        };
        for (const auto& c : cases)
            EXPECT_EQ(parse_espeak_voice_row(c.line), c.voice) << c.line;
    }

    TEST(SpeechVoices, page_speeds_give_these_rates_and_words_per_minute)
    {
        struct Case {
            float speed;
            int rate;
            int words_per_minute;
        };
        const Case cases[] = {
            { 0.7f, -2, 140 },
            { 0.85f, -1, 157 },
            { 0.95f, 0, 175 },
            { 1.0f, 0, 175 },
            { 1.05f, 0, 175 },
            { 1.1f, 1, 195 },
            { 1.2f, 2, 218 },
            { 1.35f, 3, 243 },
            { 1.4f, 3, 243 },
            { 1.0625f, 1, 195 },
            { 0.9375f, -1, 157 },
            { 3.0f, 8, 421 },
            { 0.0f, -8, 73 },
            { 100.0f, 8, 421 },
            { std::numeric_limits<float>::quiet_NaN(), 0, 175 },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(system_voice_rate(c.speed), c.rate) << c.speed;
            EXPECT_EQ(system_voice_words_per_minute(system_voice_rate(c.speed)), c.words_per_minute)
                << c.speed;
        }
    }

    TEST(SpeechVoices, builtin_voices_are_those_whose_folders_exist)
    {
        TempDir root;
        EXPECT_TRUE(builtin_voices(root.path()).empty());
        fs::create_directories(root / "models" / "tts" / "dmitri");
        EXPECT_EQ(builtin_voices(root.path()),
            (std::vector<Voice> { { "dmitri", "Дмитрий (мужской)" } }));
        fs::create_directories(root / "models" / "tts" / "vits-piper-ru_RU-denis-medium-int8");
        EXPECT_EQ(builtin_voices(root.path()),
            (std::vector<Voice> {
                { "denis", "Денис (мужской)" }, { "dmitri", "Дмитрий (мужской)" } }));
    }

    TEST(SpeechVoices, the_packaged_folder_wins_over_the_short_one)
    {
        TempDir root;
        fs::path tts = root / "models" / "tts";
        EXPECT_EQ(
            voice_model_file(root.path(), "denis"), tts / "denis" / "ru_RU-denis-medium.onnx");
        fs::create_directories(tts / "denis");
        fs::create_directories(tts / "vits-piper-ru_RU-denis-medium-int8");
        EXPECT_EQ(voice_model_file(root.path(), "denis"),
            tts / "vits-piper-ru_RU-denis-medium-int8" / "ru_RU-denis-medium.onnx");
    }

    TEST(SpeechVoices, list_without_voice_folders_or_espeak_is_empty)
    {
        TempDir root;
        TempDir empty_bin;
        test::ScopedEnv path("PATH", empty_bin.path().string());
        EXPECT_TRUE(list_voices(root.path()).empty());
        EXPECT_EQ(voices_to_json(list_voices(root.path())), "[]");
    }

    TEST(SpeechVoices, list_holds_builtin_then_espeak_voices)
    {
        TempDir root;
        fs::create_directories(root / "models" / "tts" / "dmitri");
        auto voices = list_voices(root.path());
        // Debian's espeak-ng-data has these two Russian voices.
        ASSERT_EQ(voices.size(), 3u);
        EXPECT_EQ(voices[0], (Voice { "dmitri", "Дмитрий (мужской)" }));
        EXPECT_EQ(voices[1], (Voice { "win:ru", "Русский (мужской, голос системы)" }));
        EXPECT_EQ(voices[2], (Voice { "win:ru-lv", "Русский (Латвия) (мужской, голос системы)" }));
        const std::string expected
            = R"j([{"id":"dmitri","name":"Дмитрий (мужской)"},)j"
              R"j({"id":"win:ru","name":"Русский (мужской, голос системы)"}])j";
        EXPECT_EQ(voices_to_json({ voices[0], voices[1] }), expected);
    }

    TEST(SpeechVoices, tokens_the_library_reads_without_ending_the_process)
    {
        struct Case {
            const char* text;
            bool readable;
        };
        const Case cases[] = {
            { "_ 0\n^ 1\n$ 2\n  3\nа 4\n", true },
            { "_ 0\r\n^ 1\r\n$ 2\r\n", true },
            { "_ 0\n^ 1\n$ 2\nɕ 3", true },
            { "_ 0\n^ 1\n", false }, // no end mark
            { "_ 0\n^ 1\n$ 2\nab 3\n", false }, // two characters
            { "_ 0\n^ 1\n$ 2\n_ 3\n", false }, // repeated
            { "_ 0\n^ 1\n$ 2\n\n", false }, // an empty line
            { "_ 0\n^ 1\n$ 2\nx 3 4\n", false }, // text after the number
            { "_ 0\n^ 1\n$ 2\nx y\n", false }, // no number
            { "_ 0\n^ 1\n$ 2\n\xff 3\n", false }, // not UTF-8
            { "", false },
        };
        for (const auto& c : cases)
            EXPECT_EQ(is_readable_piper_tokens(c.text), c.readable) << c.text;
    }

    TEST(SpeechVoices, libraries_are_found_beside_the_tools_or_in_their_lib_folder)
    {
        TempDir dir;
        fs::path bin = dir / "engine" / "bin";
        fs::path lib = dir / "engine" / "lib";
        fs::create_directories(bin);
        fs::create_directories(lib);

        auto none = find_speech_libraries(bin);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message, "Не найдена библиотека озвучки libsherpa-onnx-c-api.so");

        test::write_file(lib / "libsherpa-onnx-c-api.so", "");
        auto no_runtime = find_speech_libraries(bin);
        ASSERT_FALSE(no_runtime);
        EXPECT_EQ(no_runtime.error().message, "Не найдена библиотека libonnxruntime.so");

        test::write_file(lib / "libonnxruntime.so", "");
        auto in_lib = find_speech_libraries(bin);
        ASSERT_TRUE(in_lib);
        EXPECT_EQ(in_lib->c_api, bin / ".." / "lib" / "libsherpa-onnx-c-api.so");
        EXPECT_EQ(in_lib->onnxruntime, bin / ".." / "lib" / "libonnxruntime.so");

        test::write_file(bin / "libonnxruntime.so", "");
        EXPECT_EQ(find_speech_libraries(bin)->onnxruntime, bin / "libonnxruntime.so");
        test::write_file(bin / "libsherpa-onnx-c-api.so", "");
        EXPECT_EQ(find_speech_libraries(bin)->c_api, bin / "libsherpa-onnx-c-api.so");
    }

} // namespace
} // namespace meldo
