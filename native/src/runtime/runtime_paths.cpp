#include "runtime/runtime_paths.h"

#include "platform/paths.h"
#include "platform/system.h"

namespace meldo {

namespace fs = std::filesystem;
using platform::display_text;
using platform::path_exists;

std::vector<fs::path> runtime_root_candidates()
{
    std::vector<fs::path> candidates;
    if (auto value = platform::env_text("TOVRIN_RUNTIME"))
        candidates.emplace_back(*value);
    if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
        fs::path folder = exe->parent_path();
        candidates.push_back(folder / "runtime");
        candidates.push_back(folder / "_up_" / "runtime");
    }
    candidates.emplace_back(MELDO_DEV_RUNTIME);
    return candidates;
}

fs::path runtime_root()
{
    auto candidates = runtime_root_candidates();
    for (const auto& candidate : candidates) {
        if (path_exists(candidate))
            return candidate;
    }
    return candidates.front();
}

fs::path temp_folder()
{
    if (auto value = platform::env_text("TOVRIN_TMP"))
        return fs::path(*value);
    return platform::cache_base() / "Tovrin" / "tmp";
}

Result<platform::Folder> open_own_temp(const fs::path& tmp)
{
    const bool public_folder = !platform::env_text("TOVRIN_TMP")
        && platform::env_text("PUBLIC").has_value() && tmp == temp_folder();
    auto own = platform::open_user_temp(
        tmp, public_folder ? platform::SharedTemp::OpenToAll : platform::SharedTemp::AsItIs);
    if (!own)
        return fail("Не удалось создать временную папку", own.error().message);
    return own;
}

fs::path first_existing(const fs::path& short_form, const fs::path& versioned_form)
{
    if (path_exists(short_form))
        return short_form;
    if (path_exists(versioned_form))
        return versioned_form;
    return short_form;
}

RuntimePaths runtime_paths()
{
    RuntimePaths paths;
    paths.root = runtime_root();
    fs::path engines = paths.root / "engines";
    fs::path models = paths.root / "models";
    fs::path diarization = models / "diarization";

    paths.ffmpeg = first_existing(platform::program_file(engines / "ffmpeg", "ffmpeg"),
        platform::program_file(
            engines / "ffmpeg-n9.0-latest-linux64-lgpl-shared-9.0" / "bin", "ffmpeg"));
    paths.sherpa_bin = first_existing(
        engines / "sherpa-onnx", engines / "sherpa-onnx-v1.13.8-linux-x64-shared" / "bin");
    paths.asr_model = first_existing(models / "asr-gigaam-v3",
        models / "sherpa-onnx-nemo-transducer-punct-giga-am-v3-russian-2025-12-16");
    paths.vad_model = models / "vad" / "silero_vad.onnx";
    paths.denoise_model = models / "denoise" / "gtcrn_simple.onnx";
    paths.segmentation_model = first_existing(diarization / "segmentation.onnx",
        diarization / "sherpa-onnx-pyannote-segmentation-3-0" / "model.onnx");
    paths.embedding_model = first_existing(diarization / "embedding.onnx",
        diarization / "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx");
    paths.tmp = temp_folder();
    return paths;
}

std::vector<std::string> list_missing_components(const std::vector<Component>& items)
{
    std::vector<std::string> missing;
    for (const auto& item : items) {
        if (!path_exists(item.path))
            missing.push_back(item.name + ": " + display_text(item.path));
    }
    return missing;
}

RuntimeInfo check_components(const RuntimePaths& paths)
{
    std::vector<Component> items = {
        { "FFmpeg", paths.ffmpeg },
        { "Движок распознавания", platform::program_file(paths.sherpa_bin, kAsrToolName) },
        { "Модель GigaAM", paths.asr_model / kAsrEncoderName },
        { "Модель пауз (VAD)", paths.vad_model },
    };
    RuntimeInfo info;
    info.missing = list_missing_components(items);
    info.ok = info.missing.empty();
    info.root = display_text(paths.root);
    info.diarization = path_exists(paths.segmentation_model) && path_exists(paths.embedding_model);
    return info;
}

} // namespace meldo
