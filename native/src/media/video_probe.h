#pragma once
// Whether a media file has a picture, as FFmpeg lists the file's streams. Runs FFmpeg to its
// end on the calling thread; only closing the job table ends it.

#include <filesystem>

namespace meldo {

// Runs `ffmpeg -hide_banner -i <media>` and looks for "Video:" (that case exactly) anywhere
// in its error output; the exit code is not looked at (FFmpeg given no output always fails).
// Never fails: an FFmpeg that cannot be started answers false. Cover art counts as a picture.
bool has_video_stream(const std::filesystem::path& ffmpeg, const std::filesystem::path& media);

} // namespace meldo
