#pragma once
// How a media file is named to FFmpeg's "-i", whether FFmpeg may read it, and how its sound is
// read so that times in the sound are times in the file.

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace meldo {

// FFmpeg reads "name:rest" as a protocol ("ftp:x", "concat:a|b"), so a relative file name with a
// colon in its first component could make it open something other than the file, and "-" is
// standard input. Such a name gets "./" in front; every other path is passed as it stands.
std::string ffmpeg_input(std::string_view path);

// The filter that puts a sound track on its file's own timeline: a track that starts after the
// file does (a recorder that starts the sound late, a cut-down TV recording) gets silence in
// front for the difference, and a hole in it (a recorder's dropout) of 0.1 s or more gets
// silence for its length, so that a phrase heard at 5 s is at 5 s of the picture too. FFmpeg
// counts from the file's own start, never from zero: a recording whose clock starts at an hour
// gets no hour of silence. For MPEG-TS and -PS files it counts from the earliest stream it reads,
// so the picture must be read along with the sound. A clock that drifts from the samples (a live
// capture's, 0.1 % off) is followed by stretching the sound a little (by up to 1000 samples a
// second), never by holes mid-word; timestamps that only stray by packets' rounding change
// nothing, so ordinary files stay exact to the sample. The resampler runs from the start
// ("flags=res"): FFmpeg's, switched on mid-stream at the first drift, drops most of a second.
// Sound that runs over its next piece loses the overlap.
inline constexpr std::string_view kSoundOnFileTimeline
    = "aresample=async=1000:flags=res:first_pts=0:min_hard_comp=0.1";

// The filter that mixes every channel of a sound into one, in equal parts: for channels FFmpeg
// only counts ("10 channels" of a field recorder), which it cannot fold by itself. Up to 64, the
// most FFmpeg mixes.
std::string sound_folded_to_mono();

// Whether FFmpeg's output says it had to guess how the first sound stream's channels are laid
// out, for more than two: "Guessed Channel Layout for Input Stream #0.0 : hexadecagonal" (FFmpeg
// 5), "[aist#0:0/pcm_s24le @ 0x5d] Guessed Channel Layout: 5.1" (later ones). Such a file names
// no layout: its channels are a recorder's tracks, not loudspeakers, and folding them as if they
// were leaves some out (the top ones of sixteen, the low-frequency one of six), so they are
// mixed with sound_folded_to_mono.
bool sound_layout_guessed(std::string_view ffmpeg_output);

// Fails with "Нет доступа к файлу: <path>" when the system refuses this process to read the
// file (or a folder on the way to it); a missing file passes, for the caller's own message.
Result<void> check_input_readable(const std::filesystem::path& path);

} // namespace meldo
