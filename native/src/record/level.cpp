#include "record/level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace meldo::record {

namespace {

    constexpr double kFullScale = 32768;
    constexpr double kTargetRms = 3277;
    constexpr double kMostGain = 20;
    constexpr double kHighestPeak = 31000;
    constexpr double kLeastGain = 1.05;
    constexpr double kSilenceDb = -99;

} // namespace

void LevelMeter::add(std::span<const std::int16_t> samples)
{
    // Squares of 16-bit samples summed as integers are exact: a WAV file's worth of them
    // (under 2^31 samples of at most 2^30 each) stays below 2^61.
    std::uint64_t sum = 0;
    int peak = m_peak;
    for (std::int16_t sample : samples) {
        int value = sample;
        sum += static_cast<std::uint32_t>(value * value);
        peak = std::max(peak, std::abs(value));
    }
    m_sum += sum;
    m_peak = peak;
    m_count += samples.size();
}

Level LevelMeter::level() const
{
    double mean = m_count == 0 ? 0 : static_cast<double>(m_sum) / static_cast<double>(m_count);
    Level level;
    level.rms = std::sqrt(mean);
    level.peak = std::max(m_peak, 1);
    level.level_db = mean > 0 ? 20 * std::log10(level.rms / kFullScale) : kSilenceDb;
    return level;
}

double gain_for(const Level& level)
{
    if (!(level.rms > 1 && level.rms < kTargetRms))
        return 1;
    double candidate = std::min({ kTargetRms / level.rms, kMostGain, kHighestPeak / level.peak });
    return candidate > kLeastGain ? candidate : 1;
}

GainTable::GainTable(double gain)
{
    for (int sample = -32768; sample <= 32767; ++sample) {
        double value = std::clamp(sample * gain, -32768.0, 32767.0);
        m_lifted[static_cast<std::size_t>(sample + 32768)]
            = static_cast<std::int16_t>(static_cast<int>(value));
    }
}

void GainTable::apply(std::span<std::int16_t> samples) const
{
    for (std::int16_t& sample : samples)
        sample = (*this)(sample);
}

} // namespace meldo::record
