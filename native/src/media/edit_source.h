#pragma once
// The file an edit reads from a recording, and what it holds: the recording itself, or, when
// its sound changes format mid-file (a TV recording's advertisement in 48-kHz stereo after a
// programme in 44.1-kHz mono), a copy of it in the temporary folder whose sound keeps one format
// throughout. FFmpeg sets every filter up afresh where a decoded sound changes format, so a
// filter graph that keeps time from the file's start (the sound on its own timeline, the cut's
// pieces) would count again from there; the copy's sound is decoded once, by a run without
// such filters, and keeps the times the recording gives its frames.
//
// Runs FFmpeg (the probe, the read of how long the streams last and, for such a recording, the
// copy) to its end on the calling thread; only closing the job table ends it.

#include "core/result.h"
#include "media/video_probe.h"
#include "platform/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace meldo {

struct EditSource {
    // What FFmpeg is given: the recording, or the copy, by its path.
    std::filesystem::path path;
    // The options that go before its "-i": the copy's times are read as it holds them, which
    // are the recording's own.
    std::vector<std::string> input_options;
    // Its streams; a picture track that holds no frame (a call recorded with the camera off)
    // counts as no picture.
    MediaStreams streams;
    HeldLengths held;
    // The copy, removed when this is dropped.
    std::optional<platform::WorkingFile> copy;
};

// `recording` must be absolute. Fails, without the edit's phrase, with FFmpeg's stop cause (see
// probe_media) or, for the copy, "Не удалось записать во временную папку <tmp>: <cause>" (a full
// disk) or FFmpeg's last error line.
Result<EditSource> open_edit_source(const std::filesystem::path& ffmpeg,
    const std::filesystem::path& recording, const std::filesystem::path& tmp);

} // namespace meldo
