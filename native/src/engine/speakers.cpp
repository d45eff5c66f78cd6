#include "engine/speakers.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace meldo {

namespace {

// std::fmin and std::fmax pass over a NaN in favour of the other time.
double overlap_seconds(const Segment& segment, const SpeakerTurn& turn)
{
    double overlap = std::fmin(segment.end, turn.end) - std::fmax(segment.start, turn.start);
    if (std::isnan(overlap) || overlap < 0)
        return 0;
    return overlap;
}

} // namespace

void assign_speakers(std::vector<Segment>& segments, const std::vector<SpeakerTurn>& turns)
{
    std::vector<std::string> labels;  // in order of first win
    for (Segment& segment : segments) {
        const SpeakerTurn* best = nullptr;
        double best_overlap = 0;
        for (const SpeakerTurn& turn : turns) {
            double overlap = overlap_seconds(segment, turn);
            if (overlap >= best_overlap) {
                best_overlap = overlap;
                best = &turn;
            }
        }
        if (!best || best_overlap <= 0)
            continue;
        auto found = std::find(labels.begin(), labels.end(), best->label);
        if (found == labels.end()) {
            labels.push_back(best->label);
            found = labels.end() - 1;
        }
        segment.speaker = static_cast<std::uint64_t>(found - labels.begin()) + 1;
    }
}

} // namespace meldo
