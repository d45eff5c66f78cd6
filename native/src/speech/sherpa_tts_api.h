#pragma once
// Our own declarations of the part of the sherpa-onnx C library (release 1.13.8) that speaks
// with a VITS voice: the configuration record, the generated audio and the four functions.
// The library is loaded at run time, so nothing of its headers is compiled in; the layout
// checks below are those of the 1.13.8 library on x86-64. Another release may lay the records
// out differently (2.x does, and crashes on a 1.13 record): check again before moving on.

#include <cstddef>
#include <cstdint>

namespace meldo::sherpa {

struct VitsModelConfig {
    const char* model;
    const char* lexicon;
    const char* tokens;
    const char* data_dir; // espeak-ng-data
    float noise_scale;
    float noise_scale_w;
    float length_scale;
    const char* dict_dir;
};

struct TtsModelConfig {
    VitsModelConfig vits;
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    // The other model kinds (Matcha, Kokoro, Kitten, ZipVoice, Pocket, Supertonic), which we
    // never use and leave zeroed.
    alignas(8) std::byte other_model_kinds[344];
};

struct TtsConfig {
    TtsModelConfig model;
    const char* rule_fsts;
    std::int32_t max_num_sentences;
    const char* rule_fars;
    float silence_scale;
};

struct GeneratedAudio {
    const float* samples;
    std::int32_t n;
    std::int32_t sample_rate; // samples per second
};

struct OfflineTts; // the engine, owned by the library

// SherpaOnnxCreateOfflineTts: null when the voice cannot be loaded.
using CreateOfflineTts = const OfflineTts*(const TtsConfig*);
// SherpaOnnxDestroyOfflineTts
using DestroyOfflineTts = void(const OfflineTts*);
// SherpaOnnxOfflineTtsGenerate (text, speaker number, speed): null on failure.
using OfflineTtsGenerate
    = const GeneratedAudio*(const OfflineTts*, const char*, std::int32_t, float);
// SherpaOnnxDestroyOfflineTtsGeneratedAudio
using DestroyOfflineTtsGeneratedAudio = void(const GeneratedAudio*);

inline constexpr const char* kCreateOfflineTtsName = "SherpaOnnxCreateOfflineTts";
inline constexpr const char* kDestroyOfflineTtsName = "SherpaOnnxDestroyOfflineTts";
inline constexpr const char* kOfflineTtsGenerateName = "SherpaOnnxOfflineTtsGenerate";
inline constexpr const char* kDestroyGeneratedAudioName
    = "SherpaOnnxDestroyOfflineTtsGeneratedAudio";

static_assert(offsetof(VitsModelConfig, model) == 0);
static_assert(offsetof(VitsModelConfig, lexicon) == 8);
static_assert(offsetof(VitsModelConfig, tokens) == 16);
static_assert(offsetof(VitsModelConfig, data_dir) == 24);
static_assert(offsetof(VitsModelConfig, noise_scale) == 32);
static_assert(offsetof(VitsModelConfig, noise_scale_w) == 36);
static_assert(offsetof(VitsModelConfig, length_scale) == 40);
static_assert(offsetof(VitsModelConfig, dict_dir) == 48);
static_assert(offsetof(TtsConfig, model.num_threads) == 56);
static_assert(offsetof(TtsConfig, model.debug) == 60);
static_assert(offsetof(TtsConfig, model.provider) == 64);
static_assert(offsetof(TtsConfig, rule_fsts) == 416);
static_assert(offsetof(TtsConfig, max_num_sentences) == 424);
static_assert(offsetof(TtsConfig, rule_fars) == 432);
static_assert(offsetof(TtsConfig, silence_scale) == 440);
static_assert(sizeof(TtsConfig) == 448);
static_assert(offsetof(GeneratedAudio, samples) == 0);
static_assert(offsetof(GeneratedAudio, n) == 8);
static_assert(offsetof(GeneratedAudio, sample_rate) == 12);
static_assert(sizeof(GeneratedAudio) == 16);

} // namespace meldo::sherpa
