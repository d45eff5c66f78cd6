#pragma once
// What a media file holds, as FFmpeg lists the file's streams: whether it has a picture, its
// size and whether it is interlaced, the codec and rate of its sound, and its length; and how
// long chosen streams last, as the file holds them. Runs FFmpeg to its end on the calling
// thread; only closing the job table ends it.
//
// Of several sound tracks the edits and the transcription use the first, so that is the one
// described here; a picture is a video stream that is not cover art.

#include "core/result.h"
#include "platform/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

struct PictureSize {
    int width = 0;
    int height = 0;

    bool operator==(const PictureSize&) const = default;
};

struct MediaStreams {
    // FFmpeg's number of the first video stream that is not an attached picture (cover art),
    // usable as "0:<n>" in a stream map or a filter graph.
    std::optional<int> picture;
    // The picture is stored as pairs of fields: its stream line names a field order
    // ("yuv420p(tv, top first)", "bottom first", "top coded first (swapped)", ...).
    bool interlaced = false;
    // The picture's stored size ("yuv420p, 641x481 [SAR 1:1 DAR 641:481]"), when listed.
    std::optional<PictureSize> picture_size;
    // Its frames a second: the rate its timestamps keep ("30 tbr") when its average ("29.83
    // fps", a phone that drops frames) is near it, else the average ("25 fps, 50 tbr" of a
    // picture coded as fields, "25 fps, 1k tbr" of a WebM); nothing when neither is listed.
    // A screen recording or a slideshow that writes a frame only on a change lists a small
    // rate ("0.10 fps, 1 tbr").
    std::optional<double> frame_rate;
    // FFmpeg's codec name of the first audio stream ("aac", "pcm_s16le"); empty without sound.
    std::string sound_codec;
    // Its sample rate ("44100 Hz"); 0 when not listed.
    int sound_rate = 0;
    // Its channels are only counted ("10 channels", a field recorder's tracks), in no layout that
    // FFmpeg knows how to fold into fewer, or FFmpeg only guessed their layout: they are mixed by
    // hand (sound_folded_to_mono, sound_layout_guessed).
    bool sound_channels_unnamed = false;
    // The file's length in seconds ("Duration: 00:01:02.35"), when FFmpeg knows it.
    std::optional<double> seconds;
};

// Runs `ffmpeg -hide_banner -i <media>` and reads its error output; the exit code is not looked
// at (FFmpeg given no output always fails). An FFmpeg that cannot be started, or a file it
// cannot read, answers an empty description. Fails only when a signal stopped FFmpeg, whose
// listing then tells nothing: "FFmpeg остановлен сигналом SIGTERM (Terminated)".
Result<MediaStreams> probe_media(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& media);
// The same of an open working file itself, whatever its name leads to by now.
Result<MediaStreams> probe_media(
    const std::filesystem::path& ffmpeg, const platform::WorkingFile& media);

// The reading of that listing, whose stream lines are
// "  Stream #0:1[0x2](eng): Video: mjpeg (Baseline), yuvj420p, 64x64, 90k tbn (attached pic)".
// Only lines that begin (after blanks) with "Stream #0:" count, so text in tags never does.
MediaStreams media_streams_from_listing(std::string_view listing);

// Where the picture and the first sound track that `streams` names end, in seconds from the
// file's own start (the time the edits cut at): the end of the last whole frame each holds, its
// own length included (a slide shown from 30 s for 0.04 s ends at 30.04). FFmpeg reads their
// packets through to the end without decoding, so this is what the file holds, whatever its
// header says (a file cut short, whose damaged last packet does not count) and whatever its
// other streams hold (a longer second sound track, subtitles). Nothing for a stream FFmpeg
// cannot read or that has no timed frame: a picture track without a frame (a call recorded
// with the camera off) is no picture. Fails as probe_media does. The listing is read as it
// arrives, so it takes no memory however long the file.
//
// The sound is decoded along the way, to learn whether its format (rate, channels) changes
// mid-file, as a TV recording's does at an advertisement: FFmpeg then starts every filter of
// the sound afresh, and a filter that counts from the file's start would count again.
struct HeldLengths {
    std::optional<double> picture;
    std::optional<double> sound;
    // Where the earlier of the two begins: the span the recording covers is from here to the
    // later end (a clock that starts at an hour counts from the file's start, so it is near 0).
    std::optional<double> start;
    bool sound_changes_format = false;
    // FFmpeg listed the streams and read their packets through to the end; else nothing is
    // known of them.
    bool read_through = false;

    // The length the recording really covers: from its first packet to the end of its last.
    std::optional<double> covered() const;
};
Result<HeldLengths> held_lengths(const std::filesystem::path& ffmpeg,
    const std::filesystem::path& media, const MediaStreams& streams);

// The reading of FFmpeg's packet listing (its framecrc output), one header line per stream and
// one line per packet, in the stream's time base:
// "#tb 0: 1/12800", "#media_type 0: video", "0,  -1024,   0,   512,  2496, 0x3eec7e19".
HeldLengths held_lengths_from_packets(std::string_view listing);

// Whether the picture `streams` names holds a frame: FFmpeg reads the file's packets up to the
// picture's first. Fails as probe_media does; a file FFmpeg cannot read counts as holding one.
Result<bool> picture_holds_a_frame(const std::filesystem::path& ffmpeg,
    const std::filesystem::path& media, const MediaStreams& streams);

// Whether probe_media finds a picture; fails as it does.
Result<bool> has_video_stream(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& media);

} // namespace meldo
