#include "record/level.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

Level measure_level(const Samples& samples)
{
    // Squares of 16-bit samples summed as integers are exact: a WAV file's worth of them
    // (under 2^31 samples of at most 2^30 each) stays below 2^61.
    std::uint64_t sum = 0;
    int peak = 0;
    samples.for_each_block([&](std::span<const std::int16_t> block) {
        std::uint64_t block_sum = 0;
        for (std::int16_t sample : block) {
            int value = sample;
            block_sum += static_cast<std::uint32_t>(value * value);
            peak = std::max(peak, std::abs(value));
        }
        sum += block_sum;
    });
    double mean
        = samples.empty() ? 0 : static_cast<double>(sum) / static_cast<double>(samples.size());
    Level level;
    level.rms = std::sqrt(mean);
    level.peak = std::max(peak, 1);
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

void apply_gain(Samples& samples, double gain)
{
    samples.for_each_block([gain](std::span<std::int16_t> block) {
        for (std::int16_t& sample : block) {
            double value = sample * gain;
            value = value < -32768.0 ? -32768.0 : value;
            value = value > 32767.0 ? 32767.0 : value;
            sample = static_cast<std::int16_t>(static_cast<int>(value));
        }
    });
}

} // namespace meldo::record
