#pragma once
// Gives each recognised phrase the speaker whose diarization turn overlaps it most.
// Pure function; any thread.

#include "core/records.h"
#include "engine/tool_output.h"

#include <vector>

namespace meldo {

// Sets `speaker` of each segment that some turn overlaps by more than 0 s: the turn with the
// largest overlap wins (the later turn on a tie), and speakers are numbered 1, 2, 3 ... in the
// order in which their labels first win a phrase. Segments that no turn overlaps keep their
// speaker; `speaker_name` is never touched. Times that are not numbers never win.
void assign_speakers(std::vector<Segment>& segments, const std::vector<SpeakerTurn>& turns);

} // namespace meldo
