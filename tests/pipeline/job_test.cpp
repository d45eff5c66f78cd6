// Job start and clean-up: the checks before a job, its folder and its table entry.

#include "engine/job.h"
#include "engine/job_table.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace meldo;
using namespace meldo::test;

namespace {

const std::string kPhrase = recogniser_script("phrase 0.5 1.5 привет\n");

struct JobStart : ::testing::Test {
    TestRuntime rt;
    int reports = 0;

    void SetUp() override { rt.script(kAsrToolName, kPhrase); }

    Result<TranscriptionResult> run(std::string_view id, const std::string& input)
    {
        return run_job(
            job_request_defaults(std::string(id), input), [this](Progress) { ++reports; });
    }
};

} // namespace

TEST(JobFolderName, keeps_the_first_40_ascii_letters_and_digits)
{
    struct Case {
        std::string id;
        std::string name;
    };
    const Case cases[] = {
        { "a1234-b", "job_a1234b" },
        { std::string(50, 'x'), "job_" + std::string(40, 'x') },
        { "Ёжик", "job_" },
        { "j1712345678901-0.25", "job_j1712345678901025" },
        { "", "job_" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(job_folder_name(c.id), c.name) << c.id;
    EXPECT_EQ(ascii_alnum_prefix("a-b-c-d", 2), "ab");
}

TEST_F(JobStart, missing_components_stop_the_job_before_anything_is_made)
{
    fs::path recogniser = rt.tool(kAsrToolName);
    fs::remove(recogniser);
    auto one = run("j", rt.tone().string());
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message,
        "Не найдены компоненты программы: Движок распознавания: " + recogniser.string());

    fs::path empty = rt.work() / "empty-runtime";
    fs::create_directories(empty);
    ScopedEnv runtime("TOVRIN_RUNTIME", empty.string());
    auto all = run("j", rt.tone().string());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message,
        "Не найдены компоненты программы: FFmpeg: " + (empty / "engines/ffmpeg/ffmpeg").string()
            + "; Движок распознавания: " + (empty / "engines/sherpa-onnx" / kAsrToolName).string()
            + "; Модель GigaAM: " + (empty / "models/asr-gigaam-v3/encoder.int8.onnx").string()
            + "; Модель пауз (VAD): " + (empty / "models/vad/silero_vad.onnx").string());
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(fs::exists(rt.tmp()));
}

TEST_F(JobStart, a_missing_input_fails_without_a_report_or_a_folder)
{
    // A name with a NUL names no file, even when the part before the NUL does.
    const std::string cut_short = rt.tone().string() + std::string("\0.txt", 5);
    for (const std::string& input :
        { std::string(), (rt.work() / "absent.wav").string(), cut_short }) {
        auto result = run("j", input);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Файл не найден");
    }
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(fs::exists(rt.tmp()));
}

TEST_F(JobStart, a_folder_that_cannot_be_made_fails_the_job)
{
    fs::path file = rt.work() / "plain-file";
    write_file(file, "");
    ScopedEnv tmp("TOVRIN_TMP", (file / "tmp").string());
    auto result = run("j", rt.tone().string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
        "Не удалось создать временную папку: Not a directory (os error 20)");
    EXPECT_EQ(reports, 0);
    // The job's entry went with it: a cancel now finds nothing to mark.
    request_cancel("j");
    EXPECT_FALSE(is_cancelled("j"));
}

TEST_F(JobStart, the_folder_is_named_after_the_id_and_removed_whatever_the_outcome)
{
    struct Case {
        std::string script;
        bool cancel;
        std::string answer;
    };
    const Case cases[] = {
        { kPhrase, false, "ok" },
        { "exit 3\n", false, "Движок распознавания завершился с ошибкой" },
        { "wait-for " + (rt.work() / "never").string() + "\n", true, "__canceled__" },
    };
    fs::path input = rt.tone();
    const fs::path folders = rt.work() / "folders.txt";
    for (const auto& c : cases) {
        fs::remove(folders);
        rt.script(kAsrToolName, "log-cwd " + folders.string() + "\n" + c.script);
        auto result = run_job(job_request_defaults("a1234-b", input.string()), [&](Progress p) {
            if (c.cancel && p.stage == "asr")
                request_cancel(p.id);
        });
        EXPECT_EQ(result ? std::string("ok") : result.error().message, c.answer);
        // The recogniser ran in the job's folder and read the audio there (a cancelled one may
        // be ended before it looks).
        auto calls = rt.calls(kAsrToolName);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().back(), "audio.wav");
        if (!c.cancel) {
            EXPECT_EQ(read_file(folders), (rt.tmp() / "job_a1234b").string() + "\n");
        }
        EXPECT_TRUE(rt.tmp_entries().empty()) << c.answer;
        request_cancel("a1234-b");
        EXPECT_FALSE(is_cancelled("a1234-b")) << c.answer;
    }
}

TEST_F(JobStart, jobs_that_would_share_a_folder_each_get_their_own)
{
    // The recogniser needs its input still there when it ends: a shared folder removed by the
    // first job to finish would fail the second. Both recognisers are held until the second
    // has been reported running.
    const fs::path both_running = rt.work() / "both-running";
    const fs::path folders = rt.work() / "folders.txt";
    rt.script(kAsrToolName,
        "log-cwd " + folders.string() + "\nwait-for " + both_running.string() + "\nrequire arg:-1\n"
            + kPhrase);
    fs::path input = rt.tone();
    std::atomic<bool> first_recognising { false };
    std::string first_answer, second_answer;
    std::thread first([&] {
        auto result = run_job(job_request_defaults("same", input.string()), [&](Progress p) {
            if (p.stage == "asr")
                first_recognising = true;
        });
        first_answer = result ? "ok" : result.error().message;
    });
    while (!first_recognising)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Same first 40 letters and digits, so the same folder name.
    std::string alike = "s-a-m-e";
    auto second = run_job(job_request_defaults(alike, input.string()), [&](Progress p) {
        if (p.stage == "asr")
            write_file(both_running, "");
    });
    second_answer = second ? "ok" : second.error().message;
    first.join();

    EXPECT_EQ(first_answer, "ok");
    EXPECT_EQ(second_answer, "ok");
    EXPECT_EQ(read_file(folders),
        (rt.tmp() / "job_same").string() + "\n" + (rt.tmp() / "job_same-2").string() + "\n");
    EXPECT_TRUE(rt.tmp_entries().empty());
}

TEST_F(JobStart, folders_of_killed_jobs_go_at_the_next_start_and_a_live_jobs_folder_stays)
{
    // A thousand leftovers of one fixed id would otherwise use up every folder name it has.
    // Each carries the mark of a job whose process has gone.
    fs::create_directories(rt.tmp());
    for (int n = 1; n <= 1000; ++n) {
        fs::path folder = rt.tmp() / (n == 1 ? "job_cut" : "job_cut-" + std::to_string(n));
        ASSERT_TRUE(platform::FolderLock::create(folder).value());
        write_file(folder / "input.wav", "audio");
    }
    auto live = platform::FolderLock::create(rt.tmp() / "job_live").value();
    ASSERT_TRUE(live);
    write_file(rt.tmp() / "job_live" / "input.wav", "audio");

    auto result = run("cut", rt.tone().string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(rt.tmp_entries(), std::vector<std::string> { "job_live" });
    EXPECT_TRUE(fs::exists(rt.tmp() / "job_live" / "input.wav"));
}

TEST_F(JobStart, a_users_job_folders_survive_jobs_clear_temp_and_a_killed_jobs_clean_up)
{
    // A temporary folder shared with the user, who keeps a folder named like a job's in it.
    fs::path notes = rt.tmp() / "job_2024" / "notes.txt";
    write_file(notes, "мои заметки");
    write_file(rt.tmp() / "job_" / "cv.txt", "резюме");

    // The program killed while its job recognises: its folder stays behind.
    fs::path pid_file = rt.work() / "recogniser.pid";
    rt.script(kAsrToolName, "write-pid " + pid_file.string() + "\nsleep 60000\n");
    auto program
        = platform::Process::spawn({ program_path(), { "--cut", rt.tone().string() }, {} });
    ASSERT_TRUE(program) << program.error().message;
    while (read_file(pid_file).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    program->kill();
    while (!program->try_wait().value())
        program->wait_for_end(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(rt.tmp() / "job_cut"));

    // The next job removes the killed job's folder, and only that.
    rt.script(kAsrToolName, kPhrase);
    auto result = run("next", rt.tone("second.wav").string());
    ASSERT_TRUE(result) << result.error().message;
    auto left = rt.tmp_entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string> { "job_", "job_2024" }));

    EXPECT_EQ(clear_working_files(platform::Folder::open(rt.tmp()).value()), 0u);
    EXPECT_EQ(read_file(notes), "мои заметки");
    EXPECT_EQ(read_file(rt.tmp() / "job_" / "cv.txt"), "резюме");
}
