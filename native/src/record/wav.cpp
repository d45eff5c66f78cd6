#include "record/wav.h"

#include "platform/files.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

namespace meldo::record {

// The samples go to the file straight from memory.
static_assert(std::endian::native == std::endian::little);

namespace {

    void put_u32(char* at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }

    void put_u16(char* at, std::uint16_t value)
    {
        at[0] = static_cast<char>(value & 0xff);
        at[1] = static_cast<char>(value >> 8);
    }

} // namespace

std::array<char, kWavHeaderSize> wav_header(
    std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels)
{
    auto data_bytes = static_cast<std::uint32_t>(2 * sample_count);
    std::array<char, kWavHeaderSize> header {};
    char* h = header.data();
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, channels);
    put_u32(h + 24, sample_rate);
    put_u32(h + 28, sample_rate * channels * 2u);
    put_u16(h + 32, static_cast<std::uint16_t>(channels * 2));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
    return header;
}

std::size_t wav_sample_limit(std::uint16_t channels)
{
    constexpr std::size_t kMostSamples = (std::size_t { 0xffffffff } - 36) / 2;
    std::size_t frame = channels > 0 ? channels : 1;
    return kMostSamples / frame * frame;
}

Result<void> write_wav(const std::filesystem::path& path, const Samples& samples,
    std::uint32_t sample_rate, std::uint16_t channels)
{
    auto header = wav_header(samples.size(), sample_rate, channels);
    std::vector<std::string_view> pieces { std::string_view(header.data(), header.size()) };
    samples.for_each_block([&](std::span<const std::int16_t> block) {
        pieces.emplace_back(reinterpret_cast<const char*>(block.data()), block.size_bytes());
    });
    return platform::write_file_replacing(path, pieces);
}

} // namespace meldo::record
