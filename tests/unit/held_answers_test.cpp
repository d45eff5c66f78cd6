// The hold of answers no page heard: bounded by what it costs, it lets the oldest reports go
// and says how many of each went, and never lets go of an answer that carries the person's work.

#include "commands/held_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace meldo::commands;

namespace {

// A report answer of about `bytes` bytes.
Reply report(std::size_t bytes)
{
    return held_when_unheard(Reply("\"" + std::string(bytes, 'x') + "\""));
}

std::size_t count(const std::string& text, std::string_view part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

} // namespace

TEST(HeldAnswers, beyond_its_room_the_oldest_reports_go_counted_and_a_dictation_stays)
{
    std::vector<std::string> events;
    auto held = std::make_shared<HeldAnswers>(
        [&](std::string_view event, std::string) { events.emplace_back(event); });

    // The dictation comes first, so that it is the oldest when the room runs out; its
    // recording lives as long as the answer.
    auto recording = std::make_shared<int>(1);
    std::weak_ptr<int> recording_alive = recording;
    Reply dictation = held_when_unheard(Reply(R"({"segments":[]})"), Unheard::Keep);
    dictation.keeps = std::move(recording);
    held->hold("dictation_stop", std::move(dictation));

    // Each report takes a quarter of the room: the fourth brings the first one out.
    const std::size_t quarter = HeldAnswers::kMostHeldBytes / 4;
    for (int i = 0; i < 5; ++i)
        held->hold(i % 2 ? "cut_by_text" : "tts_speak", report(quarter));
    EXPECT_EQ(events.size(), 6u);
    EXPECT_FALSE(recording_alive.expired());

    // A page that takes them and goes as well leaves them, and the count, for the next.
    Reply taken = held->take();
    taken.delivered(Delivery::Unheard);
    Reply again = held->take();
    ASSERT_TRUE(again.ok());
    const std::string& text = again.value();
    EXPECT_TRUE(
        text.starts_with(R"([{"command":"dictation_stop","ok":true,"answer":{"segments":[]}},)"))
        << text.substr(0, 200);
    EXPECT_TRUE(
        text.ends_with(R"(,{"command":"cut_by_text","lost":1},{"command":"tts_speak","lost":1}])"))
        << text.substr(text.size() - 200);
    // Held: the dictation and the three latest reports.
    EXPECT_EQ(count(text, R"("ok":true)"), 4u);

    // Heard: the recording goes with its answer, and nothing is held any more.
    EXPECT_FALSE(recording_alive.expired());
    again.delivered(Delivery::Heard);
    EXPECT_TRUE(recording_alive.expired());
    EXPECT_EQ(held->take().value(), "[]");
}

TEST(HeldAnswers, the_persons_work_is_held_however_much_it_costs)
{
    auto held = std::make_shared<HeldAnswers>(EventSink {});
    held->hold("tts_speak", report(16));
    for (int i = 0; i < 3; ++i)
        held->hold("dictation_stop",
            held_when_unheard(
                Reply("\"" + std::string(HeldAnswers::kMostHeldBytes / 2, 'd') + "\""),
                Unheard::Keep));
    const std::string text = held->take().value();
    EXPECT_EQ(count(text, R"({"command":"dictation_stop","ok":true,"answer":"ddd)"), 3u);
    EXPECT_EQ(count(text, R"("ok":true)"), 3u);
    EXPECT_TRUE(text.ends_with(R"({"command":"tts_speak","lost":1}])"));
}
