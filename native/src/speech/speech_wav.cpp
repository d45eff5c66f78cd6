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

SpeechOutput::SpeechOutput(std::filesystem::path path)
    : m_shown(std::move(path))
{
}

SpeechOutput::SpeechOutput(platform::Folder folder, std::string_view name)
    : m_shown(folder / name)
    , m_folder(std::move(folder))
{
}

Result<platform::Placed> SpeechOutput::place() const
{
    auto placed = m_folder.is_open()
        ? Result<platform::Placed>(platform::Placed { m_folder, m_shown.filename().native() })
        : platform::place_output(m_shown);
    if (!placed)
        return not_saved(placed.error());
    if (auto writable = platform::check_output_writable(*placed); !writable)
        return not_saved(writable.error());
    return placed;
}

Error SpeechOutput::not_saved(const Error& cause) const
{
    return fail("Не удалось сохранить " + platform::display_text(m_shown), cause.message);
}

} // namespace meldo
