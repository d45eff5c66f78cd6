// Speakers for phrases: largest overlap wins, numbered by the phrases that first use them.

#include "engine/speakers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace meldo;

namespace {

Segment phrase(double start, double end)
{
    Segment s;
    s.start = start;
    s.end = end;
    s.text = "x";
    return s;
}

std::vector<std::optional<std::uint64_t>> speakers_of(const std::vector<Segment>& segments)
{
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& s : segments)
        out.push_back(s.speaker);
    return out;
}

} // namespace

TEST(AssignSpeakers, numbers_follow_the_phrases_not_the_labels)
{
    std::vector<Segment> segments = { phrase(0, 2), phrase(3, 5), phrase(6, 8), phrase(9, 10) };
    std::vector<SpeakerTurn> turns = { { "speaker_00", 2.5, 5.5 }, { "speaker_01", 0, 2.5 },
        { "speaker_02", 20, 30 }, { "speaker_01", 5.5, 8.5 } };
    assign_speakers(segments, turns);
    using S = std::optional<std::uint64_t>;
    // The last phrase lies in a gap; speaker_02 wins nothing and gets no number.
    EXPECT_EQ(speakers_of(segments), (std::vector<S> { 1, 2, 1, std::nullopt }));
    for (const auto& s : segments)
        EXPECT_FALSE(s.speaker_name);
}

TEST(AssignSpeakers, largest_overlap_wins_and_the_later_turn_breaks_a_tie)
{
    std::vector<Segment> segments = { phrase(0, 4), phrase(10, 12) };
    std::vector<SpeakerTurn> turns
        = { { "speaker_a", 0, 1 }, { "speaker_b", 1, 4 }, // b overlaps more
              { "speaker_c", 10, 11 }, { "speaker_d", 11, 12 } }; // tie: d is later
    assign_speakers(segments, turns);
    EXPECT_EQ(segments[0].speaker, 1u);
    EXPECT_EQ(segments[1].speaker, 2u);
}

TEST(AssignSpeakers, a_phrase_touching_a_turn_only_at_an_instant_keeps_its_speaker)
{
    std::vector<Segment> segments = { phrase(0, 2), phrase(5, 6) };
    segments[1].speaker = 7; // left as it was when nothing overlaps
    assign_speakers(segments, { { "speaker_0", 2, 5 } });
    EXPECT_FALSE(segments[0].speaker);
    EXPECT_EQ(segments[1].speaker, 7u);
}

TEST(AssignSpeakers, a_nan_time_is_passed_over_for_the_other_time)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // (1, nan) against (0, 5): min(nan, 5) - max(1, 0) = 4; (nan, nan) against (0, 5): 5;
    // (8, 9) against a turn without times: min(9, nan) - max(8, nan) = 1.
    std::vector<Segment> segments = { phrase(1, nan), phrase(nan, nan), phrase(8, 9) };
    assign_speakers(
        segments, { { "speaker_0", 0, 5 }, { "speaker_1", 2, 5 }, { "speaker_2", nan, nan } });
    EXPECT_EQ(segments[0].speaker, 1u);
    EXPECT_EQ(segments[1].speaker, 1u);
    EXPECT_EQ(segments[2].speaker, 2u);
}

namespace {

// The plain rule, every phrase against every turn, to check the faster search against.
std::vector<std::optional<std::uint64_t>> speakers_by_every_pair(
    std::vector<Segment> segments, const std::vector<SpeakerTurn>& turns)
{
    std::vector<std::string> labels;
    for (Segment& segment : segments) {
        const SpeakerTurn* best = nullptr;
        double best_overlap = 0;
        for (const SpeakerTurn& turn : turns) {
            double overlap
                = std::fmin(segment.end, turn.end) - std::fmax(segment.start, turn.start);
            if (std::isnan(overlap) || overlap < 0)
                overlap = 0;
            if (overlap >= best_overlap) {
                best_overlap = overlap;
                best = &turn;
            }
        }
        if (!best || best_overlap <= 0)
            continue;
        auto found = std::find(labels.begin(), labels.end(), best->label);
        if (found == labels.end())
            found = labels.insert(labels.end(), best->label);
        segment.speaker = static_cast<std::uint64_t>(found - labels.begin()) + 1;
    }
    return speakers_of(segments);
}

} // namespace

TEST(AssignSpeakers, gives_what_comparing_every_phrase_with_every_turn_gives)
{
    // Whole-second times make ties common; a few times are not numbers or infinite.
    std::mt19937 random(7);
    const double odd[] = { std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -1.0 };
    auto time = [&] {
        if (random() % 25 == 0)
            return odd[random() % 3];
        return double(random() % 60);
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<Segment> segments;
        std::vector<SpeakerTurn> turns;
        for (unsigned i = random() % 30; i > 0; --i) {
            double start = time();
            segments.push_back(phrase(start, random() % 4 ? start + random() % 8 : time()));
        }
        for (unsigned i = random() % 30; i > 0; --i) {
            double start = time();
            turns.push_back({ "speaker_" + std::to_string(random() % 5), start,
                random() % 4 ? start + random() % 20 : time() });
        }
        auto expected = speakers_by_every_pair(segments, turns);
        assign_speakers(segments, turns);
        ASSERT_EQ(speakers_of(segments), expected) << "round " << round;
    }
}
