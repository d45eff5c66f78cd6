#pragma once
// The samples of a recording: interleaved 16-bit signed values, frame by frame in the device's
// channel order, at the device's rate.
//
// SampleBuffer holds what the audio layer's capture thread has handed over since the recording
// thread last took it; the recording thread takes it every few milliseconds and writes it to
// disk, so the buffer holds only a moment of sound however long the recording runs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace meldo::record {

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

// Takes at most `limit` samples over the whole recording; what comes after is dropped.
class SampleBuffer {
public:
    explicit SampleBuffer(std::size_t limit)
        : m_limit(limit)
    {
    }

    // Appends every value of `in`, each turned into a sample by `convert`. Once the memory of
    // the first takes has grown to a moment's worth, nothing is allocated here any more.
    template <class T, class Convert> void append(std::span<const T> in, Convert convert)
    {
        std::lock_guard guard(m_lock);
        std::size_t count = std::min(in.size(), m_limit - m_taken);
        std::size_t had = m_pending.size();
        m_pending.resize(had + count);
        std::int16_t* out = m_pending.data() + had;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = convert(in[i]);
        m_taken += count;
    }

    // Moves what has come in since the last take into `out`, which is emptied first; the memory
    // of both stays for the next round.
    void take(std::vector<std::int16_t>& out)
    {
        out.clear();
        std::lock_guard guard(m_lock);
        m_pending.swap(out);
    }

private:
    std::mutex m_lock;
    std::vector<std::int16_t> m_pending;
    std::size_t m_limit;
    std::size_t m_taken = 0; // every sample appended so far
};

} // namespace meldo::record
