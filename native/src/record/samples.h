#pragma once
// The samples of a recording: interleaved 16-bit signed values, frame by frame in the device's
// channel order, at the device's rate.
//
// Samples keeps them in blocks of a fixed size, so a recording of any length grows without
// moving what it holds (and never needs twice its size while it grows). SampleBuffer is the
// growing recording shared between the audio layer's capture thread and the recording thread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace meldo::record {

class Samples {
public:
    static constexpr std::size_t kBlockSamples = std::size_t { 1 } << 18; // 512 KiB a block

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Appends every value of `in`, each turned into a sample by `convert`.
    template <class T, class Convert> void append(std::span<const T> in, Convert convert)
    {
        while (!in.empty()) {
            std::size_t used = m_size % kBlockSamples;
            if (used == 0)
                m_blocks.push_back(std::make_unique_for_overwrite<std::int16_t[]>(kBlockSamples));
            std::size_t count = std::min(in.size(), kBlockSamples - used);
            std::int16_t* out = m_blocks.back().get() + used;
            for (std::size_t i = 0; i < count; ++i)
                out[i] = convert(in[i]);
            m_size += count;
            in = in.subspan(count);
        }
    }

    // Calls visit(std::span<std::int16_t>) for each block in order; the last may be shorter.
    template <class Visit> void for_each_block(Visit visit)
    {
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            visit(std::span<std::int16_t>(m_blocks[i].get(), block_length(i)));
    }
    template <class Visit> void for_each_block(Visit visit) const
    {
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            visit(std::span<const std::int16_t>(m_blocks[i].get(), block_length(i)));
    }

    std::vector<std::int16_t> to_vector() const;

private:
    std::size_t block_length(std::size_t index) const
    {
        return index + 1 < m_blocks.size() ? kBlockSamples : m_size - index * kBlockSamples;
    }

    std::vector<std::unique_ptr<std::int16_t[]>> m_blocks;
    std::size_t m_size = 0;
};

// What the recording thread hands to the stop.
struct Capture {
    Samples samples;
    std::uint32_t sample_rate = 0; // frames per second
    std::uint16_t channels = 0;
};

// Conversions of the microphone's sample types. A float is clamped to -1..1 and scaled by
// 32767, so -1.0 gives -32767, never -32768; not-a-number gives 0.
inline std::int16_t sample_from_f32(float value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
}
inline std::int16_t sample_from_i16(std::int16_t value) { return value; }
inline std::int16_t sample_from_u16(std::uint16_t value)
{
    return static_cast<std::int16_t>(static_cast<int>(value) - 32768);
}

// The growing recording. Takes at most `limit` samples; what comes after is dropped.
class SampleBuffer {
public:
    explicit SampleBuffer(std::size_t limit)
        : m_limit(limit)
    {
    }

    template <class T, class Convert> void append(std::span<const T> in, Convert convert)
    {
        std::lock_guard guard(m_lock);
        std::size_t room = m_limit - m_samples.size();
        m_samples.append(in.first(std::min(in.size(), room)), convert);
    }

    // Everything gathered so far; the buffer is empty afterwards.
    Samples take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_samples, Samples {});
    }

private:
    std::mutex m_lock;
    Samples m_samples;
    std::size_t m_limit;
};

} // namespace meldo::record
