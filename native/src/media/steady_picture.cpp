#include "media/steady_picture.h"

#include "core/format.h"
#include "media/ffmpeg_caps.h"

#include <algorithm>
#include <cmath>

namespace meldo {

namespace {

    // The rates of American television and of most cameras and phones are whole rates slowed
    // by 1000/1001, which FFmpeg lists rounded ("29.97 fps"): the grid takes the exact rate, so
    // that it never drifts from the source's frames.
    double exact_rate(double listed)
    {
        double whole = std::round(listed * 1.001);
        if (std::abs(listed - std::round(listed)) > 0.005
            && std::abs(whole / 1.001 - listed) < 0.006)
            return whole * 1000 / 1001;
        return listed;
    }

    // "30000/1001", "25.000": the rate as FFmpeg reads it exactly.
    std::string rate_text(double rate)
    {
        double slowed = rate * 1001 / 1000;
        if (std::abs(slowed - std::round(slowed)) < 1e-6
            && std::abs(rate - std::round(rate)) > 1e-6)
            return fixed_decimals(std::round(slowed) * 1000, 0) + "/1001";
        return fixed_decimals(rate, 3);
    }

} // namespace

double steady_frame_rate(const MediaStreams& streams)
{
    constexpr double kSlowest = 10;
    constexpr double kFastest = 60;
    constexpr double kUnlisted = 30;
    if (!streams.frame_rate)
        return kUnlisted;
    return exact_rate(std::clamp(*streams.frame_rate, kSlowest, kFastest));
}

double grid_steps(double seconds, double rate)
{
    // Times in milliseconds times a rate land a hair off whole steps.
    return std::ceil(seconds * rate - 1e-6);
}

std::string steady_picture(const MediaStreams& streams, double rate, std::optional<double> frames)
{
    std::string chain;
    // A picture that changes size mid-file keeps its first size; FFmpeg is told not to set the
    // filters up afresh (-reinit_filter), which would start the grid over from the file's start.
    // Frames of that size pass as they are.
    if (const auto& size = streams.picture_size) {
        chain.append(
            "scale=" + std::to_string(size->width) + ":" + std::to_string(size->height) + ",");
    }
    if (streams.interlaced)
        chain.append(kDeinterlace).append(",");
    chain.append(kEvenPictureSize).append(",fps=" + rate_text(rate) + ":start_time=0");
    // The padding after the picture's end is never shorter than the frames wanted, and the trim
    // ends the stream there, which ends the padding too.
    if (frames) {
        chain.append(",tpad=stop_mode=clone:stop_duration="
            + fixed_decimals(std::ceil(*frames / rate * 1000) / 1000, 3)
            + ",trim=end_pts=" + fixed_decimals(*frames, 0));
    }
    return chain;
}

} // namespace meldo
