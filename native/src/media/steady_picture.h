#pragma once
// The picture of an edit laid on a steady grid of frames from the file's start, so that every
// moment of the sound has the frame the source shows at that moment: a screen recording or a
// meeting's WebM writes a frame only when the screen changes, a slideshow holds one frame for
// seconds, a phone drops frames, a still lies under a whole talk, and a picture may start late,
// end early or have a hole. A grid point shows the last frame that starts by it (to the nearest
// point); before the first frame the first, after the last the last. A dense picture on its own
// rate passes frame for frame, so the grid costs it nothing.

#include "media/video_probe.h"

#include <optional>
#include <string>

namespace meldo {

// The grid's frames a second: the picture's own rate (MediaStreams::frame_rate, exact where
// FFmpeg lists 29.97 for 30000/1001) held within 10 to 60, so that a sparse picture still
// changes on time and a fast one costs no more than 60 frames a second; 30 when none is listed.
double steady_frame_rate(const MediaStreams& streams);

// The video filters, after the picture's input label, that make its frames those of the grid at
// `rate` (from steady_frame_rate), the frame with the number n being the one shown at n / rate
// seconds: "scale=160:120,pad=ceil(iw/2)*2:ceil(ih/2)*2,fps=25.000:start_time=0,
// tpad=stop_mode=clone:stop_duration=12.000,trim=end_pts=300". With `frames` there are that
// many, the last frame held as long as it takes; without, as many as the picture lasts. A
// picture that changes size mid-file is held at its listed size, which takes FFmpeg's
// "-reinit_filter:v 0" before the input; an interlaced picture is made progressive, and every
// size even, as H.264 in 4:2:0 needs. The filters' time base is one grid step, so a frame's pts
// is its number.
std::string steady_picture(const MediaStreams& streams, double rate, std::optional<double> frames);

// The number of grid steps up to `seconds`, a step begun counting as a whole one.
double grid_steps(double seconds, double rate);

} // namespace meldo
