#include "speech/speech_wav.h"
#include "platform/paths.h"

#include "core/text.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>

namespace meldo {

namespace {

    void put_u16(std::string& out, std::uint16_t value)
    {
        out.push_back(static_cast<char>(value & 0xff));
        out.push_back(static_cast<char>(value >> 8));
    }

    void put_u32(std::string& out, std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((value >> shift) & 0xff));
    }

    float speech_gain(std::span<const float> samples)
    {
        float peak = 0.0f;
        for (float sample : samples) {
            if (!std::isnan(sample))
                peak = std::max(peak, std::fabs(sample));
        }
        return peak > 0.001f ? std::min(0.95f / peak, 8.0f) : 1.0f;
    }

} // namespace

std::string encode_speech_wav(std::span<const float> samples, std::int32_t sample_rate)
{
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    const auto rate = static_cast<std::uint32_t>(sample_rate);
    std::string out;
    out.reserve(44 + data_bytes);
    out.append("RIFF");
    put_u32(out, 36 + data_bytes);
    out.append("WAVEfmt ");
    put_u32(out, 16);
    put_u16(out, 1); // PCM
    put_u16(out, 1); // mono
    put_u32(out, rate);
    put_u32(out, rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out.append("data");
    put_u32(out, data_bytes);

    const float gain = speech_gain(samples);
    for (float sample : samples) {
        float scaled = sample * gain; // not a number also for an infinite peak
        scaled = std::isnan(scaled) ? 0.0f : std::clamp(scaled, -1.0f, 1.0f);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled * 32767.0f)));
    }
    return out;
}

Result<void> write_speech_wav(
    const std::filesystem::path& path, std::span<const float> samples, std::int32_t sample_rate)
{
    if (auto written = platform::write_output_file(path, encode_speech_wav(samples, sample_rate));
        !written)
        return fail(
            "Не удалось сохранить " + platform::display_text(path), written.error().message);
    return {};
}

} // namespace meldo
