#pragma once
// Where the tools and models live, where temporary files go, and whether the components that
// every transcription needs are present.
//
// Nothing is cached: every call looks at the environment and the file system afresh, so a
// runtime folder unpacked while the program runs is found by the next job. No shared state;
// any thread may call anything here. Nothing here fails: a missing folder shows only as paths
// that do not exist.
//
// Runtime folder layout (short form first, versioned form when only that exists):
//   engines/ffmpeg/ffmpeg           engines/ffmpeg-n9.0-latest-linux64-lgpl-shared-9.0/bin/ffmpeg
//   engines/sherpa-onnx             engines/sherpa-onnx-v1.13.8-linux-x64-shared/bin
//   models/asr-gigaam-v3            models/sherpa-onnx-nemo-transducer-punct-giga-am-v3-...
//   models/vad/silero_vad.onnx
//   models/denoise/gtcrn_simple.onnx
//   models/diarization/segmentation.onnx  models/diarization/sherpa-onnx-pyannote-.../model.onnx
//   models/diarization/embedding.onnx     models/diarization/3dspeaker_..._advanced.onnx

#include "core/records.h"
#include "core/result.h"
#include "platform/folder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

// The programs inside `sherpa_bin`.
inline constexpr std::string_view kAsrToolName = "sherpa-onnx-vad-with-offline-asr";
inline constexpr std::string_view kDenoiseToolName = "sherpa-onnx-offline-denoiser";
inline constexpr std::string_view kDiarizationToolName = "sherpa-onnx-offline-speaker-diarization";

// The recogniser's files inside `asr_model`.
inline constexpr std::string_view kAsrEncoderName = "encoder.int8.onnx";
inline constexpr std::string_view kAsrDecoderName = "decoder.onnx";
inline constexpr std::string_view kAsrJoinerName = "joiner.onnx";
inline constexpr std::string_view kAsrTokensName = "tokens.txt";

struct RuntimePaths {
    std::filesystem::path root; // the runtime folder
    std::filesystem::path ffmpeg; // the FFmpeg program
    std::filesystem::path sherpa_bin; // folder of the sherpa-onnx tools
    std::filesystem::path asr_model; // folder of the recognition model
    std::filesystem::path vad_model; // voice-activity model file
    std::filesystem::path denoise_model; // speech-enhancement model file
    std::filesystem::path segmentation_model; // speaker-segmentation model file
    std::filesystem::path embedding_model; // speaker-embedding model file
    std::filesystem::path tmp; // temporary folder; not created here
};

// One component of the check: its name for people and the path that must exist.
struct Component {
    std::string name;
    std::filesystem::path path;
};

// The runtime folder candidates in the order they are tried: TOVRIN_RUNTIME (when set and
// valid UTF-8; empty gives an empty path), `runtime` and `_up_/runtime` beside the executable
// (when its folder is known), the source tree's development folder.
std::vector<std::filesystem::path> runtime_root_candidates();

// The first candidate that exists, else the first candidate.
std::filesystem::path runtime_root();

// TOVRIN_TMP unchanged (even empty or absent on disk) when set and valid UTF-8; else
// PUBLIC/Tovrin/tmp when PUBLIC is; else the user's cache folder (XDG_CACHE_HOME when it is an
// absolute path, else HOME/.cache, else /tmp) with Tovrin/tmp.
std::filesystem::path temp_folder();

RuntimePaths runtime_paths();

// This user's own folder inside the temporary folder `tmp` (see platform::open_user_temp):
// "<tmp>/user-<uid>", the user's alone, where every job folder, dictation folder, script and
// working file of the user's runs lives, so that another user who may write `tmp` reaches none of
// them. PUBLIC's Tovrin/tmp, which every user of the machine shares, is made sticky and writable
// for all. Fails with "Не удалось создать временную папку: <cause>", the cause naming a folder of
// that name that is another user's or a link.
Result<platform::Folder> open_own_temp(const std::filesystem::path& tmp);

// The short form when it exists, else the versioned form when that exists, else the short form.
std::filesystem::path first_existing(
    const std::filesystem::path& short_form, const std::filesystem::path& versioned_form);

// FFmpeg, the recogniser program, the recognition model and the VAD model must exist; both
// diarization models set `diarization`, which does not affect `ok`.
RuntimeInfo check_components(const RuntimePaths& paths);

// In order, "<name>: <path as text>" for each item whose path does not exist.
std::vector<std::string> list_missing_components(const std::vector<Component>& items);

} // namespace meldo
