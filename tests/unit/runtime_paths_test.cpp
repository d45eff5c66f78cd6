#include "runtime/runtime_paths.h"

#include "platform/paths.h"
#include "platform/system.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace meldo {
namespace {

    namespace fs = std::filesystem;
    using test::ScopedEnv;
    using test::TempDir;

    const fs::path kFfmpegShort = "engines/ffmpeg/ffmpeg";
    const fs::path kFfmpegVersioned
        = "engines/ffmpeg-n9.0-latest-linux64-lgpl-shared-9.0/bin/ffmpeg";
    const fs::path kSherpaShort = "engines/sherpa-onnx";
    const fs::path kSherpaVersioned = "engines/sherpa-onnx-v1.13.8-linux-x64-shared/bin";
    const fs::path kAsrShort = "models/asr-gigaam-v3";
    const fs::path kAsrVersioned
        = "models/sherpa-onnx-nemo-transducer-punct-giga-am-v3-russian-2025-12-16";
    const fs::path kVad = "models/vad/silero_vad.onnx";
    const fs::path kSegmentationShort = "models/diarization/segmentation.onnx";
    const fs::path kSegmentationVersioned
        = "models/diarization/sherpa-onnx-pyannote-segmentation-3-0/model.onnx";
    const fs::path kEmbeddingShort = "models/diarization/embedding.onnx";
    const fs::path kEmbeddingVersioned
        = "models/diarization/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx";

    void touch(const fs::path& path) { test::write_file(path, ""); }

    // An empty runtime folder named by TOVRIN_RUNTIME for the length of one test. It exists, so
    // that no later place (the source tree's runtime/ among them) takes its turn.
    class RuntimeFolder : public ::testing::Test {
    protected:
        void SetUp() override { fs::create_directory(root()); }
        fs::path root() const { return m_dir / "runtime"; }
        void add(const fs::path& relative) { touch(root() / relative); }

        TempDir m_dir;
        ScopedEnv m_runtime { "TOVRIN_RUNTIME", (m_dir / "runtime").string() };
        ScopedEnv m_tmp { "TOVRIN_TMP", std::nullopt };
    };

    TEST(RuntimePaths, path_exists_asks_the_file_system_following_links)
    {
        TempDir dir;
        touch(dir / "file");
        fs::create_symlink(dir / "file", dir / "link");
        fs::create_symlink(dir / "gone", dir / "dangling");
        EXPECT_TRUE(platform::path_exists(dir / "file"));
        EXPECT_TRUE(platform::path_exists(dir.path()));
        EXPECT_TRUE(platform::path_exists(dir / "link"));
        EXPECT_FALSE(platform::path_exists(dir / "dangling"));
        EXPECT_FALSE(platform::path_exists(dir / "file" / "below"));
        EXPECT_FALSE(platform::path_exists(""));
    }

    TEST(RuntimePaths, first_existing_prefers_the_short_form)
    {
        struct Case {
            bool short_exists;
            bool versioned_exists;
            const char* answer;
        } cases[] = {
            { true, true, "short" },
            { true, false, "short" },
            { false, true, "versioned" },
            { false, false, "short" },
        };
        for (const auto& c : cases) {
            TempDir dir;
            if (c.short_exists)
                fs::create_directory(dir / "short");
            if (c.versioned_exists)
                touch(dir / "versioned");
            EXPECT_EQ(first_existing(dir / "short", dir / "versioned"), dir / c.answer)
                << c.short_exists << c.versioned_exists;
        }
    }

    TEST(RuntimePaths, candidates_come_in_order_and_the_variable_only_when_valid_utf8)
    {
        auto exe_dir = platform::executable_path()->parent_path();
        const std::vector<fs::path> beside = { exe_dir / "runtime", exe_dir / "_up_" / "runtime",
            test::source_dir().parent_path() / "runtime" };
        struct Case {
            std::optional<std::string> value;
            std::optional<fs::path> first;
        } cases[] = {
            { "/opt/tovrin/runtime", fs::path("/opt/tovrin/runtime") },
            { "", fs::path() },
            { "/opt/\xff", std::nullopt },
            { std::nullopt, std::nullopt },
        };
        for (const auto& c : cases) {
            ScopedEnv env("TOVRIN_RUNTIME", c.value);
            std::vector<fs::path> expected = beside;
            if (c.first)
                expected.insert(expected.begin(), *c.first);
            EXPECT_EQ(runtime_root_candidates(), expected) << c.value.value_or("(unset)");
        }
    }

    TEST(RuntimePaths, the_root_is_the_first_candidate_that_exists)
    {
        TempDir dir;
        touch(dir / "plain-file");
        fs::create_directory(dir / "folder");
        auto later = runtime_root_candidates();
        later.erase(later.begin()); // what follows the variable, whatever it is now
        fs::path fallback;
        for (const auto& candidate : later) {
            if (platform::path_exists(candidate)) {
                fallback = candidate;
                break;
            }
        }
        struct Case {
            fs::path value;
            fs::path root;
        } cases[] = {
            { dir / "folder", dir / "folder" },
            { dir / "plain-file", dir / "plain-file" },
            // Nothing exists: the variable's value itself, so the check names paths under it.
            { dir / "missing", fallback.empty() ? dir / "missing" : fallback },
        };
        for (const auto& c : cases) {
            ScopedEnv env("TOVRIN_RUNTIME", c.value.string());
            EXPECT_EQ(runtime_paths().root, c.root) << c.value;
        }
    }

    TEST_F(RuntimeFolder, short_forms_win_and_are_used_when_nothing_exists)
    {
        RuntimePaths empty = runtime_paths();
        EXPECT_EQ(empty.root, root());
        EXPECT_EQ(empty.ffmpeg, root() / kFfmpegShort);
        EXPECT_EQ(empty.sherpa_bin, root() / kSherpaShort);
        EXPECT_EQ(empty.asr_model, root() / kAsrShort);
        EXPECT_EQ(empty.vad_model, root() / kVad);
        EXPECT_EQ(empty.denoise_model, root() / "models/denoise/gtcrn_simple.onnx");
        EXPECT_EQ(empty.segmentation_model, root() / kSegmentationShort);
        EXPECT_EQ(empty.embedding_model, root() / kEmbeddingShort);

        for (const auto& path : { kFfmpegVersioned, kSherpaVersioned / "x", kAsrVersioned / "x",
                 kSegmentationVersioned, kEmbeddingVersioned })
            add(path);
        RuntimePaths versioned = runtime_paths();
        EXPECT_EQ(versioned.ffmpeg, root() / kFfmpegVersioned);
        EXPECT_EQ(versioned.sherpa_bin, root() / kSherpaVersioned);
        EXPECT_EQ(versioned.asr_model, root() / kAsrVersioned);
        EXPECT_EQ(versioned.segmentation_model, root() / kSegmentationVersioned);
        EXPECT_EQ(versioned.embedding_model, root() / kEmbeddingVersioned);

        for (const auto& path : { kFfmpegShort, kSherpaShort / "x", kAsrShort / "x",
                 kSegmentationShort, kEmbeddingShort })
            add(path);
        RuntimePaths both = runtime_paths();
        EXPECT_EQ(both.ffmpeg, root() / kFfmpegShort);
        EXPECT_EQ(both.sherpa_bin, root() / kSherpaShort);
        EXPECT_EQ(both.asr_model, root() / kAsrShort);
        EXPECT_EQ(both.segmentation_model, root() / kSegmentationShort);
        EXPECT_EQ(both.embedding_model, root() / kEmbeddingShort);
    }

    TEST(RuntimePaths, temporary_folder_rules)
    {
        struct Case {
            std::optional<std::string> tovrin_tmp, pub, xdg, home;
            fs::path expected;
        } cases[] = {
            { "/not/made/yet", "/pub", "/xdg", "/home/u", "/not/made/yet" },
            { "", "/pub", "/xdg", "/home/u", "" },
            { "\xff", "/pub", "/xdg", "/home/u", "/pub/Tovrin/tmp" },
            { std::nullopt, "/pub", "/xdg", "/home/u", "/pub/Tovrin/tmp" },
            { std::nullopt, std::nullopt, "/xdg", "/home/u", "/xdg/Tovrin/tmp" },
            { std::nullopt, std::nullopt, "relative", "/home/u", "/home/u/.cache/Tovrin/tmp" },
            { std::nullopt, "\xff", std::nullopt, "/home/u", "/home/u/.cache/Tovrin/tmp" },
            { std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/Tovrin/tmp" },
        };
        for (const auto& c : cases) {
            ScopedEnv a("TOVRIN_TMP", c.tovrin_tmp), b("PUBLIC", c.pub), d("XDG_CACHE_HOME", c.xdg),
                e("HOME", c.home);
            EXPECT_EQ(temp_folder(), c.expected) << c.expected;
            EXPECT_EQ(runtime_paths().tmp, c.expected);
        }
    }

    TEST_F(RuntimeFolder, an_empty_runtime_misses_all_four_components_in_order)
    {
        RuntimeInfo info = check_components(runtime_paths());
        std::string r = root().string();
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(info.root, r);
        EXPECT_EQ(info.missing,
            (std::vector<std::string> {
                "FFmpeg: " + r + "/engines/ffmpeg/ffmpeg",
                "Движок распознавания: " + r
                    + "/engines/sherpa-onnx/sherpa-onnx-vad-with-offline-asr",
                "Модель GigaAM: " + r + "/models/asr-gigaam-v3/encoder.int8.onnx",
                "Модель пауз (VAD): " + r + "/models/vad/silero_vad.onnx",
            }));
        EXPECT_FALSE(info.diarization);
    }

    TEST_F(RuntimeFolder, diarization_models_set_their_flag_and_do_not_affect_ok)
    {
        add(kSherpaVersioned / "sherpa-onnx-vad-with-offline-asr");
        add(kAsrVersioned / "encoder.int8.onnx");
        add(kVad);
        add(kSegmentationVersioned);
        add(kEmbeddingShort);

        RuntimeInfo info = check_components(runtime_paths());
        EXPECT_FALSE(info.ok);
        ASSERT_EQ(info.missing.size(), 1u);
        EXPECT_EQ(info.missing[0].rfind("FFmpeg: ", 0), 0u);
        EXPECT_TRUE(info.diarization);

        // Neither the enhancer nor the diarization program is part of the check.
        add(kFfmpegShort);
        fs::remove(root() / kEmbeddingShort);
        info = check_components(runtime_paths());
        EXPECT_TRUE(info.ok);
        EXPECT_TRUE(info.missing.empty());
        EXPECT_FALSE(info.diarization);
    }

    TEST(RuntimePaths, missing_components_show_paths_as_text)
    {
        TempDir dir;
        touch(dir / "here");
        auto missing = list_missing_components({
            { "Первый", dir / "here" },
            { "Второй", dir / "нет\xff" },
            { "Третий", "" },
        });
        EXPECT_EQ(missing,
            (std::vector<std::string> {
                "Второй: " + dir.path().string() + "/нет\uFFFD",
                "Третий: ",
            }));
    }

} // namespace
} // namespace meldo
