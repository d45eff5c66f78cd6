// Speaker assignment for a long recording: 100,000 phrases against 20,000 diarization turns.

#include "bench.h"

#include "engine/speakers.h"

#include <cstdio>

using namespace meldo;

MELDO_BENCH("assign_speakers: 100,000 phrases, 20,000 turns")
{
    std::vector<Segment> segments;
    segments.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        segments.push_back({ i * 1.8, i * 1.8 + 1.6, "x", std::nullopt, std::nullopt });
    std::vector<SpeakerTurn> turns;
    for (int i = 0; i < 20000; ++i)
        turns.push_back({ "speaker_" + std::to_string(i % 7), i * 9.0, i * 9.0 + 9.2 });
    auto start = std::chrono::steady_clock::now();
    assign_speakers(segments, turns);
    std::printf("%.3f s (goal: under 0.2 s)\n", bench::seconds_since(start));
}
