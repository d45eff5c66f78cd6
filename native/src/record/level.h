#pragma once
// Loudness of a recording, and the lift that brings a quiet one toward a fixed loudness.
//
//     Level level = measure_level(samples);
//     double gain = gain_for(level);      // 1: leave the samples alone
//     if (gain != 1) apply_gain(samples, gain);

#include "record/samples.h"

namespace meldo::record {

struct Level {
    double rms = 0; // root mean square of all samples (all channels)
    double peak = 1; // largest magnitude, -32768 counting as 32768; at least 1
    double level_db = -99; // 20·log10(rms / 32768); -99 for silence
};

Level measure_level(const Samples& samples);

// Lifts the rms toward 3277 (about -20 dB), by at most 20 times and keeping the loudest sample
// at or below 31000. Answers exactly 1 for a recording that is silent, loud enough, or would be
// lifted by no more than 1.05.
double gain_for(const Level& level);

// Multiplies every sample, clamping to the 16-bit range and truncating toward zero.
void apply_gain(Samples& samples, double gain);

} // namespace meldo::record
