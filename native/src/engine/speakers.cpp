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
    // Turns with both times numbers and a positive length, sorted by start, with the running
    // maximum of their ends: the turns that can overlap a phrase starting at s begin at the
    // first one whose running end passes s and stop before the first that starts at its end.
    // A time that is not a number does not bound its side (fmin and fmax pass over it), so such
    // turns, and phrases with such times, are looked at against everything.
    std::vector<std::size_t> sorted;
    std::vector<std::size_t> unbounded;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const SpeakerTurn& turn = turns[i];
        if (std::isnan(turn.start) || std::isnan(turn.end))
            unbounded.push_back(i);
        else if (turn.start < turn.end)
            sorted.push_back(i);
    }
    std::sort(sorted.begin(), sorted.end(),
        [&](std::size_t a, std::size_t b) { return turns[a].start < turns[b].start; });
    std::vector<double> running_end(sorted.size());
    for (std::size_t k = 0; k < sorted.size(); ++k)
        running_end[k] = std::max(k ? running_end[k - 1] : -INFINITY, turns[sorted[k]].end);

    std::vector<std::string> labels; // in order of first win
    for (Segment& segment : segments) {
        // The largest overlap wins; on a tie the turn that comes later in `turns`.
        std::size_t best = turns.size();
        double best_overlap = 0;
        auto consider = [&](std::size_t i) {
            double overlap = overlap_seconds(segment, turns[i]);
            if (overlap > best_overlap || (overlap == best_overlap && overlap > 0 && i > best)) {
                best_overlap = overlap;
                best = i;
            }
        };
        for (std::size_t i : unbounded)
            consider(i);
        if (std::isnan(segment.start) || std::isnan(segment.end)) {
            for (std::size_t i : sorted)
                consider(i);
        } else {
            auto first = std::upper_bound(running_end.begin(), running_end.end(), segment.start)
                - running_end.begin();
            for (auto k = static_cast<std::size_t>(first);
                 k < sorted.size() && turns[sorted[k]].start < segment.end; ++k)
                consider(sorted[k]);
        }
        if (best == turns.size() || best_overlap <= 0)
            continue;
        auto found = std::find(labels.begin(), labels.end(), turns[best].label);
        if (found == labels.end()) {
            labels.push_back(turns[best].label);
            found = labels.end() - 1;
        }
        segment.speaker = static_cast<std::uint64_t>(found - labels.begin()) + 1;
    }
}

} // namespace meldo
