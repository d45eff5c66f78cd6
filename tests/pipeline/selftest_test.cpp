// The self-test mode of the program: its report beside the executable and its exit code, also
// when it is stopped.

#include "core/format.h"
#include "history/history.h"
#include "main/selftest.h"
#include "platform/process.h"
#include "runtime/runtime_paths.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <sstream>

using namespace meldo;
using namespace meldo::test;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A copy of the program with a runtime folder beside it, so that its report lands here.
struct Installed : ::testing::Test {
    TempDir dir;
    ScopedEnv runtime_env { "TOVRIN_RUNTIME", std::nullopt };
    ScopedEnv tmp_env { "TOVRIN_TMP", (dir / "tmp").string() };
    ScopedEnv appdata_env { "APPDATA", (dir / "appdata").string() };

    fs::path bin() const { return dir / "bin"; }
    fs::path runtime() const { return bin() / "runtime"; }
    fs::path report_path() const { return bin() / "tovrin-selftest.log"; }

    void SetUp() override
    {
        fs::create_directories(bin());
        copy_program(bin());
        build_runtime(runtime());
    }

    int run(std::vector<std::string> args)
    {
        auto run = platform::run_to_end(bin() / "tovrin-meldo", args);
        EXPECT_TRUE(run) << run.error().message;
        if (!run)
            return -1;
        EXPECT_EQ(run->out, "");
        return run->exit_code;
    }

    // The report without its byte-order mark, which must be there.
    std::string report() const
    {
        std::string text = read_file(report_path());
        EXPECT_TRUE(text.starts_with(kBom));
        return text.substr(std::min(text.size(), kBom.size()));
    }

    std::string runtime_line() const
    {
        return "runtime: " + runtime().string() + " ok=true missing=[]\n";
    }
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(SelftestFormat, clock_and_tenths)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Clock {
        double seconds;
        const char* text;
    };
    const Clock clocks[] = { { 0.4, "00:00:00" }, { 65.9, "00:01:05" }, { 3725.2, "01:02:05" },
        { 360000, "100:00:00" }, { -3, "00:00:00" }, { nan, "00:00:00" } };
    for (const auto& c : clocks)
        EXPECT_EQ(clock_hms(c.seconds), c.text) << c.seconds;

    struct Tenths {
        double value;
        const char* text;
    };
    const Tenths tenths[] = { { 2, "2.0" }, { 0.25, "0.2" }, { 0.75, "0.8" }, { 0.05, "0.1" },
        { 12.34, "12.3" }, { 0, "0.0" } };
    for (const auto& t : tenths)
        EXPECT_EQ(fixed_decimals(t.value, 1), t.text) << t.value;
}

TEST_F(Installed, no_files_give_only_the_runtime_line_and_replace_an_earlier_report)
{
    write_file(report_path(), "an earlier report that is much longer than the new one\n");
    EXPECT_EQ(run({ "--selftest" }), 0);
    EXPECT_EQ(report(), runtime_line());
}

TEST_F(Installed, a_report_that_cannot_be_written_leaves_the_exit_code_alone)
{
    // A folder in the report's place cannot be replaced by a file.
    fs::create_directories(report_path());
    EXPECT_EQ(run({ "--selftest" }), 0);
    EXPECT_EQ(run({ "--selftest", (dir / "absent.wav").string() }), 1);
    EXPECT_TRUE(fs::is_directory(report_path()));
    EXPECT_TRUE(fs::is_empty(report_path()));
    // Nothing half-written is left beside the program either.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
        (std::vector<std::string> { "runtime", "tovrin-meldo",
            program_library_path().filename().string(), "tovrin-selftest.log" }));
}

TEST_F(Installed, a_report_that_cannot_be_written_leaves_no_earlier_one_to_pass_for_it)
{
    SKIP_UNLESS_ROOT("to mount a disk of its own");
    // The program on a disk that has room for no new file: the report cannot be written.
    SmallDisk disk(128 * 1024 * 1024, 16);
    copy_program(disk.path());
    const fs::path report = disk / "tovrin-selftest.log";
    write_file(report, std::string(kBom) + runtime_line());
    disk.fill_inodes();
    ScopedEnv runtime_env { "TOVRIN_RUNTIME", runtime().string() };

    auto run = platform::run_to_end(disk / "tovrin-meldo", { "--selftest" });
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(names_in(disk.path()),
        (std::vector<std::string> {
            "inodes", "tovrin-meldo", program_library_path().filename().string() }));
}

TEST_F(Installed, missing_components_show_in_the_runtime_line_in_quoted_form)
{
    // An existing but empty runtime folder, with a backslash and quotes in its name.
    fs::path root = dir / "run\\time \"x\"";
    fs::create_directories(root);
    ScopedEnv runtime_env("TOVRIN_RUNTIME", root.string());
    // The report says the test failed, and so does the exit code.
    EXPECT_EQ(run({ "--selftest" }), 1);
    std::string quoted = dir.path().string() + "/run\\\\time \\\"x\\\"";
    EXPECT_EQ(report(),
        "runtime: " + root.string() + " ok=false missing=[\"FFmpeg: " + quoted
            + "/engines/ffmpeg/ffmpeg\", \"Движок распознавания: " + quoted
            + "/engines/sherpa-onnx/" + std::string(kAsrToolName) + "\", \"Модель GigaAM: " + quoted
            + "/models/asr-gigaam-v3/encoder.int8.onnx\", \"Модель пауз (VAD): " + quoted
            + "/models/vad/silero_vad.onnx\"]\n");
}

TEST_F(Installed, a_missing_file_fails_on_one_line_whatever_its_name)
{
    std::string missing = (dir / "absent.wav").string();
    std::string broken = (dir / "two\nlines.wav").string();
    EXPECT_EQ(run({ "--selftest", missing, broken }), 1);
    EXPECT_EQ(report(),
        runtime_line() + "FAIL " + missing + ": Файл не найден\nFAIL "
            + (dir / "two\u2424lines.wav").string() + ": Файл не найден\n");
}

TEST_F(Installed, each_file_gets_its_block_in_order_and_one_failure_fails_the_run)
{
    fs::path sherpa = runtime() / "engines" / "sherpa-onnx";
    // Both jobs end within one second with as many phrases: each still keeps its archive entry.
    write_file(sherpa / (std::string(kAsrToolName) + ".script"),
        recogniser_script("phrase 0.9 2 первая фраза\n"
                          "phrase 66.4 67 вторая\n"
                          "phrase 3725.7 3726 третья\n"
                          "phrase 3726.5 3727 четвёртая\n"));
    write_file(sherpa / (std::string(kDiarizationToolName) + ".script"),
        diarizer_script("turn 0.5 2.5 speaker_00\n"));
    fs::create_directories(dir / "media");
    fs::path wav = dir / "media" / "a.wav";
    fs::path mp3 = dir / "media" / "b.mp3";
    make_tone(wav, 2);
    make_tone(mp3, 3);
    std::string missing = (dir / "media" / "absent.wav").string();

    EXPECT_EQ(run({ "--selftest", wav.string(), missing, mp3.string() }), 1);

    auto lines = lines_of(report());
    ASSERT_EQ(lines.size(), 1u + (1 + 3 + 7) + 1 + (1 + 3 + 7)) << report();
    EXPECT_EQ(lines[0] + "\n", runtime_line());
    auto check_block = [&](std::size_t at, const fs::path& file, const std::string& seconds) {
        std::string head = "OK   " + file.string() + ": " + seconds + " c записи, ";
        EXPECT_TRUE(lines[at].starts_with(head)) << lines[at];
        EXPECT_TRUE(lines[at].ends_with(" c обработки, 4 фраз")) << lines[at];
        EXPECT_EQ(lines[at + 1], "     [00:00:00] первая фраза");
        EXPECT_EQ(lines[at + 2], "     [00:01:05] вторая");
        EXPECT_EQ(lines[at + 3], "     [01:02:05] третья");
        for (std::size_t i = at + 4; i < at + 11; ++i) {
            ASSERT_TRUE(lines[i].starts_with("     -> ")) << lines[i];
            fs::path output = lines[i].substr(8);
            EXPECT_EQ(output.parent_path(), file.parent_path());
            EXPECT_TRUE(fs::exists(output)) << output;
        }
    };
    check_block(1, wav, "2.0");
    EXPECT_EQ(lines[12], "FAIL " + missing + ": Файл не найден");
    check_block(13, mp3, "3.0");

    std::size_t entries = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(history_dir(), ec))
        entries += e.path().extension() == ".json";
    EXPECT_EQ(entries, 2u);
    EXPECT_FALSE(fs::exists(dir / "tmp" / "job_selftest"));
}

TEST_F(Installed, a_stopped_self_test_keeps_the_report_before_it_and_leaves_nothing)
{
    // The recogniser tells that it runs, then holds until the gate is there.
    const fs::path reached = dir / "reached";
    const fs::path gate = dir / "gate";
    write_file(runtime() / "engines" / "sherpa-onnx" / (std::string(kAsrToolName) + ".script"),
        recogniser_script("write-text " + reached.string() + " x\nwait-for " + gate.string()
            + "\nphrase 0.9 2 фраза\n"));
    fs::path wav = dir / "a.wav";
    make_tone(wav, 2);
    const std::string earlier = std::string(kBom) + "runtime: отчёт прошлой проверки\n";
    write_file(report_path(), earlier);

    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(reached);
        const fs::path out = dir / "out.txt";
        pid_t program = start_program(
            bin() / "tovrin-meldo", { "--selftest", wav.string(), wav.string() }, out);
        ASSERT_TRUE(wait_until([&] { return fs::exists(reached); }));
        kill(program, signal);
        EXPECT_EQ(wait_for_exit(program), 128 + signal);
        EXPECT_EQ(read_file(report_path()), earlier);
        EXPECT_EQ(read_file(out), "");
        EXPECT_TRUE(fs::is_empty(dir / "tmp" / platform::user_temp_name()));
    }

    // The next run that ends writes its report in place of the earlier one.
    write_file(gate, "");
    EXPECT_EQ(run({ "--selftest", wav.string() }), 0);
    auto lines = lines_of(report());
    ASSERT_GE(lines.size(), 3u) << report();
    EXPECT_TRUE(lines[1].starts_with("OK   " + wav.string() + ": 2.0 c записи")) << lines[1];
    EXPECT_EQ(lines[2], "     [00:00:00] фраза");
}

TEST_F(Installed, the_stand_in_runtime_script_makes_a_folder_the_program_runs_with)
{
    fs::path root = dir / "stand-in runtime";
    auto made = platform::run_to_end(
        source_dir().parent_path() / "scripts" / "stand-in-runtime.sh", { root.string() });
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_EQ(made->exit_code, 0) << made->err;
    ScopedEnv runtime_env("TOVRIN_RUNTIME", root.string());
    fs::path wav = dir / "tone.wav";
    make_tone(wav, 6);

    EXPECT_EQ(run({ "--selftest", wav.string() }), 0);
    auto lines = lines_of(report());
    ASSERT_GE(lines.size(), 4u) << report();
    EXPECT_EQ(lines[0], "runtime: " + root.string() + " ok=true missing=[]");
    EXPECT_TRUE(lines[1].ends_with(" c обработки, 2 фраз")) << lines[1];
    EXPECT_EQ(lines[2], "     [00:00:00] Это проверочная фраза.");
    EXPECT_EQ(lines[3], "     [00:00:02] Настоящих моделей здесь нет.");
}

TEST_F(Installed, only_the_exact_switches_select_a_mode)
{
    // Anything else starts the window, which cannot open without a display.
    ScopedEnv x11("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    for (std::vector<std::string> args :
        { std::vector<std::string> {}, { "--SELFTEST" }, { "--Selftest", "x" }, { "selftest" } }) {
        auto run = platform::run_to_end(bin() / "tovrin-meldo", args);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->exit_code, 101) << (args.empty() ? "" : args[0]);
    }
    EXPECT_FALSE(fs::exists(report_path()));
}

TEST_F(Installed, an_output_linked_to_a_working_files_name_fails_its_recording_not_reported_written)
{
    // The clean-up of the next output beside it would take a working file's name: the file
    // written there would be lost.
    write_file(runtime() / "engines" / "sherpa-onnx" / (std::string(kAsrToolName) + ".script"),
        recogniser_script("phrase 0.9 2 первая фраза\n"));
    fs::create_directories(dir / "media");
    const fs::path rec = dir / "media" / "rec.wav";
    make_tone(rec, 2);
    const fs::path link = dir / "media" / "rec — расшифровка.txt";
    fs::create_symlink("mine.tovrin-13-1.tmp", link);

    EXPECT_EQ(run({ "--selftest", rec.string() }), 1);
    auto lines = lines_of(report());
    ASSERT_EQ(lines.size(), 2u) << report();
    EXPECT_EQ(lines[1],
        "FAIL " + rec.string() + ": Не удалось сохранить " + link.string()
            + ": ссылка ведёт на рабочий файл программы: " + (dir / "media").string()
            + "/mine.tovrin-13-1.tmp");
    EXPECT_FALSE(fs::exists(dir / "media" / "mine.tovrin-13-1.tmp"));
    EXPECT_EQ(fs::read_symlink(link), "mine.tovrin-13-1.tmp");
}
