#pragma once
// What the runtime's FFmpeg can do, where FFmpeg builds differ in ways the media edits meet:
// how a filter graph is read from a file, and which H.264 encoder is built in. Current builds
// read the graph with "-/filter_complex FILE" and carry libopenh264; older ones (5.x, 6.x)
// read it with "-filter_complex_script FILE", and many carry libx264 instead.
//
// Each FFmpeg program is asked once per process ("-version" and "-encoders"); the answers are
// kept under a lock, so any thread may call ffmpeg_caps. A program that cannot be started is
// asked again next time. When an answer cannot be read, the current forms are assumed, except
// that an answer of an FFmpeg that a signal ended (the system's out-of-memory killer, a person's
// kill) is a part that tells nothing: that fails, "Не удалось узнать возможности FFmpeg: FFmpeg
// остановлен сигналом SIGKILL (Killed)".

#include "core/result.h"
#include "media/video_probe.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

struct FfmpegCaps {
    std::string filter_script_option = "-/filter_complex";
    std::string h264_encoder = "libopenh264";
};

Result<FfmpegCaps> ffmpeg_caps(const std::filesystem::path& ffmpeg);

// The output arguments of an edit's picture: H.264 at 2500 kbit/s in 8-bit 4:2:0, the one form
// every player shows; a 10-bit or 4:4:4 source would otherwise keep its own form under libx264.
std::vector<std::string> h264_output_args(const FfmpegCaps& caps);

// The first filter on an interlaced picture, before it is cut or drawn on: H.264 as the edits
// write it is progressive, and players do not deinterlace a file that says so, so the combing
// would show. Each frame flagged interlaced becomes one progressive frame at its own time (the
// cut keeps the same frames, cues keep their timing); frames flagged progressive pass as they
// are.
inline constexpr std::string_view kDeinterlace = "bwdif=mode=send_frame:deint=interlaced";

// MP4 takes MP3 sound at 16 kHz and above, not at the 8 to 12 kHz of MPEG-2.5 ("muxing mp3 at
// 8000hz is not standard").
inline constexpr int kLowestMp4Mp3Rate = 16000;

// The filter that makes the picture's size even, which 4:2:0 H.264 needs: a screen recording or
// a cropped video of 641x481 gets one black column on the right and one row at the bottom.
inline constexpr std::string_view kEvenPictureSize = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

// Whether the H.264 encoder takes a picture of `size` (made even first), asked by encoding one
// black frame of it; only asked after an edit failed, as it costs a frame of that size.
bool h264_encodes_size(
    const std::filesystem::path& ffmpeg, const FfmpegCaps& caps, const PictureSize& size);

// The reading of the two answers, apart from running the program.
// `version_text`: "ffmpeg version 5.1.9-0+deb12u1 Copyright ..."; `encoders_text`: the
// listing of "-encoders", one encoder a line as " V....D libx264   libx264 H.264 ...".
FfmpegCaps caps_from_answers(std::string_view version_text, std::string_view encoders_text);

} // namespace meldo
