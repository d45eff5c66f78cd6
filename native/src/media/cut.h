#pragma once
// Cutting a recording down to the time spans of its kept phrases: every pause longer than
// about 0.7 s shrinks to 0.36 s, and phrases made only of filler words can be dropped first.
// FFmpeg does the cutting from a filter script; the source is never changed and the new file
// ("<stem> — <label>.mp3", or ".mp4" when the source has a picture other than cover art) is
// written beside it, replacing a file of that name.
//
// render_kept_segments runs FFmpeg to its end on the calling thread (minutes for a long
// recording) and reports no progress; only closing the job table (the window's close) ends it.
// FFmpeg writes under a temporary name beside the new file, which takes the new file's place
// only once it holds the streams and the spans' summed length (see ffmpeg_render.h), so a run
// that is killed or meets a full disk leaves no part behind. Runs at the same time are
// independent: each writes its own script file in the temporary folder.

#include "core/records.h"
#include "core/result.h"
#include "media/edit_result.h"
#include "media/video_probe.h"
#include "platform/files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo {

inline constexpr double kPhraseMargin = 0.18; // seconds kept before and after each phrase
inline constexpr double kMergeGap = 0.35; // padded spans closer than this are joined

// A kept span in seconds.
struct Interval {
    double start = 0;
    double end = 0;

    bool operator==(const Interval&) const = default;
};

// A phrase whose text, reduced to letters, digits and white space, trimmed and lower-cased,
// is non-empty and made only of the words э ээ эм мм ну да ммм угу ага так вот значит.
bool is_filler_phrase(std::string_view text);

enum class Fillers { Keep, Drop };

struct KeptSpans {
    std::vector<Interval> intervals;
    std::uint64_t removed_fillers = 0;
};

// The phrases' spans with their margins, in list order; a span that starts less than kMergeGap
// after the last one ends joins it, which then ends at the later of the two ends. Filler
// phrases are skipped and counted with Fillers::Drop.
KeptSpans kept_spans(const std::vector<Segment>& segments, Fillers fillers);

// The source's frames that a cut's picture shows, on the steady grid of `rate` frames a second
// (see steady_picture.h), for `intervals` in time order: the frames [first, end) for each span,
// one range after another, so that the cut's n-th frame, shown at n / rate seconds, is the
// source's frame of the moment the sound plays then, to the nearest frame. The cut's frames of a
// span are those whose middle lies under its sound, and each range holds only frames the source
// shows within the span: ones that start in it, and the one on screen when it starts. A frame
// that the span shows for less than half a frame may be left out, and a span shorter than a
// frame may take none; spans all that short take the frame on screen as the first starts.
struct FrameSpan {
    double first = 0;
    double end = 0;

    bool operator==(const FrameSpan&) const = default;
};
std::vector<FrameSpan> picture_frames(const std::vector<Interval>& intervals, double rate);

// The filter graph, one line, yielding [a] and, with a picture, [v]. The sound is the first
// audio track on the file's own timeline (silence in front of a track that starts late), split
// to the sample at the spans' ends (asegment) and its kept pieces joined (concat), so the cut is
// exact whatever the source's packet size. The picture is the video stream the probe found, on
// its steady grid (see steady_picture.h), of which the frames picture_frames names are kept, one
// after another, so that it keeps its place against the sound even when the source's frames are
// few or irregular. Spans out of time order are sorted, and overlapping ones joined; there is at
// least one.
std::string cut_filter_script(const std::vector<Interval>& intervals, const MediaStreams& streams);

// The labels of the callers: "смонтировано" (cut to the transcript) and "без пауз". The spans
// end where the file's sound does (see held_lengths), however far the phrases' times run. The
// answer's `before` is the recording's length and `after` the length of the file written, both
// as FFmpeg reads them from the files (else where the recording's sound ends, else the last
// phrase's end; the spans' sum).
// Failures: "Нет доступа к файлу: {}", "Исходный файл не найден. Возможно, его удалили или
// переименовали.", "Не удалось прочитать файл: {}" (a folder, a FIFO, an empty file: see
// open_recording), "В записи не нашлось речи для сохранения", "Не удалось создать временную
// папку: {}", "Не удалось подготовить обработку:
// {}", "Не удалось запустить обработку: {}", "Не удалось обрезать запись: {}" (FFmpeg's last error
// line, "неизвестная ошибка", "FFmpeg записал неполный файл", "кадр размером {W}×{H} не
// поддерживается кодировщиком H.264", or "FFmpeg остановлен сигналом {signal}" from any of its
// runs), "Не удалось записать файл: {output}: {cause}" (an output that cannot be written, a full
// disk).
Result<EditResult> render_kept_segments(const std::filesystem::path& path,
    const std::vector<Segment>& segments, Fillers fillers, std::string_view label);
// The same of a recording the caller opened once (runtime/ffmpeg_input.h: open_recording); its
// path names the output.
Result<EditResult> render_kept_segments(const platform::HeldFile& source,
    const std::vector<Segment>& segments, Fillers fillers, std::string_view label);

// The file render_kept_segments writes for `source` with `label`, once it is known that the
// edit can write it there (edit_paths.h: check_edit_output): for a look before the transcription
// that precedes a cut. Fails as render_kept_segments does for its output.
Result<std::filesystem::path> check_kept_segments_output(
    const platform::HeldFile& source, std::string_view label);

} // namespace meldo
