#pragma once
// The recording as a WAV file: a canonical 44-byte header of 16-bit PCM at the device's own
// rate and channel count, then the samples, every number little-endian.
//
//     auto wav = TRY(WavWriter::create(folder, "diktovka.wav", 48000, 2));
//     wav.append(block);                          // as the recording comes in
//     TRY(wav.finish(gain));                      // the sizes, the gain, the file in its place

#include "core/result.h"
#include "platform/files.h"
#include "record/level.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace meldo::record {

inline constexpr std::size_t kWavHeaderSize = 44;

// The header for `sample_count` interleaved samples; its 32-bit sizes are written modulo 2^32.
std::array<char, kWavHeaderSize> wav_header(
    std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels);

// The most interleaved samples whose file the header's 32-bit sizes can still describe, in
// whole frames: 2147483629 for a mono device (the file just under 4 GiB).
std::size_t wav_sample_limit(std::uint16_t channels);

// The file while the recording grows, in a working file beside its place: a header of no
// samples first, then the samples as they come. finish() settles the header's sizes, lifts the
// samples in place when a gain applies, and renames the file over its name, so an existing file is
// replaced and a program killed meanwhile never leaves a part. A writer dropped before that
// leaves nothing behind. After a failed write the writer takes no more samples and finish()
// answers that failure, the system's text alone. One thread at a time.
class WavWriter {
public:
    // The file `name` in the held `folder`.
    static Result<WavWriter> create(const platform::Folder& folder, std::string_view name,
        std::uint32_t sample_rate, std::uint16_t channels);

    std::filesystem::path path() const { return m_file.target().path(); }
    std::uint32_t sample_rate() const { return m_sample_rate; }

    void append(std::span<const std::int16_t> samples);
    Result<void> finish(double gain);

private:
    WavWriter(platform::WorkingFile file, std::uint32_t sample_rate, std::uint16_t channels);
    Result<void> apply_gain(double gain);

    platform::WorkingFile m_file;
    std::uint32_t m_sample_rate;
    std::uint16_t m_channels;
    std::uint64_t m_samples = 0; // written so far
    std::optional<Error> m_failure;
};

} // namespace meldo::record
