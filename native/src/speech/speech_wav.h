#pragma once
// Synthesised speech as a WAV file: mono 16-bit PCM with a 44-byte header, levelled so that the
// loudest sample reaches 0.95 of full scale (quiet speech raised at most eight times).

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace meldo {

// The whole file as bytes. peak = the largest absolute sample (not-a-number ignored); gain =
// min(0.95 / peak, 8) when peak > 0.001, else 1; each sample becomes s x gain clamped to
// -1..1, times 32767, truncated toward zero (not-a-number gives 0).
std::string encode_speech_wav(std::span<const float> samples, std::int32_t sample_rate);

// Builds the file in memory and writes it whole through a temporary file beside it, so that a
// failed write leaves an existing file as it was. Fails with "Не удалось сохранить <path>:
// <os text>".
Result<void> write_speech_wav(
    const std::filesystem::path& path, std::span<const float> samples, std::int32_t sample_rate);

} // namespace meldo
