#include "record/wav.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace meldo::record {

// The samples go to the file straight from memory.
static_assert(std::endian::native == std::endian::little);

namespace {

    // The gain pass reads and writes the file back in pieces of this many samples.
    constexpr std::size_t kGainPieceSamples = std::size_t { 1 } << 19; // 1 MiB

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

    std::string_view bytes_of(std::span<const std::int16_t> samples)
    {
        return { reinterpret_cast<const char*>(samples.data()), samples.size_bytes() };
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

WavWriter::WavWriter(platform::WorkingFile file, std::uint32_t sample_rate, std::uint16_t channels)
    : m_file(std::move(file))
    , m_sample_rate(sample_rate)
    , m_channels(channels)
{
}

Result<WavWriter> WavWriter::create(const platform::Folder& folder, std::string_view name,
    std::uint32_t sample_rate, std::uint16_t channels)
{
    auto file = TRY(platform::WorkingFile::create_beside({ folder, std::string(name) }));
    auto header = wav_header(0, sample_rate, channels);
    TRY(file.append({ header.data(), header.size() }));
    return WavWriter(std::move(file), sample_rate, channels);
}

void WavWriter::append(std::span<const std::int16_t> samples)
{
    if (m_failure || samples.empty())
        return;
    if (auto written = m_file.append(bytes_of(samples)); !written) {
        m_failure = written.error();
        return;
    }
    m_samples += samples.size();
}

Result<void> WavWriter::finish(double gain)
{
    if (m_failure)
        return *m_failure;
    if (gain != 1)
        TRY(apply_gain(gain));
    auto header = wav_header(m_samples, m_sample_rate, m_channels);
    TRY(m_file.write_at(0, { header.data(), header.size() }));
    TRY(m_file.move_to_target(platform::WorkingFile::OldFile::RemovedFirst));
    return {};
}

// The samples are on disk (in the page cache, for a recording of normal length): read back,
// lifted and written over in pieces, on all processors at once.
Result<void> WavWriter::apply_gain(double gain)
{
    const GainTable table(gain);
    const std::uint64_t pieces = (m_samples + kGainPieceSamples - 1) / kGainPieceSamples;
    std::atomic<std::uint64_t> next { 0 };
    std::mutex failure_lock;
    std::optional<Error> failure;
    auto lift = [&] {
        std::vector<std::int16_t> piece(std::min<std::uint64_t>(m_samples, kGainPieceSamples));
        for (std::uint64_t i; (i = next++) < pieces;) {
            std::uint64_t first = i * kGainPieceSamples;
            std::span<std::int16_t> samples(
                piece.data(), std::min<std::uint64_t>(m_samples - first, piece.size()));
            std::uint64_t offset = kWavHeaderSize + 2 * first;
            auto done = m_file.read_at(
                offset, { reinterpret_cast<char*>(samples.data()), samples.size_bytes() });
            if (done) {
                table.apply(samples);
                done = m_file.write_at(offset, bytes_of(samples));
            }
            if (!done) {
                std::lock_guard guard(failure_lock);
                failure = done.error();
                next = pieces; // the others stop too
            }
        }
    };
    const std::uint64_t workers
        = std::clamp<std::uint64_t>(std::thread::hardware_concurrency(), 1, 8);
    {
        std::vector<std::jthread> threads;
        for (std::uint64_t t = 1; t < std::min(workers, pieces); ++t)
            threads.emplace_back(lift);
        lift();
    }
    if (failure)
        return *failure;
    return {};
}

} // namespace meldo::record
