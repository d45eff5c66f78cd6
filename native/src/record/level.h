#pragma once
// Loudness of a recording, and the lift that brings a quiet one toward a fixed loudness.
//
//     LevelMeter meter;
//     meter.add(samples);                 // block by block, as the recording comes in
//     Level level = meter.level();
//     double gain = gain_for(level);      // 1: leave the samples alone
//     if (gain != 1) GainTable(gain).apply(samples);

#include <array>
#include <cstdint>
#include <span>

namespace meldo::record {

struct Level {
    double rms = 0; // root mean square of all samples (all channels)
    double peak = 1; // largest magnitude, -32768 counting as 32768; at least 1
    double level_db = -99; // 20·log10(rms / 32768); -99 for silence
};

// Sums the squares of the samples it is shown, exactly, and keeps the loudest.
class LevelMeter {
public:
    void add(std::span<const std::int16_t> samples);
    std::uint64_t count() const { return m_count; }
    Level level() const;

private:
    std::uint64_t m_sum = 0;
    std::uint64_t m_count = 0;
    int m_peak = 0;
};

// Lifts the rms toward 3277 (about -20 dB), by at most 20 times and keeping the loudest sample
// at or below 31000. Answers exactly 1 for a recording that is silent, loud enough, or would be
// lifted by no more than 1.05.
double gain_for(const Level& level);

// What every 16-bit value becomes under a gain: the value times the gain, clamped to the 16-bit
// range and truncated toward zero, worked out once per value, so that lifting a recording is
// one lookup per sample.
class GainTable {
public:
    explicit GainTable(double gain);
    std::int16_t operator()(std::int16_t sample) const { return m_lifted[sample + 32768]; }
    void apply(std::span<std::int16_t> samples) const;

private:
    std::array<std::int16_t, 65536> m_lifted;
};

} // namespace meldo::record
