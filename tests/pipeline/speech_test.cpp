// Speaking through the real parts: the sherpa-onnx C library with a small Piper-shaped test
// voice, espeak-ng for the system voices, and the program's --say mode.

#include "core/text.h"
#include "engine/job_table.h"
#include "platform/process.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"
#include "speech/builtin_voices.h"
#include "speech/speak.h"
#include "speech/speech_request.h"
#include "speech/speech_worker.h"
#include "speech/voices.h"
#include "speech_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace meldo {
namespace {

    using test::names_in;
    using test::TempDir;
    namespace fs = std::filesystem;

    std::string repeat(std::string_view text, std::size_t times)
    {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += text;
        return out;
    }

    class Speech : public ::testing::Test {
    protected:
        void SetUp() override
        {
            drop_tts_engine();
            test::install_speech_libraries(engine());
            test::make_test_voice(test::voice_folder(root(), "dmitri"), "dmitri");
        }
        void TearDown() override { drop_tts_engine(); }

        fs::path root() const { return m_runtime.root(); }
        fs::path engine() const { return root() / "engines" / "sherpa-onnx"; }
        fs::path work() const { return m_runtime.work(); }

        Result<double> say(std::string_view voice, std::string_view text, const fs::path& output,
            float speed = 1.0f)
        {
            return speak(root(), engine(), voice, text, speed, output);
        }

        std::string error_of(std::string_view voice, std::string_view text, float speed = 1.0f)
        {
            auto result = say(voice, text, work() / "out.wav", speed);
            return result ? std::string("(spoke)") : result.error().message;
        }

        test::TestRuntime m_runtime;
    };

    TEST_F(Speech, builtin_voice_speaks_through_the_library)
    {
        fs::path output = work() / "out.wav";
        test::write_file(output, "an older file, replaced");
        auto seconds = say("dmitri", "  Привет, мир!\n", output);
        ASSERT_TRUE(seconds) << seconds.error().message;
        std::string wav = test::read_file(output);
        auto info = test::read_wav_header(wav);
        EXPECT_EQ(info.sample_rate, 22050u);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.bits, 16);
        EXPECT_GT(*seconds, 0.1);
        EXPECT_DOUBLE_EQ(*seconds, info.data_bytes / 2 / 22050.0);
    }

    TEST_F(Speech, texts_refused_before_any_voice_is_looked_at)
    {
        EXPECT_EQ(error_of("dmitri", ""), "Нечего озвучивать: текст пустой");
        EXPECT_EQ(error_of("nobody", " \n\t\u3000 "), "Нечего озвучивать: текст пустой");
        EXPECT_EQ(error_of("win:ru", "\n"), "Нечего озвучивать: текст пустой");

        // 20,000 Cyrillic letters pass the length check (and then meet the missing voice).
        std::string longest = "  " + repeat("ж", 20'000) + "\n";
        EXPECT_EQ(error_of("nobody", longest),
            "Не найден голос: " + (root() / "models/tts/nobody/ru_RU-nobody-medium.onnx").string());
        for (const char* voice : { "dmitri", "nobody", "win:ru" }) {
            EXPECT_EQ(error_of(voice, repeat("ж", 20'001)),
                "Слишком длинный текст: за один раз до 20 000 символов");
        }
    }

    TEST_F(Speech, ids_that_only_look_like_system_voices_are_builtin)
    {
        for (const char* id : { "win", "Win:ru", "WIN:ru" }) {
            std::string model = (voice_model_file(root(), id)).string();
            EXPECT_EQ(error_of(id, "да"), "Не найден голос: " + model) << id;
        }
    }

    TEST_F(Speech, ids_that_are_no_plain_name_are_refused_before_any_path_is_made)
    {
        // The message names the id itself: no folder or model path was built from it.
        struct Case {
            std::string id;
            std::string shown;
        };
        const Case cases[] = {
            { "/etc/passwd", "/etc/passwd" },
            { (root() / "models/tts/dmitri").string(), (root() / "models/tts/dmitri").string() },
            { "../dmitri", "../dmitri" },
            { "x/../../dmitri", "x/../../dmitri" },
            { "dmitri/", "dmitri/" },
            { "..", ".." },
            { "dmi..tri", "dmi..tri" },
            { std::string("dmitri\0x", 8), "dmitri\uFFFDx" },
            { "win:/etc/passwd", "win:/etc/passwd" },
            { "win:../ru", "win:../ru" },
            { "win:zle/ru", "win:zle/ru" },
            { std::string("win:ru\0", 7), "win:ru\uFFFD" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(error_of(c.id, "да"), "Не найден голос: " + c.shown) << c.shown;
        EXPECT_FALSE(fs::exists(work() / "out.wav"));
        // A plain name still speaks.
        EXPECT_EQ(error_of("dmitri", "да"), "(spoke)");
    }

    TEST_F(Speech, broken_voice_folders_are_refused_without_ending_the_process)
    {
        struct Case {
            const char* id;
            std::function<void(const fs::path&)> spoil;
            std::string message; // after the folder
        };
        const Case cases[] = {
            { "denis", [](const fs::path& f) { fs::remove(f / "tokens.txt"); }, "/tokens.txt" },
            { "denis", [](const fs::path& f) { fs::remove(f / "ru_RU-denis-medium.onnx"); },
                "/ru_RU-denis-medium.onnx" },
            { "denis", [](const fs::path& f) { fs::remove(f / "espeak-ng-data"); },
                "/espeak-ng-data/phontab" },
            { "denis",
                [](const fs::path& f) {
                    fs::remove(f / "tokens.txt");
                    fs::create_directory(f / "tokens.txt");
                },
                "/tokens.txt" },
        };
        for (const auto& c : cases) {
            fs::path folder = test::voice_folder(root(), c.id);
            fs::remove_all(folder);
            test::make_test_voice(folder, c.id);
            c.spoil(folder);
            EXPECT_EQ(error_of(c.id, "да"), "Не найден голос: " + folder.string() + c.message);
        }
        fs::path folder = test::voice_folder(root(), "denis");
        fs::remove_all(folder);
        test::make_test_voice(folder, "denis");
        test::write_file(folder / "tokens.txt", "_ 0\n^ 1\n");
        EXPECT_EQ(error_of("denis", "да"), "Движок озвучки не смог загрузить голос");
        // The process goes on, and so does the library.
        EXPECT_EQ(error_of("dmitri", "да"), "(spoke)");
    }

    // A voice whose download was cut short: its model is a third of what it was, and the
    // library ends its whole process on it.
    void cut_model_short(const fs::path& model)
    {
        fs::resize_file(model, fs::file_size(model) / 3);
    }

    // The process ids of this test's living speech workers (its children that run the worker's
    // executable).
    std::vector<pid_t> speech_workers()
    {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string stat = test::read_file(entry.path() / "stat");
            std::error_code ec;
            fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
            std::size_t end = stat.rfind(')');
            if (end == std::string::npos || stat.size() < end + 4 || stat[end + 2] == 'Z')
                continue;
            pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + end + 4));
            if (parent == ::getpid() && exe.filename() == kSpeechWorkerName)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }

    // A request whose fresh worker is held at `moment` (hold_at.c: "dlopen" while it loads the
    // voice, "fsync" once it has spoken and written all but the file's place) and killed there
    // from outside. `at_kill` sees the folders as they are at that moment.
    Result<double> say_with_worker_killed_at(std::string_view moment,
        std::function<Result<double>()> request, std::function<void(pid_t worker)> at_kill)
    {
        TempDir marks;
        const fs::path reached = marks.path() / "reached";
        drop_tts_engine();
        std::future<Result<double>> spoken;
        {
            test::ScopedEnv preload("LD_PRELOAD", MELDO_HOLD_AT);
            test::ScopedEnv at("HOLD_AT", std::string(moment));
            test::ScopedEnv mark("HOLD_AT_REACHED", reached.string());
            spoken = std::async(std::launch::async, std::move(request));
            EXPECT_TRUE(test::wait_until([&] { return fs::exists(reached); }));
        }
        auto workers = speech_workers();
        EXPECT_EQ(workers.size(), 1u);
        if (workers.size() == 1) {
            at_kill(workers.front());
            ::kill(workers.front(), SIGKILL);
        }
        return spoken.get();
    }

    TEST_F(Speech, a_worker_killed_while_speaking_says_so_and_leaves_nothing_beside_the_output)
    {
        fs::path output = work() / "out.wav";
        test::write_file(output, "older speech");
        auto result = say_with_worker_killed_at(
            "fsync", [&] { return say("dmitri", "Привет, мир", output); },
            [&](pid_t) {
                // The voice was loaded in this very request, and the file the worker was handed
                // is there beside the output with its lock file, both the program's.
                auto names = names_in(work());
                ASSERT_EQ(names.size(), 3u);
                const std::string working = "out.wav.tovrin-" + std::to_string(::getpid()) + "-";
                EXPECT_TRUE(names[1].starts_with(working) && names[1].ends_with(".tmp"))
                    << names[1];
                EXPECT_EQ(names[2], names[1] + ".lock");
            });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
            "Озвучка прервалась: движок озвучки остановлен сигналом SIGKILL (Killed)");
        EXPECT_EQ(names_in(work()), std::vector<std::string> { "out.wav" });
        EXPECT_EQ(test::read_file(output), "older speech");

        // Through a link, the file is beside the file the link leads to.
        fs::create_directory(work() / "real");
        test::write_file(work() / "real" / "target.wav", "older speech");
        fs::create_symlink("real/target.wav", work() / "link.wav");
        result = say_with_worker_killed_at(
            "fsync", [&] { return say("dmitri", "два", work() / "link.wav"); },
            [&](pid_t) { EXPECT_EQ(names_in(work() / "real").size(), 3u); });
        ASSERT_FALSE(result);
        EXPECT_EQ(names_in(work() / "real"), std::vector<std::string> { "target.wav" });
        EXPECT_EQ(test::read_file(work() / "real" / "target.wav"), "older speech");

        // The next request has a worker of its own.
        EXPECT_EQ(error_of("dmitri", "три"), "(spoke)");
    }

    TEST_F(Speech, a_worker_killed_while_loading_the_voice_names_the_kill_not_the_voice)
    {
        auto result = say_with_worker_killed_at(
            "dlopen", [&] { return say("dmitri", "Привет", work() / "out.wav"); }, [](pid_t) {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
            "Озвучка прервалась: движок озвучки остановлен сигналом SIGKILL (Killed)");
        EXPECT_TRUE(fs::is_empty(work()));
        EXPECT_EQ(error_of("dmitri", "раз"), "(spoke)");
    }

    TEST_F(Speech, a_damaged_voice_fails_its_request_and_the_next_voice_speaks)
    {
        test::make_test_voice(test::voice_folder(root(), "denis"), "denis");
        cut_model_short(voice_model_file(root(), "denis"));
        const std::string damaged
            = "Голос «Денис» не удалось загрузить: файл голоса повреждён или не подходит";
        ASSERT_EQ(error_of("dmitri", "раз"), "(spoke)");
        // Each request meets a fresh worker, and the damaged voice fails each time.
        for (int i = 0; i < 2; ++i) {
            auto result = say("denis", "два", work() / "denis.wav");
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, damaged);
        }
        EXPECT_FALSE(fs::exists(work() / "denis.wav"));
        EXPECT_EQ(error_of("dmitri", "три"), "(spoke)");
    }

    TEST_F(Speech, one_worker_is_kept_and_one_that_ended_while_idle_is_replaced)
    {
        ASSERT_EQ(error_of("dmitri", "раз"), "(spoke)");
        ASSERT_EQ(error_of("dmitri", "два"), "(spoke)");
        auto workers = speech_workers();
        ASSERT_EQ(workers.size(), 1u);

        kill_all_jobs(); // the worker is a tool of no job
        // Until it is reaped, a killed worker may still hold its pipes.
        const fs::path killed = "/proc/" + std::to_string(workers.front());
        ASSERT_TRUE(test::wait_until([&] { return !fs::exists(killed); }));
        EXPECT_EQ(error_of("dmitri", "три"), "(spoke)");
        auto replaced = speech_workers();
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_NE(replaced.front(), workers.front());
        drop_tts_engine();
        EXPECT_TRUE(speech_workers().empty());
    }

    TEST_F(Speech, cached_engine_is_reused_and_replaced_for_another_voice)
    {
        fs::path model = voice_model_file(root(), "dmitri");
        ASSERT_EQ(error_of("dmitri", "раз"), "(spoke)");
        // A loaded voice no longer needs its files...
        fs::rename(model, work() / "kept.onnx");
        EXPECT_EQ(error_of("dmitri", "два"), "(spoke)");
        // ...until another voice is asked for, which releases it even when that load fails.
        EXPECT_EQ(error_of("denis", "три"),
            "Не найден голос: " + voice_model_file(root(), "denis").string());
        EXPECT_EQ(error_of("dmitri", "четыре"), "Не найден голос: " + model.string());

        // Switching between two voices unloads and loads the library again each time.
        fs::rename(work() / "kept.onnx", model);
        test::make_test_voice(test::voice_folder(root(), "denis"), "denis");
        for (const char* voice : { "dmitri", "denis", "dmitri", "denis" })
            EXPECT_EQ(error_of(voice, "пять"), "(spoke)") << voice;
    }

    TEST_F(Speech, requests_at_once_each_speak_with_their_own_voice)
    {
        test::make_test_voice(test::voice_folder(root(), "denis"), "denis", 16000);
        constexpr int kRequests = 8;
        std::vector<std::thread> threads;
        std::vector<std::string> errors(kRequests);
        for (int i = 0; i < kRequests; ++i) {
            threads.emplace_back([this, i, &errors] {
                auto seconds = say(i % 2 ? "denis" : "dmitri", "Привет, мир",
                    work() / (std::to_string(i) + ".wav"));
                errors[i] = seconds ? "" : seconds.error().message;
            });
        }
        for (auto& thread : threads)
            thread.join();
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(errors[i], "") << i;
            auto info
                = test::read_wav_header(test::read_file(work() / (std::to_string(i) + ".wav")));
            EXPECT_EQ(info.sample_rate, i % 2 ? 16000u : 22050u) << i;
        }
    }

    TEST_F(Speech, nul_in_the_text_is_refused_and_the_voice_stays_loaded)
    {
        ASSERT_EQ(error_of("dmitri", "раз"), "(spoke)");
        fs::rename(voice_model_file(root(), "dmitri"), work() / "kept.onnx");
        EXPECT_EQ(error_of("dmitri", std::string("да\0нет", 9)), "В тексте недопустимые символы");
        EXPECT_EQ(error_of("dmitri", "два"), "(spoke)");
    }

    TEST_F(Speech, speed_is_bounded_to_half_and_double)
    {
        auto length = [this](float speed) {
            auto seconds = say(
                "dmitri", "Съешь же ещё этих мягких французских булок", work() / "s.wav", speed);
            EXPECT_TRUE(seconds) << seconds.error().message;
            return seconds ? *seconds : 0.0;
        };
        double normal = length(1.0f);
        EXPECT_NEAR(length(0.5f), normal * 2, 0.01);
        EXPECT_DOUBLE_EQ(length(0.3f), length(0.5f));
        EXPECT_NEAR(length(2.0f), normal / 2, 0.01);
        EXPECT_DOUBLE_EQ(length(5.0f), length(2.0f));
    }

    TEST_F(Speech, library_failures_name_what_is_wrong)
    {
        fs::path libraries = engine();
        fs::remove(libraries / "libsherpa-onnx-c-api.so");
        EXPECT_EQ(
            error_of("dmitri", "да"), "Не найдена библиотека озвучки libsherpa-onnx-c-api.so");

        // A C API library in ../lib with ONNX Runtime beside it.
        fs::path lib = root() / "engines" / "lib";
        fs::create_directories(lib);
        fs::create_symlink(test::speech_library_source() / "libsherpa-onnx-c-api.so",
            lib / "libsherpa-onnx-c-api.so");
        fs::remove(libraries / "libonnxruntime.so");
        EXPECT_EQ(error_of("dmitri", "да"), "Не найдена библиотека libonnxruntime.so");
        fs::create_symlink(
            test::speech_library_source() / "libonnxruntime.so", lib / "libonnxruntime.so");
        EXPECT_EQ(error_of("dmitri", "да"), "(spoke)");
        drop_tts_engine();

        // Files that are no libraries, or libraries without the functions.
        test::write_file(libraries / "libonnxruntime.so", "not a library");
        std::string runtime = (libraries / "libonnxruntime.so").string();
        EXPECT_EQ(error_of("dmitri", "да"),
            "Не удалось загрузить onnxruntime (" + runtime + "): " + runtime + ": file too short");
        fs::remove(libraries / "libonnxruntime.so");
        fs::remove(lib / "libsherpa-onnx-c-api.so");
        fs::create_symlink("/lib/x86_64-linux-gnu/libz.so.1", lib / "libsherpa-onnx-c-api.so");
        std::string api = (libraries / ".." / "lib" / "libsherpa-onnx-c-api.so").string();
        EXPECT_EQ(error_of("dmitri", "да"),
            "В движке нет нужной функции: " + fs::absolute(api).string()
                + ": undefined symbol: SherpaOnnxCreateOfflineTts");
    }

    TEST_F(Speech, system_voice_speaks_through_espeak)
    {
        fs::path output = work() / "system.wav";
        auto seconds = say("win:ru", "Привет, мир", output, 1.4f);
        ASSERT_TRUE(seconds) << seconds.error().message;
        std::string wav = test::read_file(output);
        auto info = test::read_wav_header(wav);
        EXPECT_EQ(info.sample_rate, 22050u);
        EXPECT_DOUBLE_EQ(*seconds, std::max((wav.size() - 44) / 44100.0, 0.1));
        // Its text file is gone, and so is espeak-ng's own output beside the file.
        EXPECT_TRUE(fs::is_empty(m_runtime.tmp()));
        EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
    }

    TEST_F(Speech, system_voice_failures_keep_an_older_file)
    {
        fs::path output = work() / "kept.wav";
        test::write_file(output, "older speech");
        EXPECT_EQ(error_of("win:xx", "Привет"),
            "Голос системы не смог озвучить: Error: The specified espeak-ng voice does not exist.");
        auto missing = say("win:xx", "Привет", output);
        ASSERT_FALSE(missing);
        EXPECT_EQ(test::read_file(output), "older speech");
        EXPECT_TRUE(fs::is_empty(m_runtime.tmp()));

        TempDir empty_bin;
        test::ScopedEnv path("PATH", empty_bin.path().string());
        EXPECT_EQ(error_of("win:ru", "Привет"),
            "Не удалось запустить голос системы: No such file or directory (os error 2)");
        EXPECT_EQ(test::read_file(output), "older speech");
    }

    TEST_F(Speech, a_system_voice_ended_by_kill_all_keeps_an_older_file_and_leaves_no_part)
    {
        fs::path output = work() / "kept.wav";
        test::write_file(output, "older speech");
        std::string text;
        while (char_count(text) < 19'000)
            text += "Длинный текст для голоса системы, который говорит долго. ";
        auto spoken = std::async(std::launch::async, [&] { return say("win:ru", text, output); });
        // espeak-ng runs once its text file is in the temporary folder; it may run before it is
        // listed, and a kill before that misses it, so the kill is repeated until the run ends.
        ASSERT_TRUE(test::wait_until(
            [&] { return fs::exists(m_runtime.tmp()) && !fs::is_empty(m_runtime.tmp()); }));
        ASSERT_TRUE(test::wait_until([&] {
            kill_all_jobs();
            return spoken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        auto result = spoken.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
            "Голос системы не смог озвучить: espeak-ng остановлен сигналом SIGKILL (Killed)");
        EXPECT_EQ(test::read_file(output), "older speech");
        EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(m_runtime.tmp()));
    }

    TEST_F(Speech, request_without_a_file_answers_the_bytes_to_play)
    {
        auto played = run_speech_request({ "dmitri", "Привет", 1.0f, std::nullopt });
        ASSERT_TRUE(played) << played.error().message;
        EXPECT_FALSE(played->saved);
        EXPECT_EQ(played->path, (m_runtime.tmp() / "ozvuchka.wav").string());
        EXPECT_EQ(played->wav, test::read_file(m_runtime.tmp() / "ozvuchka.wav"));
        EXPECT_EQ(played->wav.substr(0, 4), "RIFF");

        std::string saved_path = (work() / "мой файл.wav").string();
        auto saved = run_speech_request({ "win:ru", "Привет", 1.0f, saved_path });
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_TRUE(saved->saved);
        EXPECT_EQ(saved->path, saved_path);
        EXPECT_TRUE(saved->wav.empty());
        EXPECT_TRUE(fs::exists(saved_path));

        json::Writer out;
        write_json(out, SpeechResult { "/a.wav", false, 1.5, std::string("RI\xff\0", 4) });
        EXPECT_EQ(
            out.text(), R"({"path":"/a.wav","saved":false,"seconds":1.5,"wav":[82,73,255,0]})");

        auto failed = run_speech_request({ "dmitri", " ", 1.0f, std::nullopt });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "Нечего озвучивать: текст пустой");
    }

    TEST_F(Speech, speech_to_play_goes_into_the_folder_the_request_opened_whatever_is_renamed)
    {
        // While the voice speaks, whoever may rename in the temporary folder (its owner, when
        // others share it) moves the user's own folder aside and puts a link to a folder of the
        // user's documents in its place.
        const fs::path own = m_runtime.tmp();
        const fs::path aside = own.parent_path() / (own.filename().string() + ".aside");
        const fs::path documents = work() / "documents";
        fs::create_directories(documents);
        TempDir marks;
        const fs::path reached = marks.path() / "reached";
        const fs::path go_on = marks.path() / "go-on";
        drop_tts_engine();
        std::future<Result<SpeechResult>> played;
        {
            test::ScopedEnv preload("LD_PRELOAD", MELDO_HOLD_AT);
            test::ScopedEnv at("HOLD_AT", "dlopen");
            test::ScopedEnv mark("HOLD_AT_REACHED", reached.string());
            test::ScopedEnv until("HOLD_AT_UNTIL", go_on.string());
            played = std::async(std::launch::async, [] {
                return run_speech_request({ "dmitri", "Привет", 1.0f, std::nullopt });
            });
            EXPECT_TRUE(test::wait_until([&] { return fs::exists(reached); }));
        }
        fs::rename(own, aside);
        fs::create_directory_symlink(documents, own);
        test::write_file(go_on, "");
        auto result = played.get();
        ASSERT_TRUE(result) << result.error().message;

        // The speech is in the folder the request opened, wherever it lies now, and nothing went
        // through the link.
        EXPECT_TRUE(fs::is_empty(documents));
        EXPECT_EQ(names_in(aside), std::vector<std::string> { "ozvuchka.wav" });
        EXPECT_EQ(result->wav.substr(0, 4), "RIFF");
        EXPECT_EQ(result->wav, test::read_file(aside / "ozvuchka.wav"));
    }

    struct ModeRun {
        int exit_code;
        std::string out;
    };

    ModeRun run_program(const std::vector<std::string>& args, const fs::path& folder)
    {
        auto run = platform::run_to_end(test::program_path(), args, folder);
        EXPECT_TRUE(run) << run.error().message;
        return run ? ModeRun { run->exit_code, run->out } : ModeRun { -1, "" };
    }

    TEST_F(Speech, say_mode_prints_one_line_and_answers_the_exit_code)
    {
        auto builtin = run_program({ "--say", "dmitri", "out.wav", "Привет", "мир" }, work());
        EXPECT_EQ(builtin.exit_code, 0);
        auto seconds
            = test::read_wav_header(test::read_file(work() / "out.wav")).data_bytes / 2 / 22050.0;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.1f", seconds);
        EXPECT_EQ(builtin.out, "Готово: " + std::string(expected) + " с звучания -> out.wav\n");

        auto system = run_program({ "--say", "win:ru", "sys.wav", "Привет" }, work());
        EXPECT_EQ(system.exit_code, 0);
        EXPECT_TRUE(system.out.starts_with("Готово: ")) << system.out;
        EXPECT_TRUE(system.out.ends_with(" с звучания -> sys.wav\n")) << system.out;
        EXPECT_TRUE(fs::exists(work() / "sys.wav"));

        for (auto args : { std::vector<std::string> { "--say" }, { "--say", "dmitri" },
                 { "--say", "dmitri", "x.wav" } }) {
            auto empty = run_program(args, work());
            EXPECT_EQ(empty.exit_code, 1);
            EXPECT_EQ(empty.out, "Ошибка: Нечего озвучивать: текст пустой\n");
        }
        auto missing = run_program({ "--say", "denis", "x.wav", "да" }, work());
        EXPECT_EQ(missing.exit_code, 1);
        EXPECT_EQ(missing.out,
            "Ошибка: Не найден голос: " + voice_model_file(root(), "denis").string() + "\n");
        EXPECT_FALSE(fs::exists(work() / "x.wav"));

        // A damaged voice ends the speech worker, not the program: one line, as any failure.
        test::make_test_voice(test::voice_folder(root(), "denis"), "denis");
        cut_model_short(voice_model_file(root(), "denis"));
        auto run = platform::run_to_end(
            test::program_path(), { "--say", "denis", "x.wav", "Привет" }, work());
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, 1);
        EXPECT_EQ(run->out,
            "Ошибка: Голос «Денис» не удалось загрузить: файл голоса повреждён или не подходит\n");
        EXPECT_EQ(run->err, "");
        EXPECT_FALSE(fs::exists(work() / "x.wav"));

        auto outside = run_program({ "--say", "/etc/passwd", "x.wav", "да" }, work());
        EXPECT_EQ(outside.exit_code, 1);
        EXPECT_EQ(outside.out, "Ошибка: Не найден голос: /etc/passwd\n");
    }

} // namespace
} // namespace meldo
