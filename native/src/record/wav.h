#pragma once
// The recording as a WAV file: a canonical 44-byte header of 16-bit PCM at the device's own
// rate and channel count, then the samples, every number little-endian.

#include "core/result.h"
#include "record/samples.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace meldo::record {

inline constexpr std::size_t kWavHeaderSize = 44;

// The header for `sample_count` interleaved samples; its 32-bit sizes are written modulo 2^32.
std::array<char, kWavHeaderSize> wav_header(
    std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels);

// The most interleaved samples whose file the header's 32-bit sizes can still describe, in
// whole frames: 2147483629 for a mono device (the file just under 4 GiB).
std::size_t wav_sample_limit(std::uint16_t channels);

// Writes the file through a temporary file beside `path`, renamed over it at the end, so an
// existing file is replaced and a program killed meanwhile never leaves a part. Fails with the
// system's text.
Result<void> write_wav(const std::filesystem::path& path, const Samples& samples,
    std::uint32_t sample_rate, std::uint16_t channels);

} // namespace meldo::record
